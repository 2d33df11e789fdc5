#pragma once
// Mesh objects and the scene and human read from mesh files (OFF, PLY, OBJ: see io/read_mesh.h).
//
// A mesh object is three CImg containers that travel together:
//   vertices   3 × N, one column per vertex, row 0 = x, row 1 = y, row 2 = z;
//   primitives one image of vertex indices per primitive;
//   colors     one RGB image per primitive, in primitive order.

#include <CImg.h>

//! The colour every scene primitive is painted with.
inline constexpr unsigned char scene_gray = 160;

//! Reads the scene mesh from a mesh file, prints the "Scene: " and "Scene vertices: " lines and
//! paints every primitive gray (160, 160, 160).
//! \param path  the file, exactly as the user typed it.
//! \param vertices, primitives, colors  replaced by the scene.
//! \throw cimg_library::CImgIOException when the file cannot be read or is malformed.
void load_scene_mesh(const char* path, cimg_library::CImg<float>& vertices,
                     cimg_library::CImgList<unsigned int>& primitives,
                     cimg_library::CImgList<unsigned char>& colors);

//! Reads the human mesh from a mesh file, centres its bounding box on the origin, copies the
//! centred vertices into the working copy and prints the "Human vertices: " line.
//! \param working_copy  replaced by a deep copy of the centred vertices (same dimensions).
//! \throw cimg_library::CImgIOException when the file cannot be read or is malformed (face
//! indices must name its vertices).
//! \throw cimg_library::CImgInstanceException when the file holds no vertices.
void load_human_mesh(const char* path, cimg_library::CImg<float>& vertices,
                     cimg_library::CImgList<unsigned int>& primitives,
                     cimg_library::CImgList<unsigned char>& colors,
                     cimg_library::CImg<float>& working_copy);

//! Replaces colors by one gray (160, 160, 160) entry per primitive.
void paint_gray(const cimg_library::CImgList<unsigned int>& primitives,
                cimg_library::CImgList<unsigned char>& colors);
