#pragma once
// The colour scale drawn onto a rendered picture (ombrelo-render --legend).

#include <CImg.h>

#include <array>

//! The rectangle (x0, y0, x1, y1, inclusive) that draw_legend paints on a width × height
//! image for those thresholds.
std::array<int, 4> legend_bounds(int width, int height, float min_thres, float max_thres);

//! Draws the colour scale at the right edge of image: a bar from min_thres (bottom) to
//! max_thres (top) in colorMap's colours, framed, with both values printed to its left.
//! \pre image has 3 channels.
void draw_legend(cimg_library::CImg<unsigned char>& image, float min_thres, float max_thres);
