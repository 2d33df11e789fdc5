/*
 * Copies text byte by byte into a new string, escaping control bytes.
 */
#include "bytes/printable.h"

#include <cstdio>

std::string printable_text(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char ch : text) {
    // Counts output, so an escape may pass the limit by three.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}
