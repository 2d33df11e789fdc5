#include "io/mesh_reading.h"

#include <cstdio>

void fail_mesh_file(const char* format, const char* path, const std::string& what) {
  // The text goes through "%s": a path or a token holding '%' must not become a format.
  throw cimg_library::CImgIOException("%s", (std::string("Invalid ") + format + " file '" +
                                             printable_path(path) + "', " + what + ".")
                                                .c_str());
}

void warn_mesh_file(const char* format, const char* path, const std::string& what) {
  cimg_library::cimg::warn(
      "%s", (std::string(format) + " file '" + printable_path(path) + "', " + what + ".").c_str());
}
