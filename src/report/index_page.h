#pragma once
// The report's index: one offline page with the scenes' table, the pooled precision-recall
// curves and one cand_thres slider that moves the curves' points and every row's counts.

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "report/report_tables.h"
#include "report/scene_work.h"

//! Writes index.html: markup, styles and script inline, the table's rows at cand_thres as
//! scenes.csv holds them (ratios with 4 decimals), and what the slider needs (every distinct
//! survivor score and cand_thres, each scene's survivors as positions among them, matched
//! flags, the pooled curves' rows) as JSON. Same results, same bytes.
//! \param thresholds  min_thres, max_thres as given, cand_thres.
//! \param rows  table_rows(results, thresholds[2], b).
//! \param b  the table and the curves have model B's columns.
void write_index(const std::vector<scene_result>& results,
                 const std::vector<std::vector<std::string>>& rows,
                 const std::array<float, 3>& thresholds, const pooled_curve& a,
                 const pooled_curve& curve_b, bool b, std::ostream& out);
