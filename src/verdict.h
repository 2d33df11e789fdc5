#pragma once
// The verdict: the survivors of the suppression matched against the scene's annotations, and
// precision, recall and F1 at every cand_thres, with the average precision.
//
// The matching is greedy in the survivors' order, so the candidates at any cand_thres, a prefix
// of the survivors, are matched as the prefix of one pass over all of them: one pass gives every
// cand_thres's counts. The pass looks the annotations up in a grid over x, y, z; the grid only
// rules out annotations that cannot be within reach, and every decision (within reach, nearer,
// tied) is made by the same float and double tests as the straightforward form, which compares
// every candidate with every annotation, so the index never changes a result.

#include <CImg.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "hypotheses.h"
#include "spatial_index.h"
#include "visualisation.h"

//! 2π in double, the period the heading test reduces by.
inline constexpr double two_pi = 6.283185307179586;

//! The angle tolerance that skips the heading test altogether (`any`): even a heading that is
//! not finite is then within reach.
inline constexpr double any_heading = std::numeric_limits<double>::infinity();

//! How far a candidate may lie from an annotation and still be matched with it.
struct match_tolerance {
  double x = 0, y = 0, z = 0;      //!< scene units
  double angle = angle_tolerance;  //!< radians (the suppression's π/4), or any_heading
};

//! The default tolerances: the suppression's on x, y and z (half the human's extents, from
//! their tenths) and π/4 on the heading.
//! \param tenths  the human's extents (human_extents) divided by 10, per axis, scene units.
match_tolerance default_match_tolerance(const std::array<int, 3>& tenths);

//! The heading test: |a − b| in double reduced modulo 2π, then the smaller of that and 2π
//! minus it, at most angle. Unlike the suppression's, it wraps around: 0.1 and 6.2 are 0.18
//! apart. Always true for any_heading.
inline bool heading_within(float a, float b, double angle) {
  if (angle == any_heading) return true;
  const double d = std::fmod(std::fabs(static_cast<double>(a) - static_cast<double>(b)), two_pi);
  return std::min(d, two_pi - d) <= angle;
}

//! Whether candidate c is within reach of annotation a: on x, y and z as the suppression
//! compares (within_tolerance: the float difference's magnitude, widened, at most the
//! tolerance), and on the heading by heading_within.
inline bool within_reach(const hypothesis& c, const hypothesis& a, const match_tolerance& t) {
  return within_tolerance(c.x, a.x, t.x) && within_tolerance(c.y, a.y, t.y) &&
         within_tolerance(c.z, a.z, t.z) && heading_within(c.angle, a.angle, t.angle);
}

//! The matching's distance: dx² + dy² + dz² in double, each difference taken in double from
//! the floats.
inline double match_distance(const hypothesis& c, const hypothesis& a) {
  const double dx = static_cast<double>(c.x) - static_cast<double>(a.x);
  const double dy = static_cast<double>(c.y) - static_cast<double>(a.y);
  const double dz = static_cast<double>(c.z) - static_cast<double>(a.z);
  return (dx * dx + dy * dy) + dz * dz;
}

//! What a survivor matched when it matched nothing.
inline constexpr std::int64_t no_annotation = -1;

//! The counts and rates at one cand_thres.
struct metrics_row {
  float cand_thres = 0;  //!< a survivor score: the candidates are the survivors scoring at least it
  std::size_t candidates = 0, matched = 0, unmatched = 0, missed = 0;
  double precision = 0;  //!< matched / candidates
  double recall = 0;     //!< matched / annotations; NaN without annotations
  double f1 = 0;         //!< 2PR / (P + R), 0 when both are 0; NaN without annotations
};

//! The whole verdict of one run.
struct verdict {
  std::vector<std::int64_t> annotation;  //!< per survivor, the annotation it took, or no_annotation
  std::vector<metrics_row> rows;         //!< one per distinct survivor score, highest first
  std::size_t annotations = 0;           //!< how many annotations there are
  double average_precision = 0;  //!< all-point interpolated over rows; NaN without annotations
  std::size_t best = 0;          //!< the row of the best F1, or rows.size() when there is none
};

//! Matches the survivors with the annotations and fills the verdict.
//! Each survivor in turn takes the nearest annotation (match_distance; ties go to the one that
//! comes first) not yet taken and within reach (within_reach); if none is, it is unmatched. The
//! rows give, at each distinct survivor score s from the highest down, the counts of the
//! candidates at cand_thres s (the survivors scoring at least s); an annotation none of them
//! took is missed there. The average precision is Σ_k (R_k − R_{k−1}) · max_{j ≥ k} P_j over
//! the rows, with R_0 = 0 (0 when there are annotations but no rows); the best F1's row is the
//! first with the largest F1 (so its ties go to the higher cand_thres).
//! \param survivors  as survivors() gives them: scores descending, none NaN.
//! \param annotations  x, y, z and angle are used, score ignored; any values.
//! \param tolerance  any values: one below 0 or NaN lets nothing within reach.
//! \param result  replaced.
//! \pre fewer than 2^32 annotations.
//! \throw std::bad_alloc
void evaluate(const std::vector<hypothesis>& survivors, const std::vector<hypothesis>& annotations,
              const match_tolerance& tolerance, verdict& result);

//! The rows, the average precision and the best F1, as evaluate fills them once the
//! survivors are matched: from v.annotation (one entry per survivor) and v.annotations, for
//! callers that have the matching already (the report pools the survivors of many scenes).
//! \param survivors  scores descending; only the scores are read.
//! \param v  its rows, best and average_precision replaced.
void fill_metrics(const std::vector<hypothesis>& survivors, verdict& v);

//! The matching alone, as evaluate makes it, through the annotation grid.
//! \param taken  assigned one entry per survivor: its annotation's index, or no_annotation.
//! \throw std::bad_alloc
void match_survivors(const std::vector<hypothesis>& survivors,
                     const std::vector<hypothesis>& annotations, const match_tolerance& tolerance,
                     std::vector<std::int64_t>& taken);

//! How many survivors lead with scores at least cand_thres: the candidates at cand_thres.
std::size_t candidates_at(const std::vector<hypothesis>& survivors, float cand_thres);

//! The annotations no candidate among the first `candidates` survivors took, in file order.
//! \param missed  assigned their indices.
//! \pre candidates ≤ v.annotation.size().
void missed_annotations(const verdict& v, std::size_t candidates, std::vector<std::size_t>& missed);

//! The colours of view 4: a matched candidate, an unmatched one, a missed annotation.
inline constexpr unsigned char matched_colour[3] = {0, 158, 115};
inline constexpr unsigned char unmatched_colour[3] = {213, 94, 0};
inline constexpr unsigned char missed_colour[3] = {86, 180, 233};

//! View 4, the verdict at cand_thres: appends to the display object (the gray scene, as
//! reset_display_object leaves it) a copy of the human posed at every candidate, coloured
//! matched_colour or unmatched_colour, then one posed at every missed annotation in
//! missed_colour, in file order (place_figures).
//! \param survivors, annotations, v  as evaluate took and filled them.
//! \param human_vertices, human_primitives, working_copy, vertices, primitives, colors  as
//!   place_figures takes them.
//! \throw as place_figures, with "view 4" in its messages.
void place_verdict(const std::vector<hypothesis>& survivors,
                   const std::vector<hypothesis>& annotations, const verdict& v, float cand_thres,
                   cimg_library::CImg<float>& human_vertices,
                   cimg_library::CImgList<unsigned int>& human_primitives,
                   cimg_library::CImg<float>& working_copy, cimg_library::CImg<float>& vertices,
                   cimg_library::CImgList<unsigned int>& primitives,
                   cimg_library::CImgList<unsigned char>& colors);
