#include "image_lists.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

constexpr std::size_t images_per_piece = 1 << 16;

// new T[n] for a class with a destructor puts the count in a cookie before the elements
// (the Itanium C++ ABI's, which GCC and Clang follow on this platform), and delete[] reads it
// back. An array laid out the same way may be constructed by any thread and still be freed by
// the list's delete[]. Whether new[] lays it out so is checked once, on a small array; where it
// does not, the lists are made by new[] itself.
// AddressSanitizer guards new[]'s cookie against the program's reads; this one is meant.
__attribute__((no_sanitize("address"))) std::size_t cookie_of(const void* array) {
  return reinterpret_cast<const std::size_t*>(array)[-1];
}

template <typename T>
bool cookie_as_expected() {
  static const bool expected = [] {
    constexpr std::size_t n = 3;
    CImg<T>* const probe = new CImg<T>[n];
    const bool same = cookie_of(probe) == n;
    delete[] probe;
    return same && alignof(CImg<T>) <= sizeof(std::size_t);
  }();
  return expected;
}

template <typename T>
CImg<T>* new_images(std::size_t n) {
  char* const raw = static_cast<char*>(::operator new[](sizeof(std::size_t) + n * sizeof(CImg<T>)));
  *reinterpret_cast<std::size_t*>(raw) = n;
  CImg<T>* const images = reinterpret_cast<CImg<T>*>(raw + sizeof(std::size_t));
  parallel_for(n, images_per_piece, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) new (images + i) CImg<T>();
  });
  return images;
}

}  // namespace

template <typename T>
void free_images(CImgList<T>& list) {
  parallel_for(list.size(), images_per_piece, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) list[static_cast<unsigned int>(i)].assign();
  });
  list.assign();
}

void free_images(CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  const std::size_t n = std::max(primitives.size(), colors.size());
  parallel_for(n, images_per_piece, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < std::min<std::size_t>(last, primitives.size()); ++i)
      primitives[static_cast<unsigned int>(i)].assign();
    for (std::size_t i = first; i < std::min<std::size_t>(last, colors.size()); ++i)
      colors[static_cast<unsigned int>(i)].assign();
  });
  // Unmapping a large array is most of the time left: the two go on two threads.
  parallel_for(2, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t list = first; list < last; ++list)
      if (list == 0)
        primitives.assign();
      else
        colors.assign();
  });
}

namespace {

template <typename T>
void assign_empty(CImgList<T>& list, unsigned int n, unsigned int allocated) {
  free_images(list);
  if (n == 0 || allocated < n) {
    list.assign(n);  // CImg's own, where its power of two would not hold n
    return;
  }
  list._data = allocated >= images_per_piece && cookie_as_expected<T>() ? new_images<T>(allocated)
                                                                        : new CImg<T>[allocated];
  list._allocated_width = allocated;
  list._width = n;
}

}  // namespace

template <typename T>
void assign_empty_images(CImgList<T>& list, unsigned int n) {
  assign_empty(list, n,
               std::max(16U, static_cast<unsigned int>(cimg_library::cimg::nearest_pow2(n))));
}

template <typename T>
void assign_empty_images_exactly(CImgList<T>& list, unsigned int n) {
  assign_empty(list, n, std::max(16U, n));
}

template void assign_empty_images(CImgList<unsigned int>&, unsigned int);
template void assign_empty_images(CImgList<unsigned char>&, unsigned int);
template void assign_empty_images_exactly(CImgList<unsigned int>&, unsigned int);
template void assign_empty_images_exactly(CImgList<unsigned char>&, unsigned int);
template void free_images(CImgList<unsigned int>&);
template void free_images(CImgList<unsigned char>&);
