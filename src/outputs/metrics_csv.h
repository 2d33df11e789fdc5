#pragma once
// The verdict as text: the metrics table and the console line.

#include <ostream>
#include <string>

#include "io/float_text.h"
#include "verdict.h"

//! Writes the header line "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1",
//! then one line per row of v: cand_thres as float_text gives it, the counts in decimal, the
//! rates as double_text gives them; recall and f1 empty when there are no annotations. Lines
//! end in "\n".
//! \param out  left bad when a write fails.
void write_metrics_csv(const verdict& v, std::ostream& out);

//! write_metrics_csv into path, whole or not at all (write_file), or onto standard output
//! (write_standard_output) when path is "-".
//! \throw std::runtime_error as write_file and write_standard_output.
void save_metrics(const std::string& path, const verdict& v);

//! save_metrics, followed by the "Wrote" line on console when path is a file.
//! \throw std::runtime_error as save_metrics.
void write_metrics_table(const verdict& v, const std::string& path, std::ostream& console);

//! value with 4 decimals, as printf's "%.4f" writes it: the verdict's rates wherever they are
//! shown.
std::string fixed4(double value);

//! The console line of the verdict, without a line end: "Average precision A over N
//! annotations; best F1 F at cand_thres C (precision P, recall R)", A, F, P and R with 4
//! decimals and C as float_text gives it; "Average precision undefined (no annotations)"; or,
//! with annotations but no candidate at all, "Average precision 0.0000 over N annotations; no
//! candidates".
std::string verdict_line(const verdict& v);
