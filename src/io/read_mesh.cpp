#include "io/read_mesh.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/read_obj.h"
#include "io/read_off.h"
#include "io/read_ply.h"
#include "io/text_numbers.h"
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

  primitives.assign(static_cast<unsigned int>(total));
  colors.assign(static_cast<unsigned int>(total));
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
        "%s", ("Mesh file '" + printable_text(path, 4096) + "': " + std::to_string(skipped_faces) +
               (skipped_faces == 1 ? " face" : " faces") +
               " of 0 or more than 8 indices skipped (CImg's primitives hold 1 to 8).")
                  .c_str());
}

namespace {

// A whole file in memory: mapped when it is a regular file, else read (standard input, pipes).
class file_text {
 public:
  file_text(const file_text&) = delete;
  file_text& operator=(const file_text&) = delete;
  explicit file_text(const char* path) {
    // CImg's own words for a file that cannot be opened; "-" is standard input, as in CImg.
    std::FILE* const file = cimg_library::cimg::fopen(path, "rb");
    try {
      load(path, file);
    } catch (...) {
      cimg_library::cimg::fclose(file);
      throw;
    }
    cimg_library::cimg::fclose(file);
  }
  ~file_text() { release(); }
  const char* data() const { return mapped_ ? static_cast<const char*>(mapped_) : read_.data(); }
  std::size_t size() const { return mapped_ ? mapped_size_ : read_.size(); }
  //! Gives the memory back before the primitives are made: it would weigh on the peak.
  void release() {
    if (mapped_) ::munmap(mapped_, mapped_size_);
    mapped_ = nullptr;
    mapped_size_ = 0;
    std::string().swap(read_);
  }

 private:
  void load(const char* path, std::FILE* file) {
    const int fd = ::fileno(file);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0) {
      if (S_ISDIR(status.st_mode)) fail_mesh_file("mesh", path, "it is a directory");
      if (S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto length = static_cast<std::size_t>(status.st_size);
        void* const p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
          mapped_ = p;
          mapped_size_ = length;
          return;
        }
      }
    }
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        read_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        fail_mesh_file("mesh", path,
                       std::string("it cannot be read (") + std::strerror(errno) + ")");
      }
    }
  }

  void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  std::string read_;
};

enum class mesh_format { off, ply, obj };

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((text[i] | 0x20) != prefix[i]) return false;
  return true;
}

// The format of a file by its first bytes: "ply" opens a PLY file; otherwise the first token
// after blank lines and comments tells: an OFF header ([ST][C][N]OFF), or an OBJ statement.
mesh_format tell_format(const char* path, const char* data, std::size_t size) {
  const std::string_view text(data, size);
  if (text.substr(0, 4) == "ply\n" || text.substr(0, 5) == "ply\r\n") return mesh_format::ply;
  std::size_t line = 1;
  for (std::size_t at = 0; at < size;) {
    while (at < size && is_blank(text[at])) ++at;
    if (at == size) break;
    if (text[at] == '\n') {
      ++at, ++line;
      continue;
    }
    if (text[at] == '#') {
      const std::size_t newline = text.find('\n', at);
      if (newline == std::string_view::npos) break;
      at = newline + 1, ++line;
      continue;
    }
    std::size_t end = at;
    while (end < size && !is_blank(text[end]) && text[end] != '\n' && text[end] != '#') ++end;
    const std::string_view token = text.substr(at, end - at);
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
                   "line " + std::to_string(line) + ": '" + printable_text(token, 40) +
                       "' opens neither an OFF, a PLY nor an OBJ file");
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
    file_text text(path);
    switch (tell_format(path, text.data(), text.size())) {
      case mesh_format::off:
        read_off(path, text.data(), text.size(), indices, vertices, faces);
        break;
      case mesh_format::ply:
        read_ply(path, text.data(), text.size(), indices, vertices, faces);
        break;
      case mesh_format::obj:
        read_obj(path, text.data(), text.size(), indices, vertices, faces);
        break;
    }
  }
  faces_to_primitives(faces, path, primitives, colors);
}
