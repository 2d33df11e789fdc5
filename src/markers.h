#pragma once
// Marker builders: each appends one axis-aligned cuboid (8 vertices, 6 quadrangles, one colour
// per face) to a mesh object given as primitives, vertices, colors. Library functions for callers
// of the library: no binary calls them.
//
// The cuboid's corners follow CImg's box3d numbering (vertex 0 at the lower corner when the edge
// lengths are positive, vertex 6 at the upper one) and its faces come in box3d's order. A
// negative edge length mirrors the corners through the centre, so the faces wind the other way.
//
// Gray markers take their colour from CImg<unsigned char>::vector, which copies one shared static
// image: do not build gray markers on two threads at once.

#include <CImg.h>

// Only what the box type needs; the rest of CGAL stays out of the build. Xlib, which CImg's
// display brings in first, defines Complex as a macro, and Boost (under CGAL's number types) uses
// Complex as a template parameter name.
#pragma push_macro("Complex")
#undef Complex
#include <CGAL/Box_intersection_d/Box_with_handle_d.h>
#include <CGAL/Filtered_kernel.h>
#include <CGAL/Simple_cartesian.h>
#pragma pop_macro("Complex")

#include <vector>

//! The kernel of the triangles whose boxes insert_box draws.
using marker_kernel = CGAL::Filtered_kernel<CGAL::Simple_cartesian<double>, true>;

//! The box of one triangle held in a vector of triangles, as CGAL's box intersection uses it.
using triangle_box = CGAL::Box_intersection_d::Box_with_handle_d<
    double, 3, std::vector<CGAL::Triangle_3<marker_kernel>>::iterator,
    CGAL::Box_intersection_d::ID_FROM_HANDLE>;

//! Appends a gray (160, 160, 160) cube of the given edge length centred at (x, y, z).
//! \param primitives  one index image per primitive; gains six 1 × 4 faces, shifted by the
//!   vertex count N the target had (or replaced by them when vertices was empty).
//! \param vertices  3 × N, one column per vertex; gains 8 columns.
//! \param colors  one RGB image per primitive; gains six 1 × 3 colours at its end.
//! \pre colors.size() == primitives.size() for the result to stay one colour per primitive.
//! \throw cimg_library::CImgInstanceException when vertices is neither empty nor 3 × N (depth
//!   and spectrum 1); the target is then unchanged.
void insert_voxel(float x, float y, float z, int edge,
                  cimg_library::CImgList<unsigned int>& primitives,
                  cimg_library::CImg<float>& vertices,
                  cimg_library::CImgList<unsigned char>& colors);

//! Appends a cube of edge length 5 centred at (x, y, z), coloured by colorMap(value, min, max).
//! \param primitives, vertices  as for insert_voxel.
//! \param colors  one RGB image per primitive; gains six 3 × 1 colours at its end.
//! \pre colors.size() == primitives.size() for the result to stay one colour per primitive.
//! \throw cimg_library::CImgInstanceException when vertices is neither empty nor 3 × N (depth
//!   and spectrum 1); the target is then unchanged.
void insert_dot(float x, float y, float z, float value, float min, float max,
                cimg_library::CImgList<unsigned int>& primitives,
                cimg_library::CImg<float>& vertices, cimg_library::CImgList<unsigned char>& colors);

//! Appends a gray (160, 160, 160) cuboid spanning box's bounds; the handle is never read.
//! Edge lengths and centre are taken in double, then rounded to float. An axis whose upper bound
//! lies below its lower bound gives the same span with the corners mirrored on that axis.
//! \param primitives, vertices, colors  as for insert_voxel.
//! \pre colors.size() == primitives.size() for the result to stay one colour per primitive.
//! \throw cimg_library::CImgInstanceException when vertices is neither empty nor 3 × N (depth
//!   and spectrum 1); the target is then unchanged.
void insert_box(const triangle_box& box, cimg_library::CImgList<unsigned int>& primitives,
                cimg_library::CImg<float>& vertices, cimg_library::CImgList<unsigned char>& colors);
