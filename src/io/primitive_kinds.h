#pragma once
// What a display object holds, by kind of primitive, for the writers of mesh files: each
// format keeps some kinds and leaves the others out.

#include <CImg.h>

#include <array>
#include <cstddef>

//! How many primitives of each kind a display object holds.
struct primitive_counts {
  std::size_t points = 0;       //!< one index
  std::size_t segments = 0;     //!< two indices
  std::size_t triangles = 0;    //!< three indices
  std::size_t quadrangles = 0;  //!< four indices, drawn as triangles 0-1-2 and 0-2-3
  std::size_t others = 0;       //!< CImg's spheres and textured forms (5, 6, 9 or 12 values)
};

//! Counts the primitives by kind and checks that the untextured ones can be written.
//! \param vertices  3 × N.  \param colors  at least one entry per primitive.
//! \throw std::invalid_argument naming the primitive when a point, segment, triangle or
//!   quadrangle names a vertex at or above N or has a colour of fewer than 3 values, when
//!   colors has fewer entries than primitives, or when vertices is not 3 × N.
primitive_counts count_primitives(const cimg_library::CImg<float>& vertices,
                                  const cimg_library::CImgList<unsigned int>& primitives,
                                  const cimg_library::CImgList<unsigned char>& colors);

//! The red, green and blue of a primitive: the first three values of its colour image.
//! \pre color holds at least 3 values (count_primitives checked it).
inline std::array<unsigned char, 3> primitive_rgb(const cimg_library::CImg<unsigned char>& color) {
  const unsigned char* const c = color.data();
  return {c[0], c[1], c[2]};
}
