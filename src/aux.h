#pragma once
// Triangle-box overlap test.

namespace AUX {

//! 1 when the triangle and the axis-aligned box overlap (touching counts), else 0.
//! \param boxcenter 3 floats.  \param boxhalfsize 3 floats, half the edge lengths.
//! \param triverts 3 rows (vertex 0, 1, 2) of x, y, z.
int triBoxOverlap(float* boxcenter, float* boxhalfsize, float (*triverts)[3]);

//! 1 when the plane through vert with the given normal meets the box [-maxbox, maxbox].
int planeBoxOverlap(float* normal, float* vert, float* maxbox);

}  // namespace AUX
