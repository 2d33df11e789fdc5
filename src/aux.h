#pragma once
// Triangle-box overlap test: a library function for callers of the library; no binary calls it.

namespace AUX {

//! 1 when the triangle and the axis-aligned box overlap (touching counts), else 0.
//! Akenine-Möller's separating-axis test, in float, without tolerance: the nine cross products
//! of the coordinate axes with the edges, then the three box axes, then the triangle's plane.
//! A degenerate triangle (collinear or coincident vertices) has a zero normal, which every plane
//! meets, so the first twelve axes alone decide it. A NaN anywhere yields 0.
//! \param boxcenter  3 floats x, y, z.
//! \param boxhalfsize  3 floats, half the edge lengths along x, y, z; not negative.
//! \param triverts  3 rows (vertex 0, 1, 2) of x, y, z.
//! Allocates nothing and keeps nothing between calls; only reads its arguments.
int triBoxOverlap(float* boxcenter, float* boxhalfsize, float (*triverts)[3]);

//! 1 when the plane through vert with the given normal meets the box [-maxbox, maxbox], else 0.
//! \param normal  3 floats, any length; a zero normal always meets the box.
//! \param vert  3 floats, a point of the plane relative to the box centre.
//! \param maxbox  3 floats, the half-extents.
int planeBoxOverlap(float* normal, float* vert, float* maxbox);

}  // namespace AUX
