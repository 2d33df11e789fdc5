#pragma once
// Response visualisation on the colour scale (colour_scale.h): the heat map, the pose
// transform and the candidate selection.

#include <CImg.h>

#include <array>
#include <cstddef>
#include <vector>

#include "hypotheses.h"

//! Raises each vertex weight to score where the vertex lies closer than the radius (500 scene
//! units unless given) to (x, y, z): where (dx·dx + dy·dy) + dz·dz < radius · radius in float.
//! \param x, y, z  the hypothesis's position, scene units.  \param score  its score.
//! \param vertices  3 × N, one column per vertex (row 0 = x); nothing is done with fewer than
//!   3 rows.  \param weights  N values, updated in place.
//! \param radius  scene units.
//! \pre weights holds at least vertices.width() values.
void weight_vertices(float x, float y, float z, float score, cimg_library::CImg<float>& vertices,
                     cimg_library::CImg<float>& weights, float radius = default_heat_radius);

//! A primitive's weight as the heat map takes it: the largest of the weights of its first
//! three indices below n (the first of them where it is NaN), or 0 where there are none.
inline float primitive_weight(const cimg_library::CImg<unsigned int>& p, const float* weights,
                              unsigned int n) {
  const unsigned int k_end = p.size() < 3 ? static_cast<unsigned int>(p.size()) : 3;
  float m = 0;
  bool first_index = true;
  for (unsigned int k = 0; k < k_end; ++k) {
    const unsigned int index = p[k];
    if (index >= n) continue;
    if (first_index || weights[index] > m) m = weights[index];
    first_index = false;
  }
  return m;
}

//! Colours every primitive of the display object by its weight: the strongest score of at
//! least min_thres among the hypotheses closer than the radius (500 scene units unless given) to
//! its first three vertices (weight_vertices), on the scale between min_thres and max_thres.
//! A vertex with no such hypothesis within reach weighs 0.
//! \param list  the hypotheses, in any order (the run passes them sorted by descending score).
//! \param min_thres, max_thres  the scale's ends, in score units; any values, NaN included.
//! \param n_vertices  the scene's vertex count N; a value at or below 0 means none.
//! \param vertices  3 × N, one column per vertex (row 0 = x), scene units; when it has fewer
//!   than N columns no vertex is weighed.
//! \param primitives  vertex indices per primitive. A primitive with fewer than three indices
//!   takes the largest weight among those it has; indices at or above N are ignored.
//! \param colors  one entry per primitive; the first min(primitives, colors) entries each
//!   become a 3 × 1 RGB image, the rest stay as they are.
//! \param radius  the reach of a hypothesis in scene units, 500 unless given (the viewer's).
//! \pre heat_radius_problem(radius) is empty.
//! \throw std::bad_alloc
void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors,
                    float radius = default_heat_radius);

//! paint_heat_map's vertex weights: per vertex, the strongest score of at least min_thres
//! among the hypotheses closer than the radius, else 0.
//! \param list, min_thres, n_vertices, vertices  as paint_heat_map takes them.
//! \param weights  receives N values (N = n_vertices, none when it is at or below 0).
//! \param radius  as paint_heat_map takes it.
//! \pre weights holds N values; heat_radius_problem(radius) is empty.
//! \throw std::bad_alloc
void heat_map_weights(const std::vector<hypothesis>& list, float min_thres, int n_vertices,
                      cimg_library::CImg<float>& vertices, float* weights,
                      float radius = default_heat_radius);

//! The colours paint_heat_map gives every primitive, as red, green, blue bytes in primitive
//! order instead of a colour list.
//! \param rgb  receives 3 × primitives.size() bytes.
//! \pre rgb holds 3 × primitives.size() bytes; heat_radius_problem(radius) is empty.
//! \throw std::bad_alloc
void heat_map_colours(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                      int n_vertices, cimg_library::CImg<float>& vertices,
                      const cimg_library::CImgList<unsigned int>& primitives, unsigned char* rgb,
                      float radius = default_heat_radius);

//! Per vertex, the highest positive score among the hypotheses closer than the radius
//! (within_radius with its square, the test weight_vertices makes), or 0 where there
//! is none. paint_heat_map's weight of a vertex at any min_thres is this value where it is at
//! least min_thres and 0 elsewhere: a score below min_thres never reaches the vertex, and one
//! at or below 0 never raises its weight above the 0 it starts from (NaN scores never either).
//! Since the weights are never negative, a primitive's largest weight follows the same rule
//! from the largest of its values. Hypotheses out of reach and non-finite positions add nothing.
//! \param vertices  3 × N, one column per vertex (row 0 = x); with fewer than 3 rows every
//!   value is 0.  \param list  the hypotheses, in any order.
//! \param weights  assigned N × 1.  \param radius  as paint_heat_map takes it.
//! \pre heat_radius_problem(radius) is empty.
//! \throw std::bad_alloc
void max_weights(const cimg_library::CImg<float>& vertices, const std::vector<hypothesis>& list,
                 cimg_library::CImg<float>& weights, float radius = default_heat_radius);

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

//! The suppression's tenths: human_extents divided by 10 (truncated), per axis.
//! \param vertices  3 × N, the centred human.
std::array<int, 3> human_tenths(const cimg_library::CImg<float>& vertices);

//! How many entries lead list with scores at or above c; a NaN score ends the count. After
//! select_candidates with cand_thres c these are its candidates, and in survivors' result the
//! candidates at cand_thres c. (The page's countShown, in html/data.js, is its twin.)
std::size_t leading_at_or_above(const std::vector<hypothesis>& list, float c);

//! The greedy suppression: walking the list in order while scores are at least c, each entry
//! still in it is a candidate h, and every later entry e within the tolerances of h
//! (within_tolerance: |e - h| as a float difference, widened, at most the tolerance on all
//! four axes) leaves the list. Lists of up to index_max_entries (spatial_index.h) entries find
//! the later entries through a suppression_index, longer ones by the straightforward walk; both
//! give the same candidates and the same list.
//! \param list  walked in its order (sorted by descending score for select_candidates);
//!   shortened in place, keeping its order. With a negative or NaN tolerance nothing leaves it.
//! \param c  the lowest score of a candidate; -infinity walks down to the end or a NaN score.
//! \param tolerance  4 values: x, y, z in scene units, then the heading in radians.
//! \return the candidates, in the order they were picked: the leading entries of the
//!   shortened list at or above c.
//! \throw std::bad_alloc
std::vector<hypothesis> pick_candidates(std::vector<hypothesis>& list, float c,
                                        const double tolerance[4]);

//! pick_candidates with the index taken only for lists of at most index_limit entries, so that
//! the walk beyond the index's limit can be tried on short lists.
std::vector<hypothesis> pick_candidates(std::vector<hypothesis>& list, float c,
                                        const double tolerance[4], std::size_t index_limit);

//! The greedy suppression down to cand_thres (pick_candidates), then the copies: for each
//! candidate in order a copy of the human posed at it (make_pose) and coloured by its score is
//! appended to the display object. The tolerances are half the human's extents on x, y and z
//! (0.5 × tenths × 10 scene units) and angle_tolerance on the heading.
//! \param list  walked in its order (the run sorts it by descending score); shortened in
//!   place, keeping its order.
//! \param human_vertices  3 × H, the centred human, scene units.
//! \param human_primitives  the human's primitives, indices below H.
//! \param working_copy  same dimensions as human_vertices; holds the last posed copy afterwards.
//! \param min_thres, max_thres  the colour scale's ends, score units.
//! \param cand_thres  the lowest score of a candidate.
//! \param tenths  the human's extents (human_extents) divided by 10, per axis, scene units.
//! \param vertices, primitives, colors  the display object (3 × N, one primitive list, one
//!   colour per primitive), grown as append_object3d and one colour insert per candidate
//!   would grow it. Nothing is appended when working_copy or human_primitives is empty.
//! \throw std::length_error when the display object would hold 2^32 or more vertices or
//!   primitives (nothing is changed then but the list).
//! \throw std::runtime_error "view 3 would need ..., ... are available" when the copies would
//!   not fit in the memory left (memory_budget), before any is made.
//! \throw cimg_library::CImgArgumentException as append_object3d throws it where it rejects
//!   the objects (a working copy or display vertices that are not 3 × N), at the first
//!   candidate it would append.
//! \throw std::bad_alloc
void select_candidates(std::vector<hypothesis>& list, cimg_library::CImg<float>& human_vertices,
                       cimg_library::CImgList<unsigned int>& human_primitives,
                       cimg_library::CImg<float>& working_copy, float min_thres, float max_thres,
                       float cand_thres, const std::array<int, 3>& tenths,
                       cimg_library::CImg<float>& vertices,
                       cimg_library::CImgList<unsigned int>& primitives,
                       cimg_library::CImgList<unsigned char>& colors);

//! select_candidates' copies of candidates it has picked, given: a caller that has the
//! survivors (survivors) passes their leading entries at or above cand_thres
//! (leading_at_or_above) and spares the suppression's walk. The parameters and the throws are
//! select_candidates' (the length and memory checks included).
//! \pre the objects are ones append_object3d takes, with no storage shared among them.
void add_candidate_copies(const std::vector<hypothesis>& candidates,
                          cimg_library::CImg<float>& human_vertices,
                          cimg_library::CImgList<unsigned int>& human_primitives,
                          cimg_library::CImg<float>& working_copy, float min_thres, float max_thres,
                          cimg_library::CImg<float>& vertices,
                          cimg_library::CImgList<unsigned int>& primitives,
                          cimg_library::CImgList<unsigned char>& colors);

//! What select_candidates' copies of the human add to the present use, frame included, at
//! their peak: the grown vertices and header arrays beside the old ones, each copy's images,
//! then the first frame of the grown object once the old arrays are freed (frame_bytes).
//! \param candidates  the number of copies.
//! \param vertices, primitives, colors  the display object before the copies are added.
double candidate_copies_bytes(std::size_t candidates, const cimg_library::CImg<float>& vertices,
                              const cimg_library::CImgList<unsigned int>& primitives,
                              const cimg_library::CImgList<unsigned char>& colors,
                              const cimg_library::CImg<float>& working_copy,
                              const cimg_library::CImgList<unsigned int>& human_primitives);

//! The candidates of select_candidates' greedy suppression walked down to the lowest score,
//! with no cand_thres (pick_candidates at -infinity): the walk takes the list in its order and
//! each candidate erases only later entries, whatever their scores, so at any cand_thres c
//! select_candidates picks exactly the leading entries of result while their scores are at
//! least c, in this order (ties keep the list's order; a NaN score ends the walk for every c,
//! and result with it).
//! \param list  walked in its order (the run sorts it by descending score); not changed.
//! \param tenths  the human's extents (human_extents) divided by 10, per axis, scene units.
//! \param result  replaced by the candidates, in the order they were picked.
//! \throw std::bad_alloc
void survivors(const std::vector<hypothesis>& list, const std::array<int, 3>& tenths,
               std::vector<hypothesis>& result);

//! The straightforward form of select_candidates, same contract but for the length check (it
//! appends until CImg or memory gives out): one erase per suppressed entry and one
//! append_object3d per candidate. select_candidates takes it for shared storage
//! (any two of the objects the same) and objects append_object3d rejects; the tests take it as
//! the oracle.
void select_candidates_one_by_one(
    std::vector<hypothesis>& list, cimg_library::CImg<float>& human_vertices,
    cimg_library::CImgList<unsigned int>& human_primitives, cimg_library::CImg<float>& working_copy,
    float min_thres, float max_thres, float cand_thres, const std::array<int, 3>& tenths,
    cimg_library::CImg<float>& vertices, cimg_library::CImgList<unsigned int>& primitives,
    cimg_library::CImgList<unsigned char>& colors);

//! The viewer's heat map radius, squared: a hypothesis weighs the vertices closer than 500
//! scene units to it.
inline constexpr float heat_radius_squared = default_heat_radius * default_heat_radius;
//! The suppression tolerance of the heading, radians: pi / 4.
inline constexpr double angle_tolerance = 0.7853981633974483;

//! The suppression's tolerances: 0.5 × tenths × 10 scene units on x, y, z, then
//! angle_tolerance on the heading.  \param tolerance  receives 4 values.
void suppression_tolerances(const std::array<int, 3>& tenths, double tolerance[4]);

//! Appends to the display object a copy of the human posed at every figure (make_pose), as
//! select_candidates appends its candidates, each copy's primitives in the figure's own colour
//! instead of one from the score.
//! \param figures  the placements, in the order their copies are appended; scores unused.
//! \param rgb  3 × figures.size() bytes: red, green, blue per figure.
//! \param view  the view's name in the messages ("view 4").
//! \param human_vertices, human_primitives, working_copy, vertices, primitives, colors  as
//!   select_candidates takes them; working_copy only gives the copies' width and is not changed.
//!   Nothing is appended when working_copy or human_primitives is empty.
//! \pre human_vertices, working_copy and vertices (unless empty) are 3 × N vertex sets, and no
//!   two of the objects share storage.
//! \throw std::length_error, std::runtime_error as select_candidates, naming view.
//! \throw std::bad_alloc
void place_figures(const std::vector<hypothesis>& figures, const std::vector<unsigned char>& rgb,
                   const char* view, cimg_library::CImg<float>& human_vertices,
                   cimg_library::CImgList<unsigned int>& human_primitives,
                   cimg_library::CImg<float>& working_copy, cimg_library::CImg<float>& vertices,
                   cimg_library::CImgList<unsigned int>& primitives,
                   cimg_library::CImgList<unsigned char>& colors);
