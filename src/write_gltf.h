#pragma once
// A display object as a binary glTF 2.0 file (GLB), each face flat in its own colour.

#include <CImg.h>

#include <ostream>

//! Writes the object as one GLB file with one mesh of up to three glTF primitives, in this
//! order: triangles (CImg's triangles, and its quadrangles split into 0-1-2 and 0-2-3 as the
//! viewer draws them), lines (segments), points; a kind the object lacks is left out, and so
//! are CImg's spheres and textured forms. Every triangle, line and point has vertices of its
//! own, so each keeps its colour exactly (COLOR_0, normalised unsigned bytes, alpha 255) and a
//! viewer shades it flat (no normals are given); positions are the object's floats unchanged.
//! The node turns the mesh by a half turn about x, so that glTF's y-up, -z-forward viewers
//! show it as CImg's y-down, +z-forward viewer does. One double-sided, non-metallic material.
//! \param vertices  3 × N.  \param colors  one RGB image per primitive.
//! \param out  a binary stream; left bad when a write fails.
//! \throw std::invalid_argument as count_primitives, when a written vertex is not finite
//!   (glTF bounds every position), or when the file would exceed GLB's 4 GiB; nothing is
//!   written then.
void write_glb(const cimg_library::CImg<float>& vertices,
               const cimg_library::CImgList<unsigned int>& primitives,
               const cimg_library::CImgList<unsigned char>& colors, std::ostream& out);
