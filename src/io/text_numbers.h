#pragma once
// Numbers shared by the text mesh readers (PLY's ascii body, OBJ). Header-only:
// the readers call these once per token.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace mesh_text {

//! The characters scanf skips between fields, bar the line end.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n'); }

//! The float scanf's "%f" makes of a whole token (correctly rounded, as glibc's strtof; an
//! underflow gives 0 or a subnormal, an overflow infinity). False when the token is not a
//! number as a whole.
inline bool parse_float(std::string_view t, float& value) {
  if (t.empty()) return false;
  const char* first = t.data();
  const char* const last = t.data() + t.size();
  // from_chars takes no leading '+', which "%f" does.
  if (*first == '+' && t.size() > 1 && first[1] != '-' && first[1] != '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last) return true;
  // Hexadecimal floats, under- and overflows: strtof, as scanf, on a terminated copy.
  const std::string copy(t);
  char* stop = nullptr;
  value = std::strtof(copy.c_str(), &stop);
  return stop == copy.c_str() + copy.size();
}

//! A signed decimal integer of digits alone (an optional sign first). too_large is set when
//! the digits do not fit in 64 bits.
inline bool parse_integer(std::string_view t, std::int64_t& value, bool& too_large) {
  too_large = false;
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) too_large = true;
    if (!too_large) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (too_large || v > static_cast<std::uint64_t>(INT64_MAX)) {
    too_large = true;
    return false;
  }
  value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace mesh_text
