// Our OFF reader in both index modes and at two piece sizes. What it accepts must equal a
// plain line-by-line reading of the text turned into CImg's layout; the cut into pieces must
// never show, in the mesh or in the message of a refusal. On a file the former check passes
// (one CImg's reader reads right) it must also give what CImg's load_off gives.
#include <CImg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cimg_off_oracle.h"
#include "io/read_mesh.h"
#include "io/read_off.h"
#include "mesh.h"
#include "same_bits.h"
#include "thread_limit.h"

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

// The accepted text read the obvious way: the lines, each cut at its first '#', the lines
// left with tokens in turn (header, counts unless on the header line, vertices, faces), and
// each face written out as the primitives and colours CImg makes of it.
void reference_read(const std::string& text, std::vector<float>& coordinates,
                    std::vector<std::vector<unsigned int>>& primitives,
                    std::vector<std::vector<unsigned char>>& colors) {
  std::vector<std::vector<std::string>> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line = line.substr(0, line.find('#'));
    std::vector<std::string> tokens = split(line, " \t\r\v\f");
    if (!tokens.empty()) lines.push_back(tokens);
    start = end + 1;
  }
  std::size_t l = 0;
  std::vector<std::string> counts = lines.at(l++);
  counts.erase(counts.begin());
  if (counts.empty()) counts = lines.at(l++);
  const unsigned long n = std::strtoul(counts.at(0).c_str(), nullptr, 10);
  const unsigned long f = std::strtoul(counts.at(1).c_str(), nullptr, 10);
  std::vector<float> xyz[3];
  for (unsigned long v = 0; v < n; ++v) {
    const std::vector<std::string>& t = lines.at(l++);
    for (int axis = 0; axis < 3; ++axis)
      xyz[axis].push_back(std::strtof(t.at(axis).c_str(), nullptr));
  }
  for (int axis = 0; axis < 3; ++axis)
    coordinates.insert(coordinates.end(), xyz[axis].begin(), xyz[axis].end());
  for (unsigned long k = 0; k < f; ++k) {
    const std::vector<std::string>& t = lines.at(l++);
    const unsigned long size = std::strtoul(t.at(0).c_str(), nullptr, 10);
    if (size == 0 || size > 8) continue;
    std::vector<unsigned int> i;
    for (unsigned long j = 1; j <= size; ++j)
      i.push_back(static_cast<unsigned int>(std::strtoul(t.at(j).c_str(), nullptr, 10)));
    float c[3] = {0.7f, 0.7f, 0.7f};
    for (std::size_t j = 0; j < 3 && size + 1 + j < t.size(); ++j)
      c[j] = std::strtof(t[size + 1 + j].c_str(), nullptr);
    switch (size) {
      case 1:
        primitives.push_back({i[0]});
        break;
      case 2:
        primitives.push_back({i[0], i[1]});
        break;
      case 3:
        primitives.push_back({i[0], i[2], i[1]});
        break;
      case 4:
        primitives.push_back({i[0], i[3], i[2], i[1]});
        break;
      case 5:
        primitives.push_back({i[0], i[3], i[2], i[1]});
        primitives.push_back({i[0], i[4], i[3]});
        break;
      case 6:
        primitives.push_back({i[0], i[3], i[2], i[1]});
        primitives.push_back({i[0], i[5], i[4], i[3]});
        break;
      case 7:
        primitives.push_back({i[0], i[4], i[3], i[1]});
        primitives.push_back({i[0], i[6], i[5], i[4]});
        primitives.push_back({i[3], i[2], i[1]});
        break;
      default:
        primitives.push_back({i[0], i[3], i[2], i[1]});
        primitives.push_back({i[0], i[5], i[4], i[3]});
        primitives.push_back({i[0], i[7], i[6], i[5]});
    }
    while (colors.size() < primitives.size())
      colors.push_back({cimg_colour_byte(c[0]), cimg_colour_byte(c[1]), cimg_colour_byte(c[2])});
  }
}

// The mesh, or the message of the refusal.
struct outcome {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  std::string refusal;
};

// data is libFuzzer's own buffer, of exactly the input's size: an overread past its end trips
// the sanitizer, where a string's terminator would hide it.
outcome read(const char* data, std::size_t size, face_index_rule indices, std::size_t piece_bytes) {
  outcome o;
  face_list faces;
  try {
    read_off_in_pieces("fuzz.off", data, size, indices, piece_bytes, o.vertices, faces);
  } catch (const cimg_library::CImgIOException& e) {
    o.refusal = e.what();
    if (o.refusal.rfind("Invalid OFF file 'fuzz.off', line ", 0) != 0) __builtin_trap();
    if (o.refusal.find('\n') != std::string::npos) __builtin_trap();
    return o;
  }
  faces_to_primitives(faces, "fuzz.off", o.primitives, o.colors);
  return o;
}

// The oracle, on a file the former check passes: the same vertices, and the same primitives and
// colours, bar the faces of one index at the end of their line, which CImg skips and we keep.
void compare_with_cimg(const std::string& text, face_index_rule indices, const outcome& o) {
  try {
    std::istringstream in(text);
    cimg_off_oracle::check(in, "fuzz.off", indices);
  } catch (const cimg_library::CImgIOException&) {
    return;
  }
  if (!o.refusal.empty()) __builtin_trap();  // a file the former check passed is valid
  std::FILE* const file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!file) return;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  vertices.load_off(primitives, colors, file);
  std::fclose(file);
  if (!same(vertices, o.vertices)) __builtin_trap();
  if (primitives.size() == o.primitives.size()) {
    if (!same(primitives, o.primitives) || !same(colors, o.colors)) __builtin_trap();
  } else if (primitives.size() > o.primitives.size()) {
    __builtin_trap();
  }
}

void check(const char* data, std::size_t size, face_index_rule indices) {
  const outcome o = read(data, size, indices, 0);
  // Small pieces cut the text everywhere; nothing may change.
  const outcome cut = read(data, size, indices, 1 + size % 13);
  const std::string text(data, size);
  if (cut.refusal != o.refusal) __builtin_trap();
  compare_with_cimg(text, indices, o);
  if (!o.refusal.empty()) return;
  if (!same(cut.vertices, o.vertices) || !same(cut.primitives, o.primitives) ||
      !same(cut.colors, o.colors))
    __builtin_trap();

  if (o.vertices && o.vertices.height() != 3) __builtin_trap();
  if (o.colors.size() != o.primitives.size()) __builtin_trap();
  for (const float v : o.vertices)
    if (!std::isfinite(v)) __builtin_trap();
  std::vector<float> coordinates;
  std::vector<std::vector<unsigned int>> primitives;
  std::vector<std::vector<unsigned char>> colors;
  reference_read(text, coordinates, primitives, colors);
  if (coordinates.size() != o.vertices.size() ||
      (o.vertices &&
       std::memcmp(coordinates.data(), o.vertices.data(), o.vertices.size() * sizeof(float))))
    __builtin_trap();
  if (primitives.size() != o.primitives.size()) __builtin_trap();
  for (unsigned int p = 0; p < o.primitives.size(); ++p) {
    if (primitives[p] != std::vector<unsigned int>(o.primitives[p].begin(), o.primitives[p].end()))
      __builtin_trap();
    if (colors[p] != std::vector<unsigned char>(o.colors[p].begin(), o.colors[p].end()))
      __builtin_trap();
  }
  if (indices == face_index_rule::below_vertex_count) {
    for (const CImg<unsigned int>& p : o.primitives)
      for (const unsigned int i : p)
        if (i >= static_cast<unsigned int>(o.vertices.width())) __builtin_trap();
    if (o.vertices) {
      CImg<float> centred(o.vertices);
      centred.shift_object3d();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few threads reach the split paths without a thread start per piece weighing on the run.
  static const bool quiet = (cimg_library::cimg::exception_mode(0), true);
  static const scoped_thread_limit threads(3);
  (void)quiet;
  const char* const text = reinterpret_cast<const char*>(data);
  check(text, size, face_index_rule::any);
  check(text, size, face_index_rule::below_vertex_count);
  return 0;
}
