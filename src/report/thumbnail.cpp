#include "report/thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "draw/viewer.h"
#include "outputs/view_files.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The vertices on the screen: x, y in whole pixels, and the depth the viewer divides by
// (nearer is smaller); a vertex behind the camera is NaN.
struct screen_points {
  std::vector<float> x, y, depth;
  const CImg<float>* posed = nullptr;
};

// The picture and its depth buffer.
struct canvas {
  CImg<unsigned char>& image;
  std::vector<float> depth;
};

void project(const CImg<float>& vertices, const view_pose& pose, int width, int height,
             CImg<float>& posed, screen_points& p) {
  const unsigned int n = vertices.height() >= 3 ? vertices.width() : 0;
  p.x.assign(n, 0);
  p.y.assign(n, 0);
  p.depth.assign(n, std::numeric_limits<float>::quiet_NaN());
  p.posed = &posed;
  if (n == 0) return;
  pose_vertices(pose.matrix, vertices, posed);
  const float X = pose.x_offset + static_cast<float>(width) / 2.f,
              Y = pose.y_offset + static_cast<float>(height) / 2.f, Z = pose.z_offset;
  for (unsigned int l = 0; l < n; ++l) {
    const float d = posed(l, 2) + Z + view_focale;
    if (!(d >= 1.5f)) continue;  // the viewer's near limit
    // Rounded to the pixel as the viewer rounds each corner, so that a face reaches the same
    // pixels at the object's edges.
    p.x[l] = std::floor(X + view_focale * posed(l, 0) / d + 0.5f);
    p.y[l] = std::floor(Y + view_focale * posed(l, 1) / d + 0.5f);
    p.depth[l] = d;
  }
}

void put_pixel(canvas& c, int x, int y, float depth, const unsigned char* rgb) {
  const int w = c.image.width();
  if (x < 0 || y < 0 || x >= w || y >= c.image.height()) return;
  float& held = c.depth[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(x)];
  if (!(depth < held)) return;
  held = depth;
  for (int k = 0; k < 3; ++k) c.image(x, y, 0, k) = rgb[k];
}

// The pixel centres from lo to hi on an axis of size pixels, as first and last: whether there
// are any. Clamped to the picture before rounding, so that a coordinate far off it cannot
// overflow, then rounded by truncation, which spares a floor and a ceil on every face.
bool pixel_span(float lo, float hi, int size, int& first, int& last) {
  if (!(lo <= hi) || hi < 0 || lo > static_cast<float>(size - 1)) return false;
  first = lo <= 0 ? 0 : static_cast<int>(lo);
  if (static_cast<float>(first) < lo) ++first;
  last = hi >= static_cast<float>(size - 1) ? size - 1 : static_cast<int>(hi);
  return first <= last;
}

// The pixels from corner a to corner b, one a step along the longer axis, each at its
// interpolated depth.
void draw_segment(const screen_points& p, unsigned int a, unsigned int b, const unsigned char* rgb,
                  canvas& c) {
  const float dx = p.x[b] - p.x[a], dy = p.y[b] - p.y[a];
  const float steps = std::max(std::fabs(dx), std::fabs(dy));
  if (!(steps < 4.f * static_cast<float>(c.image.width() + c.image.height()))) return;
  const int n = static_cast<int>(steps);
  for (int k = 0; k <= n; ++k) {
    const float t = n ? static_cast<float>(k) / static_cast<float>(n) : 0.f;
    const float x = std::floor(p.x[a] + t * dx + 0.5f), y = std::floor(p.y[a] + t * dy + 0.5f);
    if (x >= 0 && y >= 0 && x < static_cast<float>(c.image.width()) &&
        y < static_cast<float>(c.image.height()))
      put_pixel(c, static_cast<int>(x), static_cast<int>(y),
                p.depth[a] + t * (p.depth[b] - p.depth[a]), rgb);
  }
}

// The pixels whose centres lie in the triangle, edges included, each at its interpolated depth,
// in the colour shade() gives, called only for a face that shows. A face whose corners fall on
// one line (a face seen edge on, a wall from above) is the segment of its two farthest
// corners, as the viewer draws it, when it reaches beyond the next pixel: a smaller one, of a
// mesh finer than the picture, lies on pixels its neighbours already take.
template <typename Shade>
void fill_triangle(const screen_points& p, unsigned int a, unsigned int b, unsigned int d,
                   Shade&& shade, canvas& c) {
  const float ax = p.x[a], ay = p.y[a], bx = p.x[b], by = p.y[b], dx = p.x[d], dy = p.y[d];
  int x0, x1, y0, y1;
  if (!pixel_span(std::min({ax, bx, dx}), std::max({ax, bx, dx}), c.image.width(), x0, x1) ||
      !pixel_span(std::min({ay, by, dy}), std::max({ay, by, dy}), c.image.height(), y0, y1))
    return;
  const float area = (bx - ax) * (dy - ay) - (by - ay) * (dx - ax);
  unsigned char rgb[3];
  if (area == 0) {
    const auto span = [&p](unsigned int u, unsigned int v) {
      return std::max(std::fabs(p.x[u] - p.x[v]), std::fabs(p.y[u] - p.y[v]));
    };
    const float ab = span(a, b), bd = span(b, d), da = span(d, a);
    if (std::max({ab, bd, da}) < 2) return;
    shade(rgb);
    if (ab >= bd && ab >= da)
      draw_segment(p, a, b, rgb, c);
    else if (bd >= da)
      draw_segment(p, b, d, rgb, c);
    else
      draw_segment(p, d, a, rgb, c);
    return;
  }
  if (!(area == area)) return;  // a corner far off the picture
  const auto width = static_cast<std::size_t>(c.image.width());
  bool shaded = false;
  for (int j = y0; j <= y1; ++j)
    for (int i = x0; i <= x1; ++i) {
      const float x = static_cast<float>(i), y = static_cast<float>(j);
      const float wa = (bx - x) * (dy - y) - (by - y) * (dx - x),
                  wb = (dx - x) * (ay - y) - (dy - y) * (ax - x),
                  wd = (ax - x) * (by - y) - (ay - y) * (bx - x);
      if (area > 0 ? (wa < 0 || wb < 0 || wd < 0) : (wa > 0 || wb > 0 || wd > 0)) continue;
      // Most pixels of a fine mesh are corners its neighbours drew first at the same depth:
      // the test comes before the light, which such a face then never needs.
      const float depth = (wa * p.depth[a] + wb * p.depth[b] + wd * p.depth[d]) / area;
      float& held = c.depth[static_cast<std::size_t>(j) * width + static_cast<std::size_t>(i)];
      if (!(depth < held)) continue;
      if (!shaded) shade(rgb);
      shaded = true;
      held = depth;
      for (int k = 0; k < 3; ++k) c.image(i, j, 0, k) = rgb[k];
    }
}

// The face's colour lit by the cosine between its normal and the view's axis (both sides
// lit, as the views are double-sided), never darker than a third: the viewer's light, from
// normals averaged at the vertices, leaves the sides of a figure's box lit too.
void lit_colour(const CImg<float>& posed, unsigned int a, unsigned int b, unsigned int d,
                const unsigned char* colour, unsigned char* rgb) {
  const float ux = posed(b, 0) - posed(a, 0), uy = posed(b, 1) - posed(a, 1),
              uz = posed(b, 2) - posed(a, 2), vx = posed(d, 0) - posed(a, 0),
              vy = posed(d, 1) - posed(a, 1), vz = posed(d, 2) - posed(a, 2);
  const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
  const float light = length > 0 ? std::fabs(nz) / length : 1.f;
  for (int k = 0; k < 3; ++k)
    rgb[k] = static_cast<unsigned char>(
        std::lround(static_cast<float>(colour[k]) * (1.f / 3 + 2.f / 3 * light)));
}

void draw_object(const screen_points& p, const CImgList<unsigned int>& primitives,
                 const CImgList<unsigned char>& colors, canvas& c) {
  const auto n = static_cast<unsigned int>(p.x.size());
  for (unsigned int l = 0; l < primitives.size(); ++l) {
    const CImg<unsigned int>& f = primitives[l];
    const auto size = static_cast<unsigned int>(f.size());
    if (size < 1 || size > 4) continue;
    bool seen = true;
    for (unsigned int q = 0; q < size; ++q) seen = seen && f[q] < n && !std::isnan(p.depth[f[q]]);
    if (!seen) continue;
    // The colour is looked up only for a face that covers a pixel: most do not, and their
    // colours are as many blocks of memory again as their indices.
    const auto own_colour = [&](unsigned char* own) {
      own[0] = own[1] = own[2] = 0;  // the viewer's black for a primitive with no colour
      if (l < colors.size() && colors[l].size() >= 3)
        for (unsigned int k = 0; k < 3; ++k) own[k] = colors[l][k];
    };
    if (size < 3) {
      unsigned char own[3];
      own_colour(own);
      for (unsigned int q = 0; q < size; ++q) {
        const float x = p.x[f[q]], y = p.y[f[q]];
        // Compared as floats first: a corner far off the picture has no int.
        if (x >= 0 && y >= 0 && x < static_cast<float>(c.image.width()) &&
            y < static_cast<float>(c.image.height()))
          put_pixel(c, static_cast<int>(x), static_cast<int>(y), p.depth[f[q]], own);
      }
      continue;
    }
    // A quadrangle's two triangles take the colour of its first three corners.
    unsigned char rgb[3];
    bool lit = false;
    const auto shade = [&](unsigned char* out) {
      if (!lit) {
        unsigned char own[3];
        own_colour(own);
        lit_colour(*p.posed, f[0], f[1], f[2], own, rgb);
      }
      lit = true;
      std::copy(rgb, rgb + 3, out);
    };
    fill_triangle(p, f[0], f[1], f[2], shade, c);
    if (size == 4) fill_triangle(p, f[0], f[2], f[3], shade, c);
  }
}

// The bounds of the scene and the boxes together, as the viewer takes them of view 3's object.
std::array<float, 6> joint_bounds(const CImg<float>& scene, const CImg<float>& boxes) {
  const bool has_scene = scene.height() >= 3 && scene.width() > 0,
             has_boxes = boxes.height() >= 3 && boxes.width() > 0;
  if (!has_boxes) return object_bounds(scene);
  if (!has_scene) return object_bounds(boxes);
  std::array<float, 6> b = object_bounds(scene);
  const std::array<float, 6> o = object_bounds(boxes);
  for (int a = 0; a < 3; ++a) {
    b[2 * a] = std::min(b[2 * a], o[2 * a]);
    b[2 * a + 1] = std::max(b[2 * a + 1], o[2 * a + 1]);
  }
  return b;
}

}  // namespace

void draw_thumbnail(const CImg<float>& scene_vertices,
                    const CImgList<unsigned int>& scene_primitives,
                    const CImgList<unsigned char>& scene_colors, const CImg<float>& box_vertices,
                    const CImgList<unsigned int>& box_primitives,
                    const CImgList<unsigned char>& box_colors, int width, int height,
                    CImg<unsigned char>& image) {
  image = make_background(width, height);
  canvas c{image,
           std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                              std::numeric_limits<float>::infinity())};
  const std::array<float, 16> top = top_pose_matrix();
  view_pose pose;
  starting_pose(joint_bounds(scene_vertices, box_vertices), width, height, top.data(), pose);
  CImg<float> posed;
  screen_points p;
  project(scene_vertices, pose, width, height, posed, p);
  draw_object(p, scene_primitives, scene_colors, c);
  project(box_vertices, pose, width, height, posed, p);
  draw_object(p, box_primitives, box_colors, c);
}
