#pragma once
// The verdict as evaluate fills it and the metrics writer takes it: it stands below both, as
// the hypothesis record stands below the readers and the writers.

#include <cstddef>
#include <cstdint>
#include <vector>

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
