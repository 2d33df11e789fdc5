#pragma once
// The straightforward forms of the response reader and the heat map, kept as the oracle that
// the fast forms in src/ are checked and timed against. Where the product keeps a
// straightforward form as an interface of its own (weight_vertices,
// select_candidates_one_by_one), the tests take that one instead of a copy.

#include <CImg.h>

#include <istream>
#include <vector>

#include "hypotheses.h"

namespace reference {

//! One formatted stream read per number; same contract as ::parse_hypotheses.
float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list);

//! Opens the file as a stream and parses it; same contract as ::read_hypotheses.
float read_hypotheses(const char* path, std::vector<hypothesis>& list);

//! One weight_vertices pass per qualifying hypothesis; same contract as ::paint_heat_map.
void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors,
                    float radius = default_heat_radius);

}  // namespace reference
