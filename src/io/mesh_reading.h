#pragma once
// What every mesh reader shares: faces as a file lists them, the rule for their indices, the
// colour bytes CImg's OFF reader makes, and the one-line messages of a malformed file.

#include <CImg.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/printable.h"

//! Which face indices a mesh file may hold.
enum class face_index_rule {
  any,                 //!< any 32-bit index; the viewer rejects a missing vertex itself
  below_vertex_count,  //!< every index names one of the file's vertices
};

//! An allocator whose resize leaves the new elements unset: the readers fill large arrays on
//! several threads, and the thread that first writes a page is the one the kernel zeroes it
//! on, so that a resize that set them would zero every page on one thread.
template <typename T>
struct unset_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <typename U>
  unset_allocator(const unset_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  using std::allocator<T>::construct;
};

//! Faces as a file lists them, before CImg's layout.
//! face f holds indices[starts[f]] to indices[starts[f + 1] - 1]; starts has F + 1 entries.
//! colors: 3 bytes (red, green, blue) per face, or empty when the format gives none, in which
//! case every face takes the colour CImg's OFF reader gives a face without one.
struct face_list {
  std::vector<std::size_t, unset_allocator<std::size_t>> starts{0};
  std::vector<unsigned int, unset_allocator<unsigned int>> indices;
  std::vector<unsigned char> colors;
};

//! A colour component as CImg's OFF reader stores it: (unsigned char)(c * 255), with the
//! conversion GCC emits on x86-64 (through a 32-bit integer, whose low byte is kept; a value
//! outside the int range becomes INT_MIN), spelt out so that no undefined cast decides it.
inline unsigned char cimg_colour_byte(float c) {
  const float scaled = c * 255;
  const int whole =
      scaled > -2147483904.0f && scaled < 2147483648.0f ? static_cast<int>(scaled) : INT_MIN;
  return static_cast<unsigned char>(static_cast<unsigned int>(whole) & 0xffu);
}

//! The component CImg's OFF reader gives a face without a colour (0.7 of full).
inline unsigned char cimg_default_colour_byte() { return cimg_colour_byte(0.7f); }

//! A token from a file as an error message quotes it: printable, at most 40 characters.
inline std::string quoted(std::string_view token) { return "'" + printable_text(token, 40) + "'"; }

//! Throws cimg_library::CImgIOException "Invalid FORMAT file 'PATH', WHAT." (CImg prints it
//! when the exception is made); the path is shown printable, and nothing is read as a format.
[[noreturn]] void fail_mesh_file(const char* format, const char* path, const std::string& what);

//! Warns "FORMAT file 'PATH', WHAT." through CImg (cimg::warn), for what a reader reads past:
//! the file is read all the same. The path is shown printable.
void warn_mesh_file(const char* format, const char* path, const std::string& what);
