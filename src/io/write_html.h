#pragma once
// The page: one self-contained HTML file that shows the three views in a browser, with the
// thresholds live. The scene, the human, one weight per vertex and the suppression's survivors
// are stored once, compressed; the page's script derives every view and threshold from them.

#include <CImg.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "bytes/hypothesis.h"

//! Writes the page: markup, styles, three.js and the page's script inline, and the data
//! zlib-compressed in base64 (no data: URL), so that it opens from disk with no network.
//! \param scene_vertices  3 × N, the scene as view 1 shows it.
//! \param scene_primitives, scene_colors  its primitives and one RGB colour each (view 1's);
//!   a primitive beyond the colours is stored black.
//! \param human_vertices  3 × H, the centred human.  \param human_primitives  its primitives.
//! \param weights  N values: max_weights of the scene and the sorted hypotheses.
//! \param survivors  the survivors (survivors()) of the sorted hypotheses, in order.
//! \param thresholds  min_thres, max_thres as the command line gives it (-1: the larger of
//!   min_thres and max_score), cand_thres.
//! \param max_score  the highest score read, never below 0.
//! \param arguments  the six positional arguments, shown in the command line the page offers.
//! \pre weights holds N values; every list below 2^32 entries.
//! \throw std::invalid_argument when the data cannot be compressed (zlib's limits).
//! \throw std::bad_alloc
void write_html(const cimg_library::CImg<float>& scene_vertices,
                const cimg_library::CImgList<unsigned int>& scene_primitives,
                const cimg_library::CImgList<unsigned char>& scene_colors,
                const cimg_library::CImg<float>& human_vertices,
                const cimg_library::CImgList<unsigned int>& human_primitives,
                const cimg_library::CImg<float>& weights, const std::vector<hypothesis>& survivors,
                const std::array<float, 3>& thresholds, float max_score,
                const std::vector<std::string>& arguments, std::ostream& out);
