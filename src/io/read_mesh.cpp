#include "io/read_mesh.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes/file_bytes.h"
#include "image_lists.h"
#include "io/read_obj.h"
#include "io/read_off.h"
#include "io/read_ply.h"
#include "io/text_numbers.h"
#include "memory_budget.h"
#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;
using mesh_text::is_blank;

namespace {

// The primitives CImg's OFF reader makes of a face of n indices, 0 for those it skips.
constexpr unsigned int primitives_of[9] = {0, 1, 1, 1, 1, 2, 2, 3, 3};

unsigned int primitive_count(std::size_t n) { return n <= 8 ? primitives_of[n] : 0; }

// CImg's vertex orders, per face size: for each primitive, its size and its positions in the
// face.
struct split {
  unsigned char size;
  unsigned char at[4];
};
constexpr split splits[9][3] = {
    {},
    {{1, {0}}},
    {{2, {0, 1}}},
    {{3, {0, 2, 1}}},
    {{4, {0, 3, 2, 1}}},
    {{4, {0, 3, 2, 1}}, {3, {0, 4, 3}}},
    {{4, {0, 3, 2, 1}}, {4, {0, 5, 4, 3}}},
    {{4, {0, 4, 3, 1}}, {4, {0, 6, 5, 4}}, {3, {3, 2, 1}}},
    {{4, {0, 3, 2, 1}}, {4, {0, 5, 4, 3}}, {4, {0, 7, 6, 5}}},
};

// Faces per block: enough that a block's allocations outweigh handing it to a thread.
constexpr std::size_t faces_per_block = 1 << 14;

}  // namespace

void faces_to_primitives(const face_list& faces, const char* path,
                         CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  assert(!faces.starts.empty() && faces.starts.front() == 0 && "starts opens with 0");
  const std::size_t face_count = faces.starts.size() - 1;
  assert(faces.starts.back() == faces.indices.size() && "starts closes with the index count");
  assert((faces.colors.empty() || faces.colors.size() == 3 * face_count) &&
         "three colour bytes per face, or none");

  // Count per block, prefix sum, allocate, fill: the blocks are fixed, so the layout never
  // depends on the thread count.
  const std::size_t blocks = (face_count + faces_per_block - 1) / faces_per_block;
  std::vector<std::size_t> first_primitive(blocks + 1, 0), skipped(blocks, 0);
  parallel_for(blocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      std::size_t count = 0, skips = 0;
      const std::size_t last = std::min(face_count, (b + 1) * faces_per_block);
      for (std::size_t f = b * faces_per_block; f < last; ++f) {
        const unsigned int n = primitive_count(faces.starts[f + 1] - faces.starts[f]);
        count += n;
        skips += n == 0;
      }
      first_primitive[b + 1] = count;
      skipped[b] = skips;
    }
  });
  std::size_t skipped_faces = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    first_primitive[b + 1] += first_primitive[b];
    skipped_faces += skipped[b];
  }
  const std::size_t total = first_primitive[blocks];
  // CImg counts list entries with an unsigned int.
  if (total > UINT_MAX)
    fail_mesh_file("mesh", path,
                   "its " + std::to_string(total) + " primitives exceed what a CImg list can hold");

  // Every primitive is an image of its own, and so is its colour: weighed before they are made,
  // with both lists' header arrays. Faces of up to 4 indices make primitives of up to 16 bytes.
  const double each = heap_block_bytes(4 * sizeof(unsigned int)) + heap_block_bytes(3);
  const std::string short_of = memory_shortage(with_arena_slack(
      2 * list_header_bytes(static_cast<double>(total)) + static_cast<double>(total) * each));
  if (!short_of.empty())
    fail_mesh_file("mesh", path, "its " + std::to_string(total) + " primitives " + short_of);

  assign_empty_images(primitives, static_cast<unsigned int>(total));
  assign_empty_images(colors, static_cast<unsigned int>(total));
  const unsigned char gray = cimg_default_colour_byte();
  parallel_blocks(blocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      std::size_t p = first_primitive[b];
      const std::size_t last = std::min(face_count, (b + 1) * faces_per_block);
      for (std::size_t f = b * faces_per_block; f < last; ++f) {
        const std::size_t n = faces.starts[f + 1] - faces.starts[f];
        const unsigned int made = primitive_count(n);
        if (!made) continue;
        const unsigned int* const face = faces.indices.data() + faces.starts[f];
        unsigned char rgb[3] = {gray, gray, gray};
        if (!faces.colors.empty()) std::memcpy(rgb, &faces.colors[3 * f], 3);
        for (unsigned int k = 0; k < made; ++k, ++p) {
          const split& order = splits[n][k];
          CImg<unsigned int>& primitive = primitives[static_cast<unsigned int>(p)];
          primitive.assign(1, order.size);
          for (unsigned int j = 0; j < order.size; ++j) primitive[j] = face[order.at[j]];
          CImg<unsigned char>& colour = colors[static_cast<unsigned int>(p)];
          colour.assign(1, 3);
          colour[0] = rgb[0];
          colour[1] = rgb[1];
          colour[2] = rgb[2];
        }
      }
      assert(p == first_primitive[b + 1] && "the fill makes what the count counted");
    }
  });

  if (skipped_faces)
    cimg_library::cimg::warn(
        "%s", ("Mesh file '" + printable_path(path) + "': " + std::to_string(skipped_faces) +
               (skipped_faces == 1 ? " face" : " faces") +
               " of 0 or more than 8 indices skipped (CImg's primitives hold 1 to 8).")
                  .c_str());
}

namespace {

enum class mesh_format { undecided, off, ply, obj };

// The bytes read first, enough to tell the format of nearly every file; more are read only
// while the first bytes leave it open (a long comment, a header that runs past them).
constexpr std::size_t first_bytes = std::size_t{64} << 10;

// A token longer than this is no format's first token, and is quoted cut to 40 characters:
// more of it changes nothing.
constexpr std::size_t longest_judged_token = 41;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((text[i] | 0x20) != prefix[i]) return false;
  return true;
}

// The format of a file by its first bytes: "ply" opens a PLY file; otherwise the first token
// after blank lines and comments tells: an OFF header ([ST][C][N]OFF), or an OBJ statement.
// Undecided when the bytes end before that token does and whole is false (more may follow).
mesh_format tell_format(const char* path, const char* data, std::size_t size, bool whole) {
  const std::string_view text(data, size);
  if (text.substr(0, 4) == "ply\n" || text.substr(0, 5) == "ply\r\n") return mesh_format::ply;
  if (!whole && size < 5 && std::string_view("ply\r\n").substr(0, size) == text)
    return mesh_format::undecided;
  std::size_t line = 1;
  for (std::size_t at = 0; at < size;) {
    while (at < size && is_blank(text[at])) ++at;
    if (at == size) {
      if (!whole) return mesh_format::undecided;
      break;
    }
    if (text[at] == '\n') {
      ++at, ++line;
      continue;
    }
    if (text[at] == '#') {
      const std::size_t newline = text.find('\n', at);
      if (newline == std::string_view::npos) {
        if (!whole) return mesh_format::undecided;
        break;
      }
      at = newline + 1, ++line;
      continue;
    }
    std::size_t end = at;
    while (end < size && !is_blank(text[end]) && text[end] != '\n' && text[end] != '#') ++end;
    const std::string_view token = text.substr(at, end - at);
    if (end == size && !whole && token.size() <= longest_judged_token)
      return mesh_format::undecided;
    std::string_view rest = token;
    if (starts_with_nocase(rest, "st")) rest.remove_prefix(2);
    if (starts_with_nocase(rest, "c")) rest.remove_prefix(1);
    if (starts_with_nocase(rest, "n")) rest.remove_prefix(1);
    if (starts_with_nocase(rest, "off")) return mesh_format::off;
    static const char* const obj_statements[] = {"v", "vt", "vn", "vp", "f",      "l",
                                                 "p", "o",  "g",  "s",  "mtllib", "usemtl"};
    for (const char* statement : obj_statements)
      if (token == statement) return mesh_format::obj;
    fail_mesh_file("mesh", path,
                   "line " + std::to_string(line) + ": " + quoted(token) +
                       " opens neither an OFF, a PLY nor an OBJ file");
  }
  fail_mesh_file("mesh", path,
                 size ? "it holds no mesh data, only blank lines and comments"
                      : "the file is empty; an OFF, PLY or OBJ header is missing");
}

}  // namespace

void read_mesh_file(const char* path, face_index_rule indices, CImg<float>& vertices,
                    CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  face_list faces;
  {
    input_file file;
    if (const int error = open_input(path, dash_path::standard_input, file)) {
      if (error == EISDIR) fail_mesh_file("mesh", path, open_failure(error));
      // CImg's own words for a file that cannot be opened, with the reason.
      throw cimg_library::CImgIOException("%s", ("Failed to open file '" + printable_path(path) +
                                                 "' (" + std::strerror(error) + ").")
                                                    .c_str());
    }
    byte_buffer text;
    const auto read_until = [&](std::size_t want) {
      const std::string why = read_input_until(file, want, text);
      if (!why.empty()) fail_mesh_file("mesh", path, why);
    };
    // The format is told from the first bytes, before the rest is read: an endless stream or
    // a huge file of garbage is refused at once.
    mesh_format format = mesh_format::undecided;
    for (std::size_t want = first_bytes; format == mesh_format::undecided; want *= 2) {
      read_until(want);
      format = tell_format(path, text.data, text.size, file.ended);
    }
    while (!file.ended) read_until(file.regular ? file.size : 2 * text.size);
    const char* const data = text.data;
    switch (format) {
      case mesh_format::undecided:
        break;
      case mesh_format::off:
        read_off(path, data, text.size, indices, vertices, faces);
        break;
      case mesh_format::ply:
        read_ply(path, data, text.size, indices, vertices, faces);
        break;
      case mesh_format::obj:
        read_obj(path, data, text.size, indices, vertices, faces);
        break;
    }
  }
  faces_to_primitives(faces, path, primitives, colors);
}
