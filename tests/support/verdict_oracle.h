#pragma once
// The straightforward form of the verdict, the oracle of the matching's tests, fuzz target and
// benchmark: every candidate against every annotation, each cand_thres matched on its own, the
// average precision as its sum is written.

#include <cstdint>
#include <vector>

#include "hypotheses.h"
#include "verdict.h"

namespace reference {

//! The rules of within reach spelt out: |dx|, |dy|, |dz| in float widened to double at most the
//! tolerance, and the heading's difference in double reduced modulo 2π (or no heading test
//! for any_heading).
bool within_reach(const hypothesis& c, const hypothesis& a, const match_tolerance& t);

//! Greedy matching of the first `count` survivors, each against every annotation.
//! \param taken  assigned count entries.
void match(const std::vector<hypothesis>& survivors, std::size_t count,
           const std::vector<hypothesis>& annotations, const match_tolerance& t,
           std::vector<std::int64_t>& taken);

//! Same contract as ::evaluate; each row's counts come from matching its own candidates anew.
void evaluate(const std::vector<hypothesis>& survivors, const std::vector<hypothesis>& annotations,
              const match_tolerance& t, verdict& result);

}  // namespace reference
