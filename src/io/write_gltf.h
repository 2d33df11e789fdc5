#pragma once
// A display object as a binary glTF 2.0 file (GLB), each face flat in its own colour.

#include <CImg.h>

#include <ostream>

//! Writes the object as one GLB file: one mesh with one glTF primitive per kind and colour,
//! triangles first (CImg's triangles, and its quadrangles split into 0-1-2 and 0-2-3 as the
//! viewer draws them), then lines (segments), then points, each kind's colours in the order
//! they first appear; CImg's spheres and textured forms are left out. Each glTF primitive
//! holds the object's vertices it names (positions unchanged, in the order first named) and
//! 32-bit indices in primitive order, and has one material per colour: double-sided,
//! non-metallic, its base colour the primitive's red, green and blue decoded from sRGB to the
//! linear factors glTF takes. Without normals, glTF viewers shade every face flat.
//! The node turns the mesh by a half turn about x, so that glTF's y-up, -z-forward viewers
//! show it as CImg's y-down, +z-forward viewer does.
//! \param vertices  3 × N.  \param colors  one RGB image per primitive.
//! \param out  a binary stream; left bad when a write fails.
//! \throw std::invalid_argument as count_primitives, when a written vertex is not finite
//!   (glTF bounds every position), or when the file would exceed GLB's 4 GiB; nothing is
//!   written then.
void write_glb(const cimg_library::CImg<float>& vertices,
               const cimg_library::CImgList<unsigned int>& primitives,
               const cimg_library::CImgList<unsigned char>& colors, std::ostream& out);
