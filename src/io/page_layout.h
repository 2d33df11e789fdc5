#pragma once
// The page's scene and human laid out as the browser's GPU takes them, so that the page views
// each block of its data in place and hands it to WebGL as it is.

#include <CImg.h>

#include <cstdint>
#include <vector>

//! The scene in slots: each slot a vertex with a position, a colour and a heat-table entry.
//! Slots [0, faces) are the faces (the primitives of 3 or 4 indices, in order): WebGL2 takes a
//! triangle's flat colour from its last vertex, so each face's triangles are turned (keeping
//! their winding) to end on the face's slot, which holds a vertex of the face taken by the
//! first face that can use it, or a copy of one. Then every vertex no face took, in order, so
//! that the slots hold every scene vertex; then two slots a segment and one a point.
struct scene_layout {
  std::vector<float> position;                //!< x, y, z a slot
  std::vector<unsigned char> colour;          //!< view 1's RGBA a slot (0 where none)
  std::vector<std::uint32_t> entry;           //!< the heat table's entry a slot (0 where none)
  std::vector<std::uint32_t> index;           //!< three slots a triangle, faces' in order
  std::vector<unsigned char> face_triangles;  //!< triangles a face draws: 0 where it names a
                                              //!< missing vertex, 1, or 2 for a quadrangle
  std::vector<unsigned char> turns;           //!< a triangle: k where its corner m is the face's
                                              //!< corner (m + k) mod 3, so that WebGL1 draws the
                                              //!< face's own order
  std::vector<float> levels;  //!< the distinct heat values, entry l's value; entry levels.size()
                              //!< is the black of the primitives that have no colour
  std::uint32_t segment_start = 0, segments = 0, point_start = 0, points = 0;
  std::uint32_t entries = 0;  //!< entries of the heat table used
};

//! Lays out the scene. A segment or point naming a missing vertex is left out.
//! \param vertices  3 × N.  \param primitives  the scene's primitives.
//! \param colors  view 1's colour of each; a primitive beyond them is black, and the heat map
//!   leaves it so.
//! \param heat  each primitive's heat value (primitive_weight of max_weights).
//! \param second_heat, second  when both given, a second heat's levels, entries and each slot's
//!   entry (the slots do not depend on the heat) go to *second; its other members stay empty.
//! \pre each heat holds one value a primitive; fewer than 2^32 slots.
//! \throw std::bad_alloc
scene_layout lay_out_scene(const cimg_library::CImg<float>& vertices,
                           const cimg_library::CImgList<unsigned int>& primitives,
                           const cimg_library::CImgList<unsigned char>& colors,
                           const std::vector<float>& heat,
                           const std::vector<float>* second_heat = nullptr,
                           scene_layout* second = nullptr);

//! x, y, z of each corner of each triangle (a quadrangle as 0-1-2 and 0-2-3), those naming a
//! missing vertex left out: the figures' geometry.
std::vector<float> corner_positions(const cimg_library::CImg<float>& vertices,
                                    const cimg_library::CImgList<unsigned int>& primitives);
