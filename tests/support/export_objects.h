#pragma once
// Display objects for the tests of the mesh writers: a small one of every kind of primitive and
// a large random one, and the way each format is expected to hold them.

#include <CImg.h>

#include <cstddef>
#include <cstdint>

namespace export_objects {

struct object {
  cimg_library::CImg<float> vertices;  // 3 × N
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
};

//! Six vertices, among them -0, a subnormal and a large value, so that only an exact copy of
//! the bits passes; a triangle, a quadrangle, a segment, a point and a 5-value sphere, each
//! in its own colour (the quadrangle's a 1 × 3 image, the others 3 × 1, as the run makes both).
object mixed();

//! n vertices of random floats and 2n primitives of 1 to 5 indices, each in one of 40 random
//! colours, from a fixed seed; larger than one write block of the writers.
object random(std::size_t n, std::uint32_t seed);

}  // namespace export_objects
