// The band loop, and the pieces of one and two corners: _draw_object3d's cases 1 and 2.

#include "draw/bands.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "parallel.h"

using cimg_library::CImg;
namespace cimg = cimg_library::cimg;

namespace renderer_detail {

// Primitives picked per pass of the scan, then drawn with their records asked for ahead.
constexpr std::size_t band_batch = 4096, band_prefetch = 16;

//! Draws visible primitive v.
void draw_record(const frame& f, const records& r, std::size_t v, const CImg<float>& light_texture,
                 int r0, CImg<unsigned char>& img, CImg<float>& zbuffer) {
  const unsigned int render_type = f.render_type;
  const record& rec = r.items[v];
  const std::uint64_t meta = rec.meta;
  unsigned char pcolor[8];
  // The low byte of meta is the corner count, so channel c sits 8 * (c + 1) bits up: channel 0 in
  // bits 8 to 15, channel 6 in the top byte. Seven channels are all a record can carry, and
  // pcolor[7] stays unset.
  for (int c = 0; c < 7; ++c) pcolor[c] = static_cast<unsigned char>(meta >> (8 * (c + 1)));
  const float* const lp = rec.light;
  int lx[4] = {0, 0, 0, 0}, ly[4] = {0, 0, 0, 0};
  // In mode 5 the light slots hold the bits of ints, so they are copied bytewise; a float-to-int
  // conversion would change them.
  if (render_type == 5)
    for (int q = 0; q < 4; ++q) {
      std::memcpy(&lx[q], &lp[q], sizeof lx[q]);
      ly[q] = r.light_y[4 * v + static_cast<std::size_t>(q)];
    }
  switch (meta & 255) {
    case 1:
      draw_point_primitive(rec, pcolor, r0, img);
      break;
    case 2:
      draw_segment(rec, pcolor, render_type, r0, img, zbuffer);
      break;
    case 3:
      draw_triangle_primitive(rec, pcolor, lx, ly, render_type, light_texture, r0, img, zbuffer);
      break;
    default:  // 4
      draw_quadrangle(rec, pcolor, lx, ly, render_type, light_texture, r0, img, zbuffer);
  }
}

// Alternates between picking a batch of places whose rows meet the band and drawing them. Both
// passes keep the drawing order, which decides the result: without a z-buffer a later primitive
// paints over an earlier one.
void draw_band(const frame& f, const records& r, int r0, CImg<unsigned char>& img,
               CImg<float>& zbuffer) {
  const CImg<float> no_texture;
  const CImg<float>& light_texture = f.light_texture ? *f.light_texture : no_texture;
  const std::size_t n = r.rows.size() / 2;
  const int r1 = r0 + img.height() - 1;
  const int* const rows = r.rows.data();
  const unsigned int* const order = f.arrays.permutations.data();
  std::uint32_t picked[band_batch];
  for (std::size_t l = 0; l < n;) {
    // A band is one thread's share of the frame, seconds of a heavy one.
    check_cancelled();
    // The rows are small and read in sequence; the records, in primitive order, are read only
    // for the primitives that reach the band. An empty range (ylo > yhi) lies wholly above row 0 or
    // below the last row, so it never meets a band.
    std::size_t count = 0;
    for (const std::size_t e = std::min(n, l + band_batch); l < e; ++l) {
      // The place is stored on every turn, but count moves on only when both row tests hold, so a
      // rejected place is overwritten by the next. For a band of rows 100 to 149, the range 90 to
      // 100 is kept and 150 to 160 is not.
      picked[count] = static_cast<std::uint32_t>(l);
      count += static_cast<std::size_t>(rows[2 * l] <= r1) &
               static_cast<std::size_t>(rows[2 * l + 1] >= r0);
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (k + band_prefetch < count) {
        const char* const ahead =
            reinterpret_cast<const char*>(&r.items[order[picked[k + band_prefetch]]]);
        __builtin_prefetch(ahead);
        // With 4-byte ints and floats a record takes 72 bytes, more than a 64-byte cache line, so
        // its last byte is asked for as well.
        __builtin_prefetch(ahead + sizeof(record) - 1);
      }
      // rows is indexed by place in the drawing order but items by visible primitive, so the
      // picked place must go through order first.
      draw_record(f, r, order[picked[k]], light_texture, r0, img, zbuffer);
    }
  }
}

void draw_point_primitive(const record& rec, const unsigned char* color, int r0,
                          CImg<unsigned char>& img) {
  img.draw_point(rec.xy[0], rec.xy[4] - r0, color, 1.f);
}

void draw_segment(const record& rec, const unsigned char* color, unsigned int render_type, int r0,
                  CImg<unsigned char>& img, CImg<float>& zbuffer) {
  const int* const X = rec.xy;
  const int* const oy = X + 4;  // the image's own rows
  const float* const z = rec.z;
  const float opacity = 1;
  const bool with_zbuffer = !zbuffer.is_empty();
  const int x0 = X[0], y0 = oy[0] - r0, x1 = X[1], y1 = oy[1] - r0;
  const float z0 = z[0], z1 = z[1];
  // Mode 0 marks just the two ends and ignores depth, even when there is a z-buffer.
  if (render_type) {
    if (with_zbuffer)
      draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, color);
    else
      draw_line(img, x0, y0, x1, y1, color);
  } else
    img.draw_point(x0, y0, color, opacity).draw_point(x1, y1, color, opacity);
}

void draw_line(CImg<unsigned char>& img, int x0, int y0, int x1, int y1,
               const unsigned char* color) {
  if (std::min(y0, y1) >= img.height() || std::max(y0, y1) < 0 || std::min(x0, x1) >= img.width() ||
      std::max(x0, x1) < 0)
    return;
  int w1 = img.width() - 1, h1 = img.height() - 1, dx01 = x1 - x0, dy01 = y1 - y0;
  // The loop below steps along the longer axis, so the line has no gaps. For a flat line x and y
  // trade roles, and the limits w1 and h1 must trade with them.
  const bool is_horizontal = cimg::abs(dx01) > cimg::abs(dy01);
  if (is_horizontal) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(w1, h1);
    std::swap(dx01, dy01);
  }
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dx01 *= -1;
    dy01 *= -1;
  }
  const std::size_t whd =
      static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
  // After the swap above dy01 is not negative, and hdy01 is half of it with the sign of dx01,
  // which rounds to the nearest pixel. From (0, 0) to (10, 4), step 4 gives (4 * 4 + 5) / 10 = 2.
  const int step = y0 <= y1 ? 1 : -1, hdy01 = dy01 * cimg::sign(dx01) / 2,
            cy0 = cimg::cut(y0, 0, h1), cy1 = cimg::cut(y1, 0, h1) + step;
  // dy01 is zero only when both ends coincide; 1 avoids dividing by zero and still draws that one
  // pixel.
  dy01 += dy01 ? 0 : 1;
  const int spectrum = img.spectrum();
  for (int y = cy0; y != cy1; y += step) {
    // Measured from the unclamped y0, so cutting the line at the image's edge does not shift its
    // pixels.
    const int yy0 = y - y0, x = x0 + (dx01 * yy0 + hdy01) / dy01;
    if (x >= 0 && x <= w1) {
      unsigned char* const ptrd =
          is_horizontal ? img.data(static_cast<unsigned int>(y), static_cast<unsigned int>(x))
                        : img.data(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
      // CImg stores each channel as a separate plane, whd values apart.
      for (int c = 0; c < spectrum; ++c) ptrd[static_cast<std::size_t>(c) * whd] = color[c];
    }
  }
}

void draw_line(CImg<unsigned char>& img, CImg<float>& zbuffer, int x0, int y0, float z0, int x1,
               int y1, float z1, const unsigned char* color) {
  // One end at or behind depth 0 drops the whole line, since its inverse depth could not be
  // interpolated.
  if (z0 <= 0 || z1 <= 0) return;
  if (std::min(y0, y1) >= img.height() || std::max(y0, y1) < 0 || std::min(x0, x1) >= img.width() ||
      std::max(x0, x1) < 0)
    return;
  // Inverse depth, unlike depth, is linear on the screen: halfway between depths 2 and 4 it is
  // 0.375, a depth of about 2.67.
  float iz0 = 1 / z0, iz1 = 1 / z1;
  int w1 = img.width() - 1, h1 = img.height() - 1, dx01 = x1 - x0, dy01 = y1 - y0;
  float diz01 = iz1 - iz0;
  const bool is_horizontal = cimg::abs(dx01) > cimg::abs(dy01);
  if (is_horizontal) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(w1, h1);
    std::swap(dx01, dy01);
  }
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    // The inverse depths must follow their ends, and diz01 change sign with them, or the depth
    // would run backwards along the line.
    std::swap(iz0, iz1);
    dx01 *= -1;
    dy01 *= -1;
    diz01 *= -1;
  }
  const std::size_t whd =
      static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
  const int step = y0 <= y1 ? 1 : -1, hdy01 = dy01 * cimg::sign(dx01) / 2,
            cy0 = cimg::cut(y0, 0, h1), cy1 = cimg::cut(y1, 0, h1) + step;
  dy01 += dy01 ? 0 : 1;
  const int spectrum = img.spectrum();
  for (int y = cy0; y != cy1; y += step) {
    const int yy0 = y - y0, x = x0 + (dx01 * yy0 + hdy01) / dy01;
    const float iz = iz0 + diz01 * static_cast<float>(yy0) / static_cast<float>(dy01);
    if (x >= 0 && x <= w1) {
      const unsigned int px = static_cast<unsigned int>(is_horizontal ? y : x),
                         py = static_cast<unsigned int>(is_horizontal ? x : y);
      float* const ptrz = zbuffer.data(px, py);
      // A larger inverse depth is nearer; on a tie the later primitive wins, so drawing order
      // matters here too.
      if (iz >= *ptrz) {
        *ptrz = iz;
        unsigned char* const ptrd = img.data(px, py);
        for (int c = 0; c < spectrum; ++c) ptrd[static_cast<std::size_t>(c) * whd] = color[c];
      }
    }
  }
}

}  // namespace renderer_detail
