// The OFF check followed by CImg's reader, in both index modes. What the check accepts, the
// reader must take whole and as the check predicts; what it rejects, the reader never sees.
#include <CImg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "mesh.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

void check_then_read(const std::string& text, off_indices indices) {
  off_counts counts;
  try {
    std::istringstream in(text);
    counts = check_off(in, "fuzz.off", indices);
  } catch (const cimg_library::CImgIOException&) {
    return;
  }
  std::FILE* const file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!file) return;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  try {
    vertices.load_off(primitives, colors, file);
  } catch (const cimg_library::CImgException&) {
    __builtin_trap();  // the check let through a file the reader cannot read
  }
  std::fclose(file);
  if (static_cast<unsigned int>(vertices.width()) != counts.vertices) __builtin_trap();
  if (counts.vertices && vertices.height() != 3) __builtin_trap();
  if (primitives.size() != counts.primitives || colors.size() != primitives.size())
    __builtin_trap();
  for (const float v : vertices)
    if (!std::isfinite(v)) __builtin_trap();
  if (indices == off_indices::below_vertex_count) {
    for (const CImg<unsigned int>& p : primitives)
      for (const unsigned int i : p)
        if (i >= counts.vertices) __builtin_trap();
    if (vertices) vertices.shift_object3d();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (cimg_library::cimg::exception_mode(0), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_then_read(text, off_indices::any);
  check_then_read(text, off_indices::below_vertex_count);
  return 0;
}
