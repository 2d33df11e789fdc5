#pragma once
// View 3's candidates as a CSV table whose numbers read back to the same floats (float_text);
// in a run with annotations, with the annotation each one matched.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bytes/hypothesis.h"

//! Writes the header line "x,y,z,angle,score", then one line per hypothesis in list order,
//! each number as float_text gives it; lines end in "\n". With annotation, the header ends in
//! ",annotation" and each line in "," and the 0-based index of the annotation it matched, in
//! decimal, or nothing when it matched none (no_annotation, below 0).
//! \param annotation  nullptr, or one entry per hypothesis of list at least (the verdict's
//!   per survivor: the candidates lead the survivors).
//! \param out  left bad when a write fails.
void write_candidates_csv(const std::vector<hypothesis>& list, std::ostream& out,
                          const std::vector<std::int64_t>* annotation = nullptr);

//! Writes the table to path, whole (write_file), followed by its "Wrote" line on console; "-"
//! is standard output (write_standard_output), with no line.
//! \param annotation  as write_candidates_csv takes it.
//! \throw std::runtime_error as write_file and write_standard_output.
void write_candidates_table(const std::vector<hypothesis>& list, const std::string& path,
                            std::ostream& console,
                            const std::vector<std::int64_t>* annotation = nullptr);
