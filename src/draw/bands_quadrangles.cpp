// Four corners: _draw_object3d's case 4.

#include "draw/bands.h"

using cimg_library::CImg;

namespace renderer_detail {

// Splits the quadrangle according to the mode. Modes 2 and 3 have one colour or brightness for the
// whole face and need two triangles, while modes 4 and 5 have light per corner and use four
// triangles around the centre. A mode above 5 matches no case and draws nothing.
void draw_quadrangle(const record& rec, const unsigned char* color, const int* lx, const int* ly,
                     unsigned int render_type, const CImg<float>& light_texture, int r0,
                     CImg<unsigned char>& img, CImg<float>& zbuffer) {
  const int* const X = rec.xy;
  // Kept unshifted for the sake of yc. With rows that sum to 10 and r0 = 5, 10 / 4 - 5 is -3, but
  // averaging the shifted rows gives -10 / 4 = -2, so the centre would differ from band to band.
  const int* const oy = X + 4;  // the image's own rows
  const float* const z = rec.z;
  const float* const lp = rec.light;
  const float opacity = 1;
  const bool with_zbuffer = !zbuffer.is_empty();
  // The centre from the image's own rows, then moved: integer division does not commute
  // with the shift.
  const int x0 = X[0], x1 = X[1], x2 = X[2], x3 = X[3], xc = (x0 + x1 + x2 + x3) / 4,
            yc = (oy[0] + oy[1] + oy[2] + oy[3]) / 4 - r0, y0 = oy[0] - r0, y1 = oy[1] - r0,
            y2 = oy[2] - r0, y3 = oy[3] - r0;
  const float z0 = z[0], z1 = z[1], z2 = z[2], z3 = z[3], zc = (z0 + z1 + z2 + z3) / 4;
  switch (render_type) {
    case 0:
      // The corners are plotted without a depth test, whether or not there is a z-buffer.
      img.draw_point(x0, y0, color, opacity)
          .draw_point(x1, y1, color, opacity)
          .draw_point(x2, y2, color, opacity)
          .draw_point(x3, y3, color, opacity);
      break;
    case 1:
      // The edges run round the outline and close from corner 3 to corner 0. With a z-buffer each
      // edge is judged alone, so a corner at depth 0 or less removes just the two edges that meet
      // there.
      if (with_zbuffer) {
        draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, color);
        draw_line(img, zbuffer, x1, y1, z1, x2, y2, z2, color);
        draw_line(img, zbuffer, x2, y2, z2, x3, y3, z3, color);
        draw_line(img, zbuffer, x3, y3, z3, x0, y0, z0, color);
      } else {
        draw_line(img, x0, y0, x1, y1, color);
        draw_line(img, x1, y1, x2, y2, color);
        draw_line(img, x2, y2, x3, y3, color);
        draw_line(img, x3, y3, x0, y0, color);
      }
      break;
    case 2:
      // Both triangles share the diagonal from corner 0 to corner 2, so a quadrangle that is not
      // flat folds along it.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, opacity)
            .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, color, opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, x2, y2, color, opacity)
            .draw_triangle(x0, y0, x2, y2, x3, y3, color, opacity);
      break;
    case 3:
      // lp[0] lights both halves; the other slots are not read. Brightness comes after opacity
      // here but before it in mode 4, and as both are floats the compiler would not notice a swap.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, opacity, lp[0])
            .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, color, opacity, lp[0]);
      else
        img._draw_triangle(x0, y0, x1, y1, x2, y2, color, opacity, lp[0])
            ._draw_triangle(x0, y0, x2, y2, x3, y3, color, opacity, lp[0]);
      break;
    case 4: {
      // CImg's own average counts the third corner twice.
      const float lpc = (lp[0] + lp[1] + lp[2] + lp[2]) / 4;
      // Each triangle takes two neighbouring corners and the centre. All four pass the same xc,
      // yc, zc and lpc, so position, depth and light agree where they meet. Corner light 0.2, 0.4,
      // 0.6 and 0.8 gives lpc = 1.8 / 4 = 0.45, and lp[3] acts only at its own corner.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, color, lp[0], lp[1], lpc,
                          opacity)
            .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, color, lp[1], lp[2], lpc,
                           opacity)
            .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, color, lp[2], lp[3], lpc,
                           opacity)
            .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, color, lp[3], lp[0], lpc,
                           opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, xc, yc, color, lp[0], lp[1], lpc, opacity)
            .draw_triangle(x1, y1, x2, y2, xc, yc, color, lp[1], lp[2], lpc, opacity)
            .draw_triangle(x2, y2, x3, y3, xc, yc, color, lp[2], lp[3], lpc, opacity)
            .draw_triangle(x3, y3, x0, y0, xc, yc, color, lp[3], lp[0], lpc, opacity);
    } break;
    case 5: {
      // The sum is unsigned and the division drops the remainder: 10, 20, 30 and 41 give 101 / 4 =
      // 25. A negative coordinate would wrap to a huge value, so the average relies on coordinates
      // of 0 or more.
      const unsigned int lxc =
                             (static_cast<unsigned int>(lx[0]) + static_cast<unsigned int>(lx[1]) +
                              static_cast<unsigned int>(lx[2]) + static_cast<unsigned int>(lx[3])) /
                             4,
                         lyc =
                             (static_cast<unsigned int>(ly[0]) + static_cast<unsigned int>(ly[1]) +
                              static_cast<unsigned int>(ly[2]) + static_cast<unsigned int>(ly[3])) /
                             4;
      const int ilxc = static_cast<int>(lxc), ilyc = static_cast<int>(lyc);
      // The same four triangles as in mode 4, with a texture position per corner in place of a
      // brightness. The lx and ly indices must match the corners of each triangle, and the
      // centre's pair comes last.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, color, light_texture, lx[0],
                          ly[0], lx[1], ly[1], ilxc, ilyc, opacity)
            .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, color, light_texture, lx[1],
                           ly[1], lx[2], ly[2], ilxc, ilyc, opacity)
            .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, color, light_texture, lx[2],
                           ly[2], lx[3], ly[3], ilxc, ilyc, opacity)
            .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, color, light_texture, lx[3],
                           ly[3], lx[0], ly[0], ilxc, ilyc, opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, xc, yc, color, light_texture, lx[0], ly[0], lx[1], ly[1],
                          ilxc, ilyc, opacity)
            .draw_triangle(x1, y1, x2, y2, xc, yc, color, light_texture, lx[1], ly[1], lx[2], ly[2],
                           ilxc, ilyc, opacity)
            .draw_triangle(x2, y2, x3, y3, xc, yc, color, light_texture, lx[2], ly[2], lx[3], ly[3],
                           ilxc, ilyc, opacity)
            .draw_triangle(x3, y3, x0, y0, xc, yc, color, light_texture, lx[3], ly[3], lx[0], ly[0],
                           ilxc, ilyc, opacity);
    } break;
  }
}

}  // namespace renderer_detail
