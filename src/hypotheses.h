#pragma once
// Scored hypotheses: the response file, the hypothesis list and the thresholds.

#include <cstddef>
#include <istream>
#include <vector>

#include "bytes/hypothesis.h"
#include "input_checks.h"

//! Reads the response file at path into list and returns the maximum score (never below 0).
//! Prints "Read PATH" on standard output, or "Cannot read PATH" on standard error
//! when the file cannot be opened, in which case list stays empty and 0 is returned.
//! \param flaw  when set, receives the first place where the file is not what it seems (see
//!   response_flaw), and what the reading made of it; the reading then goes on after the
//!   records to the end of the file, or to the first word that follows them.
//! \pre list is empty.
//! \throw cimg_library::CImgIOException "Cannot read response file 'PATH', WHY." when a read
//!   fails or the file changes while it is read.
float read_hypotheses(const char* path, std::vector<hypothesis>& list,
                      response_flaw* flaw = nullptr);

//! The parsing half of read_hypotheses: a record count, then records x y z angle score.
//! Reading stops at the first number that cannot be read; the entries the count promises
//! beyond that point are all zero. Since any number of all-zero entries behaves like one
//! in every later step, at most one such entry is stored.
//! \param flaw  as read_hypotheses takes it.
//! \pre list is empty.
float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list,
                       response_flaw* flaw = nullptr);

//! parse_hypotheses on a text held in memory (size bytes at text, no terminator needed), as
//! read_hypotheses reads a regular file.
//! \pre list is empty.
float parse_hypotheses(const char* text, std::size_t size, std::vector<hypothesis>& list,
                       response_flaw* flaw = nullptr);

//! The largest score above 0 in the list, else 0: what read_hypotheses returns for it.
float highest_score(const std::vector<hypothesis>& list);

//! Sorts by descending score (unstable: equal scores come out in no particular order).
void sort_hypotheses(std::vector<hypothesis>& list);

//! Prints the first and last score of the sorted list, "HIGH LOW", on standard output.
//! Prints nothing for an empty list.
void print_score_range(const std::vector<hypothesis>& list);

//! A threshold argument as the command line gives it: strtod of the text, narrowed to float.
//! Text with no leading number gives 0.
float parse_threshold(const char* text);

//! max_thres given as exactly -1 means "the larger of min_thres and the maximum score".
float resolve_max_thres(float min_thres, float max_thres, float max_score);
