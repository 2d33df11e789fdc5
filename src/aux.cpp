#include "aux.h"

#include <cmath>

// T. Akenine-Möller, "Fast 3D Triangle-Box Overlap Testing", Journal of Graphics Tools 6(1),
// 29-33, 2001. The axes, the arithmetic and the comparisons follow the published test so that
// results match it bit for bit in single precision: each edge axis is taken as the published
// code writes it (the negative of unit axis × edge, which separates the same way), projects only
// the two vertices whose projections differ in exact arithmetic (the third coincides with one of
// them), leaves the zero component out of its radius, and every rejection is strict so that
// contact counts as overlap.

namespace AUX {

namespace {

constexpr int X = 0, Y = 1, Z = 2;

// The triangle's interval on an axis, from two projections, against the box's [-rad, rad].
// The operand order fixes which projection is taken as the minimum when one is NaN.
inline bool separates(float p, float q, float rad) {
  const float lo = p < q ? p : q;
  const float hi = p < q ? q : p;
  return lo > rad || hi < -rad;
}

// Axis x × e, with a = e_z, b = e_y and fa, fb their absolute values; vertices i and j.
inline bool axis_x(float a, float b, float fa, float fb, const float* vi, const float* vj,
                   const float* h) {
  return separates(a * vi[Y] - b * vi[Z], a * vj[Y] - b * vj[Z], fa * h[Y] + fb * h[Z]);
}

// Axis y × e, with a = e_z, b = e_x.
inline bool axis_y(float a, float b, float fa, float fb, const float* vi, const float* vj,
                   const float* h) {
  return separates(-a * vi[X] + b * vi[Z], -a * vj[X] + b * vj[Z], fa * h[X] + fb * h[Z]);
}

// Axis z × e, with a = e_y, b = e_x. For vertices 1 and 2 the published test puts v2 first.
inline bool axis_z(float a, float b, float fa, float fb, const float* vi, const float* vj,
                   const float* h) {
  return separates(a * vi[X] - b * vi[Y], a * vj[X] - b * vj[Y], fa * h[X] + fb * h[Y]);
}

// A box axis: the three coordinates against [-h, h].
inline bool axis_box(float c0, float c1, float c2, float h) {
  float lo = c0, hi = c0;
  if (c1 < lo) lo = c1;
  if (c1 > hi) hi = c1;
  if (c2 < lo) lo = c2;
  if (c2 > hi) hi = c2;
  return lo > h || hi < -h;
}

}  // namespace

int planeBoxOverlap(float* normal, float* vert, float* maxbox) {
  float vmin[3], vmax[3];
  for (int q = X; q <= Z; ++q) {
    const float v = vert[q];
    if (normal[q] > 0.0f) {
      vmin[q] = -maxbox[q] - v;
      vmax[q] = maxbox[q] - v;
    } else {
      vmin[q] = maxbox[q] - v;
      vmax[q] = -maxbox[q] - v;
    }
  }
  if (normal[X] * vmin[X] + normal[Y] * vmin[Y] + normal[Z] * vmin[Z] > 0.0f) return 0;
  if (normal[X] * vmax[X] + normal[Y] * vmax[Y] + normal[Z] * vmax[Z] >= 0.0f) return 1;
  return 0;
}

int triBoxOverlap(float* boxcenter, float* boxhalfsize, float (*triverts)[3]) {
  const float* const h = boxhalfsize;
  float v0[3], v1[3], v2[3], e0[3], e1[3], e2[3];
  for (int q = X; q <= Z; ++q) {
    v0[q] = triverts[0][q] - boxcenter[q];
    v1[q] = triverts[1][q] - boxcenter[q];
    v2[q] = triverts[2][q] - boxcenter[q];
  }
  for (int q = X; q <= Z; ++q) {
    e0[q] = v1[q] - v0[q];
    e1[q] = v2[q] - v1[q];
    e2[q] = v0[q] - v2[q];
  }

  float fex = std::fabs(e0[X]), fey = std::fabs(e0[Y]), fez = std::fabs(e0[Z]);
  if (axis_x(e0[Z], e0[Y], fez, fey, v0, v2, h)) return 0;
  if (axis_y(e0[Z], e0[X], fez, fex, v0, v2, h)) return 0;
  if (axis_z(e0[Y], e0[X], fey, fex, v2, v1, h)) return 0;

  fex = std::fabs(e1[X]);
  fey = std::fabs(e1[Y]);
  fez = std::fabs(e1[Z]);
  if (axis_x(e1[Z], e1[Y], fez, fey, v0, v2, h)) return 0;
  if (axis_y(e1[Z], e1[X], fez, fex, v0, v2, h)) return 0;
  if (axis_z(e1[Y], e1[X], fey, fex, v0, v1, h)) return 0;

  fex = std::fabs(e2[X]);
  fey = std::fabs(e2[Y]);
  fez = std::fabs(e2[Z]);
  if (axis_x(e2[Z], e2[Y], fez, fey, v0, v1, h)) return 0;
  if (axis_y(e2[Z], e2[X], fez, fex, v0, v1, h)) return 0;
  if (axis_z(e2[Y], e2[X], fey, fex, v2, v1, h)) return 0;

  if (axis_box(v0[X], v1[X], v2[X], h[X])) return 0;
  if (axis_box(v0[Y], v1[Y], v2[Y], h[Y])) return 0;
  if (axis_box(v0[Z], v1[Z], v2[Z], h[Z])) return 0;

  float normal[3] = {e0[Y] * e1[Z] - e0[Z] * e1[Y], e0[Z] * e1[X] - e0[X] * e1[Z],
                     e0[X] * e1[Y] - e0[Y] * e1[X]};
  return planeBoxOverlap(normal, v0, boxhalfsize);
}

}  // namespace AUX
