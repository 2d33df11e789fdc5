#pragma once
// The dataset's numbers: the pooled precision-recall curves over every scene's survivors, and
// one row per scene at cand_thres, as scenes.csv and the index's table hold them.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "report/scene_work.h"
#include "report/scoring.h"
#include "verdict.h"

//! A pooled curve: every survivor of the scenes that ran with annotations and this model,
//! each matched within its own scene, in descending score, one row per distinct score.
//! Since each scene's candidates at any cand_thres are a prefix of its survivors, the row at
//! a score is exactly what a run at that cand_thres would count.
struct pooled_curve {
  bool present = false;  //!< some scene ran this model with annotations
  verdict v;             //!< its rows, the annotations summed over those scenes, the average
                         //!< precision (NaN without annotations)
};

//! Scores from the highest; a zero before a negative zero, so that equal scores always group
//! the same way, and show the same text, whatever order the scenes came in.
bool score_before(float a, float b);

//! Sorts scores into the sequence std::sort with score_before gives: on integer keys in
//! score_before's order when no score is NaN (a NaN is unordered, and keeps score_before's
//! own sort).
void sort_scores(std::vector<float>& scores);

//! Pools model A (b false) or B of results.
void pool_curve(const std::vector<scene_result>& results, bool b, pooled_curve& curve);

//! A model's numbers in one scene at cand_thres; the ratios are NaN where undefined.
struct model_row {
  bool present = false;  //!< the scene ran this model
  bool scored = false;   //!< with annotations
  std::size_t candidates = 0, matched = 0, missed = 0;
  double precision = 0, recall = 0, average_precision = 0;
};

//! The candidates of model at cand_thres: its leading survivors while scores reach it.
std::size_t candidates_at(const model_result& model, float cand_thres);

//! A model's numbers in result at cand_thres.
model_row scene_model_row(const scene_result& result, const model_result& model, float cand_thres);

//! The header cells of the table and of scenes.csv, B's with b; scenes.csv adds "error".
std::vector<std::string> table_header(bool b);

//! The cells of a scene's row as scenes.csv writes them: counts, exact doubles, empty where
//! undefined or for a scene that failed.
std::vector<std::string> table_cells(const scene_result& result, float cand_thres, bool b);

//! table_cells of every result, in order: computed once for scenes.csv and the index.
std::vector<std::vector<std::string>> table_rows(const std::vector<scene_result>& results,
                                                 float cand_thres, bool b);

//! scenes.csv: the header, then one line per result in order, the error last (quoted when
//! it holds a comma, a quote or a line end).
//! \param rows  table_rows(results, cand_thres, b).
void write_scenes_csv(const std::vector<scene_result>& results,
                      const std::vector<std::vector<std::string>>& rows, bool b, std::ostream& out);
