#pragma once
// The verdict of survivors known by their scores and matched flags alone: what the report has
// of each scene once the scene's files are closed, and of the dataset as a whole.

#include <cstddef>
#include <vector>

#include "verdict.h"

//! Fills v as evaluate fills it for survivors with these scores whose matching gave these
//! flags (fill_metrics): one row per distinct score, highest first, so that one scene's
//! verdict here equals evaluate's bit for bit. v.annotation holds 0 for a matched survivor
//! (the annotation's index is not kept) and no_annotation for the others.
//! \param scores  descending.  \param matched  one flag per score.
void fill_verdict(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                  std::size_t annotations, verdict& v);
