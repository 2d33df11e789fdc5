#pragma once
// A display object as a binary little-endian PLY file, each face with its own colour.

#include <CImg.h>

#include <ostream>

//! Writes the object as PLY 1.0, binary little-endian: every vertex as float x, y, z, in
//! order; triangles and quadrangles in primitive order as faces (uchar count, int indices)
//! with their uchar red, green, blue; segments as edges (int vertex1, vertex2, uchar red,
//! green, blue). Points and CImg's spheres and textured forms have no PLY element and are
//! left out (count_primitives tells how many); their vertices stay in the vertex list.
//! \param vertices  3 × N.  \param colors  one RGB image per primitive.
//! \param out  a binary stream; left bad when a write fails.
//! \throw std::invalid_argument as count_primitives, or when N does not fit a PLY int;
//!   nothing is written then.
void write_ply(const cimg_library::CImg<float>& vertices,
               const cimg_library::CImgList<unsigned int>& primitives,
               const cimg_library::CImgList<unsigned char>& colors, std::ostream& out);
