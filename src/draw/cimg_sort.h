#pragma once
// CImg's quicksort by depth, as _draw_object3d orders its primitives, on several cores.

#include <cstddef>

//! Sorts v as CImg 3.2.1's CImg<float>::sort(permutations, increasing) sorts it, comparison
//! for comparison and swap for swap, so that equal values end where CImg puts them; p follows
//! every swap. The two halves of a partition never overlap, so from 65536 values on they are
//! sorted on different threads with the same result.
//! \param v  n floats, sorted in place.  \param p  n indices, moved with the values: 0 to
//!   n - 1 on entry give CImg's permutations.
void sort_like_cimg(float* v, unsigned int* p, std::size_t n, bool increasing);
