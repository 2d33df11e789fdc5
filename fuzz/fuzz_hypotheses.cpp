// The response-file reader on arbitrary text: it must stay within what the text can supply,
// keep the maximum score at or above 0, and leave a list the sort orders.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "hypotheses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<hypothesis> list;
  const float max_score = parse_hypotheses(in, list);
  if (!(max_score >= 0)) __builtin_trap();
  // Every stored entry but a last all-zero one takes at least one character per field.
  if (list.size() > size / 2 + 2) __builtin_trap();
  for (const hypothesis& h : list)
    if (h.score > max_score) __builtin_trap();
  sort_hypotheses(list);
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].score > list[i - 1].score) __builtin_trap();
  return 0;
}
