#pragma once
// What the report needs to score a model against annotations: the annotations file, the
// greedy matching in the survivors' order, the precision-recall rows and their average
// precision, and the metrics table. Kept to the report's room, behind these few functions,
// so that the command line's own scoring can take their place without touching the report.

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "hypotheses.h"

//! One true placement of the human.
struct annotation {
  float x = 0, y = 0, z = 0, angle = 0;
};

//! Reads an annotations file: a CSV table whose header names (at least) x, y, z and angle, or
//! a response file's layout (a count, then x y z angle score records), told by the first
//! character that is not white space (a digit, sign or point: the response layout).
//! \throw std::runtime_error "Invalid annotations file 'PATH', line N: WHAT", or
//!   "Cannot read 'PATH': REASON".
void read_annotations(const std::string& path, std::vector<annotation>& out);

//! Matches the survivors in their order: each takes the nearest annotation not yet taken
//! within reach (|dx| ≤ tx, |dy| ≤ ty, |dz| ≤ tz as the suppression compares them, the
//! heading difference wrapped to [0, π] at most π/4), nearest by dx² + dy² + dz² in double,
//! ties to the annotation first in the file.
//! \param tenths  the human's extents divided by 10 (the tolerances are half the extents).
//! \param matched  receives one flag per survivor.
void match_survivors(const std::vector<hypothesis>& survivors,
                     const std::vector<annotation>& annotations, const std::array<int, 3>& tenths,
                     std::vector<unsigned char>& matched);

//! One row of the precision-recall curve: the candidates at cand_thres and how many matched.
struct metrics_row {
  float cand_thres = 0;
  std::size_t candidates = 0;
  std::size_t matched = 0;
};

//! The curve of survivors given as scores in descending order with their matched flags: one
//! row per distinct score, highest first.
void metrics_rows(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                  std::vector<metrics_row>& rows);

//! All-point interpolated average precision over the rows: Σ (R_k − R_{k−1}) · max_{j ≥ k} P_j
//! with R_0 = 0; NaN when there are no annotations.
double average_precision(const std::vector<metrics_row>& rows, std::size_t annotations);

//! The metrics table: "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1",
//! then one line per row; cand_thres as float_text, ratios as double_text; recall and f1
//! empty when there are no annotations.
void write_metrics_csv(const std::vector<metrics_row>& rows, std::size_t annotations,
                       std::ostream& out);

//! The shortest decimal text that reads back as value.
std::string double_text(double value);

//! A ratio with 4 decimals, rounded as printf rounds it ("0.0312" for 1/32).
std::string four_decimals(double value);
