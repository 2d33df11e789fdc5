#pragma once
// The straightforward forms of the response reader, the heat map and the candidate selection,
// kept as the oracle that the fast forms in src/ are checked and timed against.

#include <CImg.h>

#include <array>
#include <istream>
#include <vector>

#include "hypotheses.h"

namespace reference {

//! One formatted stream read per number; same contract as ::parse_hypotheses.
float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list);

//! Opens the file as a stream and parses it; same contract as ::read_hypotheses.
float read_hypotheses(const char* path, std::vector<hypothesis>& list);

//! One pass over every vertex; same contract as ::weight_vertices.
void weight_vertices(float x, float y, float z, float score, cimg_library::CImg<float>& vertices,
                     cimg_library::CImg<float>& weights);

//! One weight_vertices pass per qualifying hypothesis; same contract as ::paint_heat_map.
void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors);

//! Erases suppressed entries one by one and appends one posed copy per candidate with
//! append_object3d; same contract as ::select_candidates.
void select_candidates(std::vector<hypothesis>& list, cimg_library::CImg<float>& human_vertices,
                       cimg_library::CImgList<unsigned int>& human_primitives,
                       cimg_library::CImg<float>& working_copy, float min_thres, float max_thres,
                       float cand_thres, const std::array<int, 3>& tenths,
                       cimg_library::CImg<float>& vertices,
                       cimg_library::CImgList<unsigned int>& primitives,
                       cimg_library::CImgList<unsigned char>& colors);

}  // namespace reference
