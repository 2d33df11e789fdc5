// The OFF check followed by CImg's reader, in both index modes. What the check accepts, the
// reader must take whole, as the check predicts, and exactly as a plain line-by-line reading
// of the text gives it; what the check rejects, the reader never sees.
#include <CImg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

std::vector<std::string> split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::size_t start = text.find_first_not_of(separators);
  while (start != std::string::npos) {
    const std::size_t end = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(separators, end);
  }
  return parts;
}

// The accepted text read the obvious way, one line at a time, into CImg's layout: vertices
// 3 × N, and each face as the primitives CImg makes of it (in CImg's vertex order).
void reference_read(const std::string& text, std::vector<float>& coordinates,
                    std::vector<std::vector<unsigned int>>& faces) {
  const char* const blanks = " \t\r\v\f";
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::size_t l = 0;
  auto next_content = [&](bool comments) -> std::vector<std::string> {
    for (; l < lines.size(); ++l) {
      std::vector<std::string> tokens = split(lines[l], blanks);
      if (tokens.empty() || (comments && tokens[0][0] == '#')) continue;
      ++l;
      return tokens;
    }
    __builtin_trap();
  };
  next_content(true);  // the header
  const std::vector<std::string> counts = next_content(true);
  const unsigned long n = std::strtoul(counts[0].c_str(), nullptr, 10);
  const unsigned long f = std::strtoul(counts[1].c_str(), nullptr, 10);
  std::vector<float> xyz[3];
  for (unsigned long v = 0; v < n; ++v) {
    const std::vector<std::string> t = next_content(true);
    for (int axis = 0; axis < 3; ++axis) xyz[axis].push_back(std::strtof(t[axis].c_str(), nullptr));
  }
  for (int axis = 0; axis < 3; ++axis)
    coordinates.insert(coordinates.end(), xyz[axis].begin(), xyz[axis].end());
  for (unsigned long k = 0; k < f; ++k) {
    const std::vector<std::string> t = next_content(false);
    const unsigned long size = std::strtoul(t[0].c_str(), nullptr, 10);
    if (size == 0 || size > 8) continue;
    std::vector<unsigned int> i;
    for (unsigned long j = 1; j <= size; ++j)
      i.push_back(static_cast<unsigned int>(std::strtoul(t[j].c_str(), nullptr, 10)));
    switch (size) {
      case 1: {
        // Kept only when something follows the index on its line.
        const std::string& line = lines[l - 1];
        const std::size_t at = line.find(t[1], line.find(t[0]) + t[0].size());
        if (at + t[1].size() < line.size()) faces.push_back({i[0]});
        break;
      }
      case 2: faces.push_back({i[0], i[1]}); break;
      case 3: faces.push_back({i[0], i[2], i[1]}); break;
      case 4: faces.push_back({i[0], i[3], i[2], i[1]}); break;
      case 5: faces.push_back({i[0], i[3], i[2], i[1]}); faces.push_back({i[0], i[4], i[3]}); break;
      case 6: faces.push_back({i[0], i[3], i[2], i[1]}); faces.push_back({i[0], i[5], i[4], i[3]}); break;
      case 7:
        faces.push_back({i[0], i[4], i[3], i[1]});
        faces.push_back({i[0], i[6], i[5], i[4]});
        faces.push_back({i[3], i[2], i[1]});
        break;
      default:
        faces.push_back({i[0], i[3], i[2], i[1]});
        faces.push_back({i[0], i[5], i[4], i[3]});
        faces.push_back({i[0], i[7], i[6], i[5]});
    }
  }
}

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
  std::vector<float> coordinates;
  std::vector<std::vector<unsigned int>> faces;
  reference_read(text, coordinates, faces);
  if (coordinates.size() != vertices.size() ||
      (vertices && std::memcmp(coordinates.data(), vertices.data(), vertices.size() * sizeof(float))))
    __builtin_trap();
  if (faces.size() != primitives.size()) __builtin_trap();
  for (unsigned int p = 0; p < primitives.size(); ++p)
    if (faces[p] != std::vector<unsigned int>(primitives[p].begin(), primitives[p].end()))
      __builtin_trap();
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
