#include "report/scoring.h"

#include <algorithm>
#include <cstdio>
#include <limits>

void fill_verdict(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                  std::size_t annotations, verdict& v) {
  v = verdict{};
  v.annotations = annotations;
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  const auto ratio = [](std::size_t a, std::size_t b) {
    return static_cast<double>(a) / static_cast<double>(b);
  };
  std::size_t hits = 0;
  const std::size_t n = scores.size();
  for (std::size_t i = 0; i < n; ++i) {
    v.annotation.push_back(matched[i] ? 0 : no_annotation);
    hits += matched[i] ? 1 : 0;
    if (i + 1 < n && scores[i + 1] == scores[i]) continue;
    metrics_row row;
    row.cand_thres = scores[i];
    row.candidates = i + 1;
    row.matched = hits;
    row.unmatched = row.candidates - hits;
    row.missed = annotations - hits;
    row.precision = ratio(hits, row.candidates);
    row.recall = annotations ? ratio(hits, annotations) : undefined;
    const double p = row.precision, r = row.recall;
    row.f1 = !annotations ? undefined : p + r == 0 ? 0 : 2 * p * r / (p + r);
    v.rows.push_back(row);
  }
  v.best = v.rows.size();
  if (!annotations) {
    v.average_precision = undefined;
    return;
  }
  std::vector<double> top(v.rows.size());
  double highest = 0;
  for (std::size_t k = v.rows.size(); k-- > 0;)
    top[k] = highest = std::max(highest, v.rows[k].precision);
  double ap = 0, previous_recall = 0;
  for (std::size_t k = 0; k < v.rows.size(); ++k) {
    ap += (v.rows[k].recall - previous_recall) * top[k];
    previous_recall = v.rows[k].recall;
  }
  v.average_precision = ap;
}

std::string four_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}
