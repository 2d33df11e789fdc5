#pragma once
// Response visualisation: the colour scale, the heat map, the pose transform and the
// candidate selection.

#include <CImg.h>

#include <array>
#include <vector>

#include "hypotheses.h"

//! Colours value on the blue-cyan-yellow-red scale between min and max.
//! \param color  at least 3 values; the first three become red, green, blue.
void colorMap(cimg_library::CImg<unsigned char>& color, float value, float min, float max);

//! Raises each vertex weight to score where the vertex lies closer than 500 units to (x, y, z).
//! \param vertices 3 × N, one column per vertex.  \param weights N values, updated in place.
//! \pre weights holds at least vertices.width() values.
void weight_vertices(float x, float y, float z, float score, cimg_library::CImg<float>& vertices,
                     cimg_library::CImg<float>& weights);

//! Colours every primitive of the display object by the strongest hypothesis score of at least
//! min_thres near its first three vertices, on the scale between min_thres and max_thres.
//! \param list  sorted by descending score.
//! \param n_vertices  the scene's vertex count N; vertices is 3 × N.
//! \param colors  one entry per primitive; each becomes a 3 × 1 colour image.
//! A primitive with fewer than three indices takes the largest weight among those it has;
//! indices at or above N are ignored.
void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors);

//! The 4 × 4 pose matrix (row order) that turns about the y axis by h.angle and moves the
//! origin to (h.x, h.y, h.z).
cimg_library::CImg<float> make_pose(const hypothesis& h);

//! Writes pose × (v, 1) into destination for every vertex v of source; no division by w.
//! \param pose  at least 4 × 3.  \param source, destination  3 × N; may be the same image.
//! Only the columns both images have are written, and nothing when either has fewer than 3
//! rows or pose is smaller than 4 × 3.
void transform_mesh(cimg_library::CImg<float>& pose, cimg_library::CImg<float>& source,
                    cimg_library::CImg<float>& destination);

//! result[i] = pose row i · (p0, p1, p2, p3) for i = 0, 1, 2; p3 is used as given.
//! \pre pose is at least 4 × 3, point holds 4 values and result at least 3.
void transform(cimg_library::CImg<float>& pose, cimg_library::CImg<float>& point,
               cimg_library::CImg<float>& result);

//! Per axis, the largest coordinate truncated toward zero, or -10000 when none exceeds it.
//! \param vertices  3 × N, the centred human.
std::array<int, 3> human_extents(const cimg_library::CImg<float>& vertices);

//! Greedy suppression over the sorted list down to cand_thres: every surviving candidate gets a
//! copy of the human posed at it and coloured by its score, appended to the display object;
//! later entries within reach of a candidate are erased from list.
//! \param tenths  the human extents divided by 10.
//! \param working_copy  same dimensions as human_vertices; holds the last posed copy afterwards.
void select_candidates(std::vector<hypothesis>& list, cimg_library::CImg<float>& human_vertices,
                       cimg_library::CImgList<unsigned int>& human_primitives,
                       cimg_library::CImg<float>& working_copy, float min_thres, float max_thres,
                       float cand_thres, const std::array<int, 3>& tenths,
                       cimg_library::CImg<float>& vertices,
                       cimg_library::CImgList<unsigned int>& primitives,
                       cimg_library::CImgList<unsigned char>& colors);

//! Half-width of the heat map's reach, squared: 500 scene units.
inline constexpr float heat_radius_squared = 250000.0f;
//! Heading difference within which a later entry is suppressed: pi / 4.
inline constexpr double angle_tolerance = 0.7853981633974483;
