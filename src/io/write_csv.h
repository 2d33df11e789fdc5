#pragma once
// Hypotheses as a CSV table whose numbers read back to the same floats.

#include <ostream>
#include <string>
#include <vector>

#include "hypotheses.h"

//! The shortest decimal text that reads back as value both through strtof and through strtod
//! followed by narrowing to float (as Python, numpy and most CSV readers do); "nan", "inf" and
//! "-inf" for the values that are not finite.
std::string float_text(float value);

//! Writes the header line "x,y,z,angle,score", then one line per hypothesis in list order,
//! each number as float_text gives it; lines end in "\n".
//! \param out  left bad when a write fails.
void write_candidates_csv(const std::vector<hypothesis>& list, std::ostream& out);
