#pragma once
// The colour scale every coloured score goes through: the heat map, the candidates' copies,
// the markers and the legend. The page's script computes the same scale (colorMap in
// io/html/numbers.js); a new scale is a function here, its twin there and an option to choose it.

#include <CImg.h>

//! The colour below the scale and at its lower end: dark blue.
inline constexpr unsigned char scale_bottom[3] = {0, 0, 144};
//! The colour from the upper end on, and for NaN: red.
inline constexpr unsigned char scale_top[3] = {255, 0, 0};

//! Colours value on the blue-cyan-yellow-red scale between min and max (score units). The
//! range is cut into four equal bands: blue rises from scale_bottom's 144 to 255, then green
//! rises (cyan), then red rises as blue falls (yellow), then green falls (red). Below min the
//! colour is scale_bottom, from max on (and for NaN) scale_top; with max at or below min every
//! value from min on takes scale_top.
//! \param color  at least 3 values; the first three become red, green, blue, whatever they held.
void colorMap(cimg_library::CImg<unsigned char>& color, float value, float min, float max);
