#pragma once
// The check the PLY and OBJ fuzz targets share: a reader in both index modes, at the default
// piece size and at pieces of 1 to 13 bytes (3 threads), must give the same mesh or the same
// one-line message, and what it accepts must be what the target's plain reading gives.
#include <CImg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/read_mesh.h"
#include "mesh.h"
#include "thread_limit.h"

//! read_in_pieces(path, data, size, indices, piece_bytes, vertices, faces) is the reader;
//! reference(text, xyz, faces) the plain reading; refusals start with "Invalid <format> file
//! '<path>', ".
template <typename ReadInPieces, typename Reference>
void check_reader(const std::uint8_t* data, std::size_t size, const char* format,
                  const std::string& path, ReadInPieces read_in_pieces, Reference reference) {
  // A few threads reach the split paths without many idle ones weighing on the run.
  static const bool quiet = (cimg_library::cimg::exception_mode(0), true);
  static const scoped_thread_limit threads(3);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string prefix = std::string("Invalid ") + format + " file '" + path + "', ";
  struct outcome {
    cimg_library::CImg<float> vertices;
    face_list faces;
    std::string refusal;
  };
  auto read = [&](face_index_rule indices, std::size_t piece_bytes) {
    outcome o;
    try {
      // libFuzzer's own buffer, of exactly the input's size: an overread past its end trips
      // the sanitizer, where a string's terminator would hide it.
      read_in_pieces(path.c_str(), reinterpret_cast<const char*>(data), size, indices, piece_bytes,
                     o.vertices, o.faces);
    } catch (const cimg_library::CImgIOException& e) {
      o.refusal = e.what();
      if (o.refusal.rfind(prefix, 0) != 0) __builtin_trap();
      if (o.refusal.find('\n') != std::string::npos) __builtin_trap();
    }
    return o;
  };
  for (const face_index_rule indices :
       {face_index_rule::any, face_index_rule::below_vertex_count}) {
    const outcome o = read(indices, 0);
    // Small pieces cut the text at nearly every line; nothing may change, the message included.
    const outcome cut = read(indices, 1 + text.size() % 13);
    if (cut.refusal != o.refusal) __builtin_trap();
    if (!o.refusal.empty()) continue;
    if (!(cut.vertices.is_sameXY(o.vertices) &&
          std::equal(cut.vertices.begin(), cut.vertices.end(), o.vertices.begin())) ||
        cut.faces.starts != o.faces.starts || cut.faces.indices != o.faces.indices)
      __builtin_trap();
    const cimg_library::CImg<float>& vertices = o.vertices;
    const face_list& faces = o.faces;
    if (vertices && vertices.height() != 3) __builtin_trap();
    for (const float v : vertices)
      if (!std::isfinite(v)) __builtin_trap();
    if (faces.starts.empty() || faces.starts.front() != 0 ||
        faces.starts.back() != faces.indices.size())
      __builtin_trap();
    if (indices == face_index_rule::below_vertex_count)
      for (const unsigned int i : faces.indices)
        if (i >= static_cast<unsigned int>(vertices.width())) __builtin_trap();
    std::vector<float> xyz;
    std::vector<std::vector<unsigned int>> expected;
    reference(text, xyz, expected);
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
}
