#pragma once
// The verdict's metrics as ombrelo-render --metrics writes them.

#include <ostream>
#include <string>

#include "verdict.h"

//! Writes the metrics (write_metrics_csv) to path, whole (write_file), followed by its "Wrote"
//! line on console; "-" is standard output (write_standard_output), with no line.
//! \throw std::runtime_error as write_file and write_standard_output.
void write_metrics_table(const verdict& v, const std::string& path, std::ostream& console);
