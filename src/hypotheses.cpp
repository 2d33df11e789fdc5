#include "hypotheses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>

namespace {

// A count read as a double and truncated toward zero. Anything that is not a positive
// finite number (negative, NaN) promises no records; +inf or a count beyond the size
// type promises as many as the file holds.
std::size_t record_count(double count) {
  if (!(count >= 1)) return 0;
  if (count >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(count);
}

// Bitwise, so that a -0 field is not taken for the fill value.
bool is_all_zero(const hypothesis& h) {
  static const hypothesis zero{};
  return std::memcmp(&h, &zero, sizeof h) == 0;
}

}  // namespace

float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list) {
  in.imbue(std::locale::classic());
  double count = 0;
  if (!(in >> count)) count = 0;
  const std::size_t n = record_count(count);

  float max_score = 0;
  for (std::size_t i = 0; i < n; ++i) {
    hypothesis h;
    float* const fields[5] = {&h.x, &h.y, &h.z, &h.angle, &h.score};
    bool complete = true;
    for (float* field : fields) {
      float value = 0;
      if (!(in >> value)) {
        complete = false;
        break;
      }
      *field = value;
    }
    if (!complete) {
      // The record being read keeps what it got; every later entry would be all zero.
      list.push_back(h);
      if (i + 1 < n && !is_all_zero(h)) list.push_back(hypothesis{});
      break;
    }
    list.push_back(h);
    if (h.score > max_score) max_score = h.score;
  }
  return max_score;
}

float read_hypotheses(const char* path, std::vector<hypothesis>& list) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Cannot read " << path << std::endl;
    return 0;
  }
  std::cout << "Read " << path << std::endl;
  return parse_hypotheses(in, list);
}

void sort_hypotheses(std::vector<hypothesis>& list) {
  if (list.empty()) return;
  // A NaN score would break the strict weak order std::sort relies on (and let it run off
  // the end of the list); such entries go last, where every later step ignores them.
  const auto numbered = std::partition(list.begin(), list.end(),
                                       [](const hypothesis& h) { return h.score == h.score; });
  std::sort(list.begin(), numbered);
}

void print_score_range(const std::vector<hypothesis>& list) {
  if (list.empty()) return;
  std::cout << static_cast<double>(list.front().score) << ' '
            << static_cast<double>(list.back().score) << std::endl;
}

float parse_threshold(const char* text) {
  return static_cast<float>(std::strtod(text, nullptr));
}

float resolve_max_thres(float min_thres, float max_thres, float max_score) {
  if (max_thres != -1.0f) return max_thres;
  return min_thres > max_score ? min_thres : max_score;
}
