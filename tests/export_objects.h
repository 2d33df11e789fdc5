#pragma once
// Display objects for the tests of the mesh writers: a small one of every kind of primitive and
// a large random one, and the way each format is expected to hold them.

#include <CImg.h>

#include <array>
#include <cstdint>
#include <vector>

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

//! n vertices of random floats and 2n primitives of 1 to 5 indices in random
//! colours, from a fixed seed; larger than one write block of the writers.
object random(std::size_t n, std::uint32_t seed);

//! A corner of a flat-coloured element as a format holds it.
struct corner {
  std::array<float, 3> position;
  std::array<unsigned char, 3> rgb;
};

//! The corners of the primitives of the given sizes, in primitive order: triangles 0-1-2,
//! quadrangles 0-1-2 and 0-2-3, segments 0-1, points 0. The straightforward form the writers'
//! output is compared with.
std::vector<corner> expanded(const object& o, int kind);

}  // namespace export_objects
