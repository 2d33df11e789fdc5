// Three corners: _draw_object3d's case 3.

#include "draw/bands.h"

using cimg_library::CImg;

namespace renderer_detail {

// Passes the triangle to CImg whole in modes 2 to 5, where the mode decides which light arguments
// go along: none, one brightness, three, or three texture positions. A mode above 5 draws nothing.
void draw_triangle_primitive(const record& rec, const unsigned char* color, const int* lx,
                             const int* ly, unsigned int render_type,
                             const CImg<float>& light_texture, int r0, CImg<unsigned char>& img,
                             CImg<float>& zbuffer) {
  const int* const X = rec.xy;
  const int* const oy = X + 4;  // the image's own rows
  const float* const z = rec.z;
  const float* const lp = rec.light;
  const float opacity = 1;
  const bool with_zbuffer = !zbuffer.is_empty();
  // Every row can be shifted at once because no centre is averaged from them, unlike in
  // draw_quadrangle.
  const int x0 = X[0], y0 = oy[0] - r0, x1 = X[1], y1 = oy[1] - r0, x2 = X[2], y2 = oy[2] - r0;
  const float z0 = z[0], z1 = z[1], z2 = z[2];
  switch (render_type) {
    case 0:
      // Depth plays no part in this mode, even with a z-buffer.
      img.draw_point(x0, y0, color, opacity)
          .draw_point(x1, y1, color, opacity)
          .draw_point(x2, y2, color, opacity);
      break;
    case 1:
      // Edges 0-1, 0-2 and 1-2 are drawn in this order; where they share a pixel at equal depth,
      // or without a z-buffer, the last one drawn stays.
      if (with_zbuffer) {
        draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, color);
        draw_line(img, zbuffer, x0, y0, z0, x2, y2, z2, color);
        draw_line(img, zbuffer, x1, y1, z1, x2, y2, z2, color);
      } else {
        draw_line(img, x0, y0, x1, y1, color);
        draw_line(img, x0, y0, x2, y2, color);
        draw_line(img, x1, y1, x2, y2, color);
      }
      break;
    case 2:
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, x2, y2, color, opacity);
      break;
    case 3:
      // One brightness, lp[0], serves the whole face and follows opacity.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, opacity, lp[0]);
      else
        img._draw_triangle(x0, y0, x1, y1, x2, y2, color, opacity, lp[0]);
      break;
    case 4:
      // Here the three corner brightnesses come before opacity; all are floats, so a wrong order
      // would still compile.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, lp[0], lp[1], lp[2],
                          opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, x2, y2, color, lp[0], lp[1], lp[2], opacity);
      break;
    case 5:
      // lx and ly hold real coordinates only in this mode; draw_record leaves them zero in the
      // others.
      if (with_zbuffer)
        img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, color, light_texture, lx[0],
                          ly[0], lx[1], ly[1], lx[2], ly[2], opacity);
      else
        img.draw_triangle(x0, y0, x1, y1, x2, y2, color, light_texture, lx[0], ly[0], lx[1], ly[1],
                          lx[2], ly[2], opacity);
      break;
  }
}

}  // namespace renderer_detail
