// The C++ side of the page's twins, for tests/page/twins_test.js: reads one query a line on
// standard input and writes one answer a line, every float as the hexadecimal of its bits so
// that nothing is lost on the way.
//   colour MIN MAX VALUE          -> "R G B", colorMap(VALUE, MIN, MAX)
//   threshold TEXT                -> parse_threshold(TEXT), TEXT the rest of the line
//   text V                        -> float_text(V)
//   label V                       -> V as legend_label writes it (printf's %g of the double)
//   max MIN MAX SCORE             -> resolve_max_thres(MIN, MAX, SCORE)
//   survivors TX TY TZ K          -> then K lines "X Y Z ANGLE SCORE", the list in its order;
//                                    answers survivors() one per line, then "end"
//   candidates TX TY TZ K C       -> the same list; answers how many figures
//                                    select_candidates appends at cand_thres C
//   verdict TX TY TZ TA K A       -> then K survivor lines "X Y Z ANGLE SCORE" and A annotation
//                                    lines "X Y Z ANGLE", the tolerances TX..TA as decimal text
//                                    (TA "inf": any heading); answers evaluate's: one line per
//                                    survivor, its annotation or -1; "rows R", then R lines
//                                    "CAND CANDIDATES MATCHED UNMATCHED MISSED P R F1" (the rates
//                                    as double_text); "ap AP", "best B"; for k = 0 .. K the
//                                    missed_annotations of the first k, "missed J J ..."; "end"
//   fixed V                       -> V (decimal text of a double) as "%.4f" writes it

#include <CImg.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "colour_scale.h"
#include "hypotheses.h"
#include "io/float_text.h"
#include "verdict.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

float from_bits(const std::string& hex) {
  const auto bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIx32, b);
  return text;
}

float next_float(std::istream& in) {
  std::string word;
  in >> word;
  return from_bits(word);
}

// The records that follow a query, one line each: x y z angle, then the score if scored.
std::vector<hypothesis> read_records(std::size_t count, bool scored) {
  std::vector<hypothesis> list(count);
  for (hypothesis& h : list) {
    std::string line;
    std::getline(std::cin, line);
    std::istringstream fields(line);
    h.x = next_float(fields);
    h.y = next_float(fields);
    h.z = next_float(fields);
    h.angle = next_float(fields);
    if (scored) h.score = next_float(fields);
  }
  return list;
}

// The list that follows a survivors or candidates query, and the human's tenths before it.
std::vector<hypothesis> read_list(std::istream& query, std::array<int, 3>& tenths,
                                  std::size_t& count) {
  query >> tenths[0] >> tenths[1] >> tenths[2] >> count;
  return read_records(count, true);
}

void answer_verdict(std::istringstream& query) {
  std::string t[4];
  std::size_t k = 0, a = 0;
  query >> t[0] >> t[1] >> t[2] >> t[3] >> k >> a;
  const match_tolerance tolerance{
      std::strtod(t[0].c_str(), nullptr), std::strtod(t[1].c_str(), nullptr),
      std::strtod(t[2].c_str(), nullptr), std::strtod(t[3].c_str(), nullptr)};
  const std::vector<hypothesis> list = read_records(k, true), truth = read_records(a, false);
  verdict v;
  evaluate(list, truth, tolerance, v);
  for (const std::int64_t j : v.annotation) std::cout << j << '\n';
  std::cout << "rows " << v.rows.size() << '\n';
  for (const metrics_row& r : v.rows)
    std::cout << bits(r.cand_thres) << ' ' << r.candidates << ' ' << r.matched << ' ' << r.unmatched
              << ' ' << r.missed << ' ' << double_text(r.precision) << ' ' << double_text(r.recall)
              << ' ' << double_text(r.f1) << '\n';
  std::cout << "ap " << double_text(v.average_precision) << "\nbest " << v.best << '\n';
  std::vector<std::size_t> missed;
  for (std::size_t n = 0; n <= k; ++n) {
    missed_annotations(v, n, missed);
    std::cout << "missed";
    for (const std::size_t j : missed) std::cout << ' ' << j;
    std::cout << '\n';
  }
  std::cout << "end\n";
}

void answer(const std::string& line) {
  std::istringstream query(line);
  std::string what;
  query >> what;
  if (what == "colour") {
    const float min = next_float(query), max = next_float(query), value = next_float(query);
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, value, min, max);
    std::cout << int{color[0]} << ' ' << int{color[1]} << ' ' << int{color[2]} << '\n';
  } else if (what == "threshold") {
    std::string text = line.substr(std::strlen("threshold"));
    if (!text.empty()) text.erase(0, 1);
    std::cout << bits(parse_threshold(text.c_str())) << '\n';
  } else if (what == "text") {
    std::cout << float_text(next_float(query)) << '\n';
  } else if (what == "label") {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(next_float(query)));
    std::cout << text << '\n';
  } else if (what == "max") {
    const float min = next_float(query), max = next_float(query), score = next_float(query);
    std::cout << bits(resolve_max_thres(min, max, score)) << '\n';
  } else if (what == "survivors") {
    std::array<int, 3> tenths{};
    std::size_t count = 0;
    std::vector<hypothesis> result;
    survivors(read_list(query, tenths, count), tenths, result);
    for (const hypothesis& h : result)
      std::cout << bits(h.x) << ' ' << bits(h.y) << ' ' << bits(h.z) << ' ' << bits(h.angle) << ' '
                << bits(h.score) << '\n';
    std::cout << "end\n";
  } else if (what == "candidates") {
    std::array<int, 3> tenths{};
    std::size_t count = 0;
    std::vector<hypothesis> list = read_list(query, tenths, count);
    // A human of one point at the origin: one primitive appended per candidate.
    CImg<float> human(1, 3, 1, 1, 0.0f), copy(human), vertices;
    CImgList<unsigned int> human_primitives(1, 1, 1, 1, 1, 0U), primitives;
    CImgList<unsigned char> colors;
    select_candidates(list, human, human_primitives, copy, 0, 1, next_float(query), tenths,
                      vertices, primitives, colors);
    std::cout << primitives.size() << '\n';
  } else if (what == "verdict") {
    answer_verdict(query);
  } else if (what == "fixed") {
    std::string text;
    query >> text;
    char out[64];
    std::snprintf(out, sizeof out, "%.4f", std::strtod(text.c_str(), nullptr));
    std::cout << out << '\n';
  } else {
    std::cout << "unknown query\n";
  }
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) answer(line);
  return std::cout.good() ? 0 : 1;
}
