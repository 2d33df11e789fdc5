#pragma once
// The legends drawn onto a rendered picture (ombrelo-render --legend): the colour scale on
// views 2 and 3, the names of the verdict's three colours on view 4.

#include <CImg.h>

#include <array>

//! The rectangle (x0, y0, x1, y1, inclusive) that draw_legend paints on a width × height
//! image for those thresholds.
std::array<int, 4> legend_bounds(int width, int height, float min_thres, float max_thres);

//! Draws the colour scale at the right edge of image: a bar from min_thres (bottom) to
//! max_thres (top) in colorMap's colours, framed, with both values printed to its left.
//! \pre image has 3 channels.
void draw_legend(cimg_library::CImg<unsigned char>& image, float min_thres, float max_thres);

//! The rectangle (x0, y0, x1, y1, inclusive) that draw_verdict_legend paints on a width ×
//! height image.
std::array<int, 4> verdict_legend_bounds(int width, int height);

//! Draws the key of view 4 at the right edge of image, from the top: a framed swatch of
//! matched_colour, unmatched_colour and missed_colour, each named to its left ("matched",
//! "unmatched", "missed").
//! \pre image has 3 channels.
void draw_verdict_legend(cimg_library::CImg<unsigned char>& image);
