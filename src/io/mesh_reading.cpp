#include "io/mesh_reading.h"

#include <cstdio>

std::string printable_text(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char ch : text) {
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

void fail_mesh_file(const char* format, const char* path, const std::string& what) {
  // The text goes through "%s": a path or a token holding '%' must not become a format.
  throw cimg_library::CImgIOException("%s", (std::string("Invalid ") + format + " file '" +
                                             printable_text(path, 4096) + "', " + what + ".")
                                                .c_str());
}

void warn_mesh_file(const char* format, const char* path, const std::string& what) {
  cimg_library::cimg::warn(
      "%s",
      (std::string(format) + " file '" + printable_text(path, 4096) + "', " + what + ".").c_str());
}
