#pragma once
// The page: one self-contained HTML file that shows the three views in a browser, with the
// thresholds live. The scene, the human, one weight per vertex and the suppression's survivors
// are stored once, compressed; the page's script derives every view and threshold from them.

#include <CImg.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bytes/hypothesis.h"

//! What the page's verdict tab needs to be exact at every cand_thres: the matching is
//! prefix-closed, so each survivor's annotation from one pass gives every cand_thres's verdict.
struct html_verdict {
  const std::vector<hypothesis>* annotations = nullptr;  //!< x, y, z and angle are stored
  const std::vector<std::int64_t>* taken = nullptr;      //!< per survivor, its annotation or -1
  std::array<double, 4> tolerance{};  //!< the match tolerance: x, y, z, angle (infinite: any)
  double average_precision = 0;       //!< NaN without annotations
};

//! What the page's compare tab needs of a second model: its heat values, laid out in the scene's
//! slots as the first model's are, and its highest score (for max_thres's auto value).
struct html_compare {
  const std::vector<float>* heat = nullptr;  //!< one value a scene primitive, as `heat`
  float max_score = 0;                       //!< the highest score read, never below 0
};

//! Writes the page: markup, styles, three.js and the page's script inline, and the data
//! zlib-compressed in base64 (no data: URL), so that it opens from disk with no network.
//! \param scene_vertices  3 × N, the scene as view 1 shows it.
//! \param scene_primitives, scene_colors  its primitives and one RGB colour each (view 1's);
//!   a primitive beyond the colours is stored black.
//! \param human_vertices  3 × H, the centred human.  \param human_primitives  its primitives.
//! \param heat  one value a scene primitive: its primitive_weight of max_weights.
//! \param survivors  the survivors (survivors()) of the sorted hypotheses, in order.
//! \param thresholds  min_thres, max_thres as the command line gives it (-1: the larger of
//!   min_thres and max_score), cand_thres.
//! \param max_score  the highest score read, never below 0.
//! \param heat_radius  the radius the weights were made with, scene units (shown on the page).
//! \param arguments  the six positional arguments, shown in the command line the page offers.
//! \param verdict  the verdict tab's data, or nullptr for a page without it (its data then as
//!   it was before the tab existed). Each survivor's row gains its annotation as the last field
//!   (empty when unmatched), as the candidates table writes it with annotations.
//! \param compare  a second model's heat for the compare tab, or nullptr for a page without it
//!   (its bytes then as they were before the tab existed).
//! \pre heat holds one value a scene primitive; every list below 2^32 entries, and the scene's
//!   faces, segments, points and vertices together too; with a verdict, fewer than 2^32 - 1
//!   annotations and one taken entry per survivor.
//! \throw std::invalid_argument when the data cannot be compressed (zlib's limits).
//! \throw std::bad_alloc
void write_html(const cimg_library::CImg<float>& scene_vertices,
                const cimg_library::CImgList<unsigned int>& scene_primitives,
                const cimg_library::CImgList<unsigned char>& scene_colors,
                const cimg_library::CImg<float>& human_vertices,
                const cimg_library::CImgList<unsigned int>& human_primitives,
                const std::vector<float>& heat, const std::vector<hypothesis>& survivors,
                const std::array<float, 3>& thresholds, float max_score, float heat_radius,
                const std::vector<std::string>& arguments, std::ostream& out,
                const html_verdict* verdict = nullptr, const html_compare* compare = nullptr);
