#pragma once
// Tiny named fixtures, a per-test temporary folder, and what the reader tests share.

#include <CImg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/read_mesh.h"
#include "mesh.h"

namespace fixtures {

//! True in a build with AddressSanitizer, whose shadow memory does not fit an address-space
//! limit: tests that set one skip themselves there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

//! The address space this process holds now, in bytes (VmSize of /proc/self/status): a limit
//! set some way above it leaves that much for the code under test.
double address_space_in_use();

//! A fresh, empty folder for the running test, removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  //! Writes text to a file of that name in the folder and returns its full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

//! Two triangles over four vertices, faces coloured red and green: gray paint must drop them.
extern const char* const coloured_quad_off;
//! A human whose x runs 10..20, y -4..2, z 100..101, with an outlier at x = 20 that pulls the
//! mean but is the bounding box's edge: bounding-box centring, not the mean.
extern const char* const offcentre_human_off;
//! A header and counts, no vertices and no faces.
extern const char* const empty_off;
//! A back wall facing the viewer (z = 1000, x 0..1000, y -1000..0; y points down, so y = 0 is
//! the floor) and the floor (y = 0, x 0..1000, z 0..1000), in 100-unit cells of two triangles:
//! 242 vertices. The front view shows the wall face on, the top view the floor.
std::string wall_and_floor_off();

//! A floor of n × n quadrangles, cell units a side, gray as a scene is read; bump > 0 raises
//! vertex (i, j) by bump × ((7i + 3j) mod 11) in y, so that its faces lean a little.
void floor_scene(int n, float cell, float bump, cimg_library::CImg<float>& vertices,
                 cimg_library::CImgList<unsigned int>& primitives,
                 cimg_library::CImgList<unsigned char>& colors);

//! What a mesh reader gives.
struct read_result {
  cimg_library::CImg<float> vertices;
  face_list faces;
};

//! read_off, read_ply or read_obj.
using mesh_reader = void (*)(const char* path, const char* data, std::size_t size,
                             face_index_rule indices, cimg_library::CImg<float>& vertices,
                             face_list& faces);

//! A copy of text in a heap block of exactly its size, with no NUL after it: a reader that
//! reads one byte too far trips AddressSanitizer, as it would fault at the end of a mapped
//! file, where a std::string's terminator would hide it.
std::unique_ptr<char[]> exact_copy(std::string_view text);

//! The reader's result on the text (handed over as an exact_copy), read as the file `path`.
read_result read_text(mesh_reader reader, const char* path, const std::string& text,
                      face_index_rule indices);

//! The message the reader throws on the text, or "" when it accepts it; warnings are swallowed.
std::string rejection_of(mesh_reader reader, const char* path, const std::string& text,
                         face_index_rule indices);

std::vector<float> flat(const cimg_library::CImg<float>& v);

//! The float's bit pattern, to compare floats exactly (signed zeros and NaNs included).
inline std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

//! Each face's indices.
std::vector<std::vector<unsigned int>> faces_of(const face_list& f);

}  // namespace fixtures
