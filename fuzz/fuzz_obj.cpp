// The OBJ reader in both index modes, at the default piece size and at pieces of 1 to 13
// bytes (3 threads), which must give the same mesh or the same message. What it accepts must
// be exactly what a plain reading of the same text gives (continued lines joined, each line
// split at blanks, coordinates with strtof, corners with strtoll), every coordinate finite
// and, for the human, every index a vertex.
#include <CImg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "parallel.h"
#include "read_obj.h"

using cimg_library::CImg;

namespace {

void reference_read(const std::string& text, std::vector<float>& xyz,
                    std::vector<std::vector<unsigned int>>& faces) {
  std::vector<std::string> lines;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string body = line;
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (!body.empty() && body.back() == '\\' && !in.eof()) {
      body.pop_back();
      current += body + ' ';
      continue;
    }
    lines.push_back(current + line);
    current.clear();
  }
  if (!current.empty()) lines.push_back(current);
  std::vector<float> axis[3];
  long long seen = 0;
  for (const std::string& line : lines) {
    std::istringstream tokens(line);
    std::string keyword;
    tokens >> keyword;
    if (keyword == "v") {
      for (int a = 0; a < 3; ++a) {
        std::string t;
        tokens >> t;
        axis[a].push_back(std::strtof(t.c_str(), nullptr));
      }
      ++seen;
    } else if (keyword == "f") {
      std::vector<unsigned int> face;
      for (std::string t; tokens >> t && t[0] != '#';) {
        const long long index = std::strtoll(t.c_str(), nullptr, 10);
        face.push_back(static_cast<unsigned int>(index > 0 ? index - 1 : seen + index));
      }
      faces.push_back(face);
    }
  }
  for (int a = 0; a < 3; ++a) xyz.insert(xyz.end(), axis[a].begin(), axis[a].end());
}

struct outcome {
  CImg<float> vertices;
  face_list faces;
  std::string refusal;
};

outcome read(const std::string& text, off_indices indices, std::size_t piece_bytes) {
  outcome o;
  try {
    read_obj_in_pieces("fuzz.obj", text.data(), text.size(), indices, piece_bytes, o.vertices,
                       o.faces);
  } catch (const cimg_library::CImgIOException& e) {
    o.refusal = e.what();
    if (o.refusal.rfind("Invalid OBJ file 'fuzz.obj', ", 0) != 0) __builtin_trap();
    if (o.refusal.find('\n') != std::string::npos) __builtin_trap();
  }
  return o;
}

void read_then_compare(const std::string& text, off_indices indices) {
  const outcome o = read(text, indices, 0);
  // Small pieces cut the text at nearly every line; nothing may change, the message included.
  const outcome cut = read(text, indices, 1 + text.size() % 13);
  if (cut.refusal != o.refusal) __builtin_trap();
  if (!o.refusal.empty()) return;
  if (!(cut.vertices.is_sameXY(o.vertices) &&
        std::equal(cut.vertices.begin(), cut.vertices.end(), o.vertices.begin())) ||
      cut.faces.starts != o.faces.starts || cut.faces.indices != o.faces.indices)
    __builtin_trap();
  const CImg<float>& vertices = o.vertices;
  const face_list& faces = o.faces;
  if (vertices && vertices.height() != 3) __builtin_trap();
  for (const float v : vertices)
    if (!std::isfinite(v)) __builtin_trap();
  if (faces.starts.empty() || faces.starts.front() != 0 ||
      faces.starts.back() != faces.indices.size())
    __builtin_trap();
  if (indices == off_indices::below_vertex_count)
    for (const unsigned int i : faces.indices)
      if (i >= static_cast<unsigned int>(vertices.width())) __builtin_trap();
  std::vector<float> xyz;
  std::vector<std::vector<unsigned int>> expected;
  reference_read(text, xyz, expected);
  if (xyz.size() != vertices.size() ||
      (vertices && std::memcmp(xyz.data(), vertices.data(), xyz.size() * sizeof(float))))
    __builtin_trap();
  if (expected.size() + 1 != faces.starts.size()) __builtin_trap();
  for (std::size_t f = 0; f < expected.size(); ++f)
    if (expected[f] !=
        std::vector<unsigned int>(
            faces.indices.begin() + static_cast<std::ptrdiff_t>(faces.starts[f]),
            faces.indices.begin() + static_cast<std::ptrdiff_t>(faces.starts[f + 1])))
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few threads reach the split paths without a thread start per piece weighing on the run.
  static const bool quiet = (cimg_library::cimg::exception_mode(0), thread_limit() = 3, true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  read_then_compare(text, off_indices::any);
  read_then_compare(text, off_indices::below_vertex_count);
  return 0;
}
