// The response-file reader on arbitrary text, streamed and in place, against its
// straightforward form: the same entries bit for bit and the same maximum score, whether or not
// it looks for flaws, and the same first flaw either way; the list the sort orders.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hypotheses.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream fast_in(text), slow_in(text);
  std::vector<hypothesis> list, slow;
  const float max_score = parse_hypotheses(fast_in, list);
  const float slow_max = reference::parse_hypotheses(slow_in, slow);
  if (std::memcmp(&max_score, &slow_max, sizeof max_score) != 0) __builtin_trap();
  if (list.size() != slow.size()) __builtin_trap();
  if (!list.empty() && std::memcmp(list.data(), slow.data(), list.size() * sizeof list[0]) != 0)
    __builtin_trap();
  // The text in place, as a mapped file is read: libFuzzer's own buffer, of exactly the input's
  // size, so that an overread past its end trips the sanitizer.
  std::vector<hypothesis> in_place;
  const float in_place_max = parse_hypotheses(reinterpret_cast<const char*>(data), size, in_place);
  if (std::memcmp(&in_place_max, &slow_max, sizeof in_place_max) != 0) __builtin_trap();
  if (in_place.size() != slow.size()) __builtin_trap();
  if (!in_place.empty() &&
      std::memcmp(in_place.data(), slow.data(), in_place.size() * sizeof in_place[0]) != 0)
    __builtin_trap();
  // Looking for flaws reads the same entries, and finds the same first flaw streamed and in
  // place.
  response_flaw streamed_flaw, in_place_flaw;
  std::istringstream checked_in(text);
  std::vector<hypothesis> checked, checked_in_place;
  parse_hypotheses(checked_in, checked, &streamed_flaw);
  parse_hypotheses(reinterpret_cast<const char*>(data), size, checked_in_place, &in_place_flaw);
  for (const std::vector<hypothesis>* c : {&checked, &checked_in_place})
    if (c->size() != slow.size() ||
        (!c->empty() && std::memcmp(c->data(), slow.data(), c->size() * sizeof slow[0]) != 0))
      __builtin_trap();
  const response_flaw& a = streamed_flaw;
  const response_flaw& b = in_place_flaw;
  if (a.what != b.what || a.line != b.line || a.word != b.word || a.index != b.index ||
      a.promised != b.promised || a.numbers != b.numbers || a.stop_line != b.stop_line)
    __builtin_trap();
  sort_hypotheses(list);
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].score > list[i - 1].score) __builtin_trap();
  return 0;
}
