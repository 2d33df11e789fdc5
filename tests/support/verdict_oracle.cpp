/*
 * Matches scored candidates to annotations and derives precision, recall, F1 and average precision
 * from the matches. evaluate calls match once for all survivors and once more for each distinct
 * score, on the candidates down to that score; match asks within_reach about each free annotation.
 * The order of the survivors matters: earlier ones choose first, and equal scores must be
 * adjacent.
 */
#include "verdict_oracle.h"

#include <cmath>
#include <limits>

namespace reference {

namespace {

bool axis_within(float c, float a, double t) {
  // The difference is rounded to float before it is widened: 16777216 - (-1) becomes 16777216 and
  // is within a tolerance of 16777216, which a double subtraction would put out of reach. NaN is
  // never within.
  const float d = c - a;
  return static_cast<double>(std::fabs(d)) <= t;
}

}  // namespace

bool within_reach(const hypothesis& c, const hypothesis& a, const match_tolerance& t) {
  if (!axis_within(c.x, a.x, t.x) || !axis_within(c.y, a.y, t.y) || !axis_within(c.z, a.z, t.z))
    return false;
  if (t.angle == any_heading) return true;
  double d = std::fabs(static_cast<double>(c.angle) - static_cast<double>(a.angle));
  d = std::fmod(d, 2 * 3.141592653589793);
  // The shorter way round the circle counts: headings 0.1 and 6.2 differ by 6.1 one way but by
  // about 0.18 the other.
  const double other = 2 * 3.141592653589793 - d;
  return (other < d ? other : d) <= t.angle;
}

void match(const std::vector<hypothesis>& survivors, std::size_t count,
           const std::vector<hypothesis>& annotations, const match_tolerance& t,
           std::vector<std::int64_t>& taken) {
  taken.assign(count, no_annotation);
  std::vector<bool> used(annotations.size(), false);
  for (std::size_t i = 0; i < count; ++i) {
    const hypothesis& c = survivors[i];
    for (std::size_t j = 0; j < annotations.size(); ++j) {
      if (used[j] || !reference::within_reach(c, annotations[j], t)) continue;
      if (taken[i] == no_annotation) {
        taken[i] = static_cast<std::int64_t>(j);
        continue;
      }
      const hypothesis& a = annotations[j];
      const hypothesis& b = annotations[static_cast<std::size_t>(taken[i])];
      const double dxa = double(c.x) - double(a.x), dya = double(c.y) - double(a.y),
                   dza = double(c.z) - double(a.z);
      const double dxb = double(c.x) - double(b.x), dyb = double(c.y) - double(b.y),
                   dzb = double(c.z) - double(b.z);
      // Squared distances order the same as distances. The strict comparison leaves a tie with the
      // lower annotation index.
      if ((dxa * dxa + dya * dya) + dza * dza < (dxb * dxb + dyb * dyb) + dzb * dzb)
        taken[i] = static_cast<std::int64_t>(j);
    }
    // Marked only after the whole scan, when the nearest is known; a later survivor cannot win it
    // back, even if closer.
    if (taken[i] != no_annotation) used[static_cast<std::size_t>(taken[i])] = true;
  }
}

void evaluate(const std::vector<hypothesis>& survivors, const std::vector<hypothesis>& annotations,
              const match_tolerance& t, verdict& result) {
  result = verdict{};
  const std::size_t n = survivors.size(), total = annotations.size();
  result.annotations = total;
  match(survivors, n, annotations, t, result.annotation);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    // A threshold lets in all candidates of equal score, so a row is made at the end of each run:
    // scores 0.9, 0.8, 0.8, 0.5 give rows of 1, 3 and 4 candidates.
    if (i + 1 < n && survivors[i + 1].score == survivors[i].score) continue;
    std::vector<std::int64_t> prefix;
    match(survivors, i + 1, annotations, t, prefix);
    metrics_row row;
    row.cand_thres = survivors[i].score;
    row.candidates = i + 1;
    for (const std::int64_t j : prefix) row.matched += j != no_annotation;
    row.unmatched = row.candidates - row.matched;
    row.missed = total - row.matched;
    row.precision = double(row.matched) / double(row.candidates);
    row.recall = total ? double(row.matched) / double(total) : nan;
    if (!total)
      row.f1 = nan;
    else if (row.precision + row.recall == 0)
      row.f1 = 0;
    else
      row.f1 = 2 * row.precision * row.recall / (row.precision + row.recall);
    result.rows.push_back(row);
  }
  const std::size_t k_rows = result.rows.size();
  result.best = k_rows;
  if (!total) {
    result.average_precision = nan;
    return;
  }
  double ap = 0;
  // Each gain in recall is weighted by the best precision from that row on. Precisions 1, 1/2, 2/3
  // at recalls 1/2, 1/2, 1 give 1/2 * 1 + 0 + 1/2 * 2/3 = 5/6.
  for (std::size_t k = 0; k < k_rows; ++k) {
    double top = 0;
    for (std::size_t j = k; j < k_rows; ++j)
      if (result.rows[j].precision > top) top = result.rows[j].precision;
    ap += (result.rows[k].recall - (k ? result.rows[k - 1].recall : 0)) * top;
  }
  result.average_precision = ap;
  // best equal to k_rows means no row chosen yet; among equal F1 values the earliest row stays.
  for (std::size_t k = 0; k < k_rows; ++k)
    if (result.best == k_rows || result.rows[k].f1 > result.rows[result.best].f1) result.best = k;
}

}  // namespace reference
