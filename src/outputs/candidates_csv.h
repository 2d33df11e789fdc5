#pragma once
// View 3's candidates as a CSV table whose numbers read back to the same floats (float_text).

#include <ostream>
#include <string>
#include <vector>

#include "bytes/hypothesis.h"

//! Writes the header line "x,y,z,angle,score", then one line per hypothesis in list order,
//! each number as float_text gives it; lines end in "\n".
//! \param out  left bad when a write fails.
void write_candidates_csv(const std::vector<hypothesis>& list, std::ostream& out);

//! Writes the table to path, whole (write_file), followed by its "Wrote" line on console; "-"
//! is standard output (write_standard_output), with no line.
//! \throw std::runtime_error as write_file and write_standard_output.
void write_candidates_table(const std::vector<hypothesis>& list, const std::string& path,
                            std::ostream& console);
