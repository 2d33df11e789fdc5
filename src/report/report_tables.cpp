/*
 * Turns scene results into the numbers a report shows: one curve per model pooled over the scenes,
 * and one row of text cells per scene. Both rest on scores in descending order with a match flag
 * beside each, and both take the average precision from fill_verdict. For a row, scene_model_row
 * counts, table_cells makes text of the counts and write_scenes_csv adds the error and the
 * quoting. An undefined ratio travels as NaN and becomes an empty cell only as text.
 */
#include "report/report_tables.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "outputs/metrics_csv.h"

namespace {

constexpr double undefined = std::numeric_limits<double>::quiet_NaN();

// 3 of 4 gives 0.75. A zero b gives NaN, even for 0 of 0, so that a model without candidates does
// not show a precision of 0.
double ratio(std::size_t a, std::size_t b) {
  return b ? static_cast<double>(a) / static_cast<double>(b) : undefined;
}

std::string ratio_text(double value) { return std::isnan(value) ? "" : double_text(value); }

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // A quote inside a quoted field is doubled: a"b is written as "a""b".
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A key that orders scores as score_before does, from the highest key, for scores that are not
// NaN: the float's bits made to count up with its value, -0 just below +0. Equal keys are the
// same bits, so any sort on keys gives score_before's sequence of scores.
std::uint32_t score_key(float score) {
  std::uint32_t bits;
  std::memcpy(&bits, &score, sizeof bits);
  // 1.0 is 0x3f800000 and gets the key 0xbf800000; -1.0 is 0xbf800000 and gets 0x407fffff.
  // Inverting a negative's bits makes a larger magnitude a smaller key. The zeros meet in the
  // middle: +0 at 0x80000000, -0 at 0x7fffffff.
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float key_score(std::uint32_t key) {
  // Undoes score_key without loss, so sorted keys alone are enough to rebuild the scores: a set
  // top bit marks a score whose sign bit was clear.
  const std::uint32_t bits = key & 0x80000000u ? key & 0x7fffffffu : ~key;
  float score;
  std::memcpy(&score, &bits, sizeof score);
  return score;
}

bool any_nan(const std::vector<float>& scores) {
  return std::any_of(scores.begin(), scores.end(), [](float s) { return std::isnan(s); });
}

}  // namespace

bool score_before(float a, float b) {
  return a > b || (a == b && !std::signbit(a) && std::signbit(b));
}

void sort_scores(std::vector<float>& scores) {
  if (any_nan(scores)) {
    std::sort(scores.begin(), scores.end(), score_before);
    return;
  }
  std::vector<std::uint32_t> keys(scores.size());
  std::transform(scores.begin(), scores.end(), keys.begin(), score_key);
  std::sort(keys.begin(), keys.end(), std::greater<>());
  std::transform(keys.begin(), keys.end(), scores.begin(), key_score);
}

void pool_curve(const std::vector<scene_result>& results, bool b, pooled_curve& curve) {
  curve = pooled_curve{};
  std::size_t annotations = 0;
  std::vector<float> scores;
  std::vector<unsigned char> matched;
  for (const scene_result& r : results) {
    const model_result& m = b ? r.b : r.a;
    // A scene without annotations (a negative count) is left out whole: its survivors have no
    // flags to go with their scores. A count of 0 stays in, and its survivors lower the precision.
    if (!r.error.empty() || r.annotations < 0 || !m.present) continue;
    curve.present = true;
    annotations += static_cast<std::size_t>(r.annotations);
    scores.insert(scores.end(), m.scores.begin(), m.scores.end());
    // Scores and flags are appended in step, since everything below pairs them by index.
    matched.insert(matched.end(), m.matched.begin(), m.matched.end());
  }
  if (any_nan(scores)) {
    std::vector<std::pair<float, unsigned char>> all;
    for (std::size_t i = 0; i < scores.size(); ++i) all.emplace_back(scores[i], matched[i]);
    std::sort(all.begin(), all.end(),
              [](const auto& x, const auto& y) { return score_before(x.first, y.first); });
    for (std::size_t i = 0; i < all.size(); ++i) {
      scores[i] = all[i].first;
      matched[i] = all[i].second;
    }
  } else {
    // The rows end where the scores change, so the flags' order within equal scores, which
    // the sort on keys may change, changes no row.
    std::vector<std::uint64_t> keyed(scores.size());
    // The key sits above the flag in one integer, so that both move together in the sort: a
    // matched 1.0 becomes 0x17f000001. It takes 33 bits, hence the 64-bit type.
    for (std::size_t i = 0; i < scores.size(); ++i)
      keyed[i] = std::uint64_t{score_key(scores[i])} << 1 | (matched[i] ? 1u : 0u);
    std::sort(keyed.begin(), keyed.end(), std::greater<>());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      scores[i] = key_score(static_cast<std::uint32_t>(keyed[i] >> 1));
      matched[i] = keyed[i] & 1;
    }
  }
  fill_verdict(scores, matched, annotations, curve.v);
}

std::size_t candidates_at(const model_result& model, float cand_thres) {
  // Counts up to the first score below cand_thres, which is right only for descending scores: 0.9,
  // 0.7, 0.4 at 0.5 give 2.
  std::size_t n = 0;
  while (n < model.scores.size() && model.scores[n] >= cand_thres) ++n;
  return n;
}

model_row scene_model_row(const scene_result& result, const model_result& model, float cand_thres) {
  model_row row;
  if (!result.error.empty() || !model.present) return row;
  row.present = true;
  row.candidates = candidates_at(model, cand_thres);
  row.scored = result.annotations >= 0;
  // The candidates are known without annotations, the rest is not: those fields keep their zeros,
  // and scored tells table_cells to leave them empty.
  if (!row.scored) return row;
  const auto annotations = static_cast<std::size_t>(result.annotations);
  for (std::size_t i = 0; i < row.candidates; ++i) row.matched += model.matched[i];
  row.missed = annotations - row.matched;
  row.precision = ratio(row.matched, row.candidates);
  row.recall = ratio(row.matched, annotations);
  verdict v;
  // Takes all the survivors, not just the candidates, so the average precision does not change
  // with cand_thres.
  fill_verdict(model.scores, model.matched, annotations, v);
  row.average_precision = v.average_precision;
  return row;
}

// The names and their order must match what table_cells pushes: 3 cells for the scene and 6 per
// model, so 9, or 15 with b.
std::vector<std::string> table_header(bool b) {
  std::vector<std::string> cells{"scene", "vertices", "hypotheses"};
  for (const char* suffix : {"", " B"}) {
    if (*suffix && !b) break;
    for (const char* name : {"candidates", "matched", "missed", "precision", "recall", "AP"})
      cells.push_back(std::string(name) + suffix);
  }
  return cells;
}

std::vector<std::string> table_cells(const scene_result& result, float cand_thres, bool b) {
  // A failed scene still gets a row of full width: its name, then empty cells, as scene_model_row
  // returns a row that is neither present nor scored.
  const bool ran = result.error.empty();
  std::vector<std::string> cells{result.name, ran ? std::to_string(result.vertices) : "",
                                 ran ? std::to_string(result.hypotheses) : ""};
  for (const model_result* model : {&result.a, &result.b}) {
    if (model == &result.b && !b) break;
    const model_row row = scene_model_row(result, *model, cand_thres);
    cells.push_back(row.present ? std::to_string(row.candidates) : "");
    cells.push_back(row.scored ? std::to_string(row.matched) : "");
    cells.push_back(row.scored ? std::to_string(row.missed) : "");
    cells.push_back(row.scored ? ratio_text(row.precision) : "");
    cells.push_back(row.scored ? ratio_text(row.recall) : "");
    cells.push_back(row.scored ? ratio_text(row.average_precision) : "");
  }
  return cells;
}

std::vector<std::vector<std::string>> table_rows(const std::vector<scene_result>& results,
                                                 float cand_thres, bool b) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(results.size());
  for (const scene_result& r : results) rows.push_back(table_cells(r, cand_thres, b));
  return rows;
}

void write_scenes_csv(const std::vector<scene_result>& results,
                      const std::vector<std::vector<std::string>>& rows, bool b,
                      std::ostream& out) {
  // The rows are read by the results' index, and must have been made with the same b as the
  // header, or the columns shift.
  assert(rows.size() == results.size() && "one row per result");
  std::vector<std::string> header = table_header(b);
  header.emplace_back("error");
  const auto line = [&out](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << csv_field(cells[i]);
    out << '\n';
  };
  line(header);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A copy, so that the caller's rows stay without the error cell.
    std::vector<std::string> cells = rows[i];
    cells.push_back(results[i].error);
    line(cells);
  }
}
