#pragma once
// The page as ombrelo-render --html and the module write it: the run's inputs, not its views,
// since one weight per vertex and the suppression's survivors give every view at every
// threshold.

#include <CImg.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "bytes/hypothesis.h"
#include "verdict.h"

//! Computes the weights (max_weights) and the survivors (survivors) and writes the page
//! (write_html) to path, whole; "-" is standard output, with no "Wrote" line.
//! \param scene_vertices, scene_primitives, scene_colors  the scene as view 1 shows it.
//! \param human_vertices, human_primitives  the centred human.
//! \param sorted  the hypotheses sorted by descending score.
//! \param tenths  the human's tenths (human_tenths).
//! \param thresholds  min_thres, max_thres as given (-1 kept), cand_thres.
//! \param max_score  the highest score read, never below 0.
//! \param heat_radius  the heat map's radius, scene units (heat_radius_problem finds none).
//! \param arguments  the six positional arguments the page shows.
//! \param console  where the "Wrote" line goes; nullptr: nowhere.
//! \param annotations  the scene's annotations, for the verdict tab (the survivors matched by
//!   one evaluate); nullptr: a page without it.
//! \param tolerance  the match tolerance; nullptr: default_match_tolerance(tenths).
//! \param given_survivors  survivors(sorted, tenths) when the caller has them; nullptr: computed.
//! \param sorted_b  a second model's hypotheses sorted by descending score, for the compare
//!   tab (its weights made as the first model's); nullptr: a page without it.
//! \param max_score_b  the second model's highest score read, never below 0.
//! \param matched  evaluate's result for the survivors, annotations and tolerance given, when
//!   the caller has it; nullptr: evaluated here.
//! \throw std::runtime_error "Cannot write 'PATH': ..." when the page cannot be written, its
//!   data compressed included.
void write_page(const cimg_library::CImg<float>& scene_vertices,
                const cimg_library::CImgList<unsigned int>& scene_primitives,
                const cimg_library::CImgList<unsigned char>& scene_colors,
                const cimg_library::CImg<float>& human_vertices,
                const cimg_library::CImgList<unsigned int>& human_primitives,
                const std::vector<hypothesis>& sorted, const std::array<int, 3>& tenths,
                const std::array<float, 3>& thresholds, float max_score, float heat_radius,
                const std::vector<std::string>& arguments, const std::string& path,
                std::ostream* console, const std::vector<hypothesis>* annotations = nullptr,
                const match_tolerance* tolerance = nullptr,
                const std::vector<hypothesis>* given_survivors = nullptr,
                const std::vector<hypothesis>* sorted_b = nullptr, float max_score_b = 0,
                const verdict* matched = nullptr);
