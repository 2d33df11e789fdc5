#include "views.h"

#include <cmath>
#include <vector>

#include "draw/viewer.h"
#include "image_lists.h"
#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// CImgList's deep copy, one allocation per image on every core instead of on one: for a
// scan it is most of the time before view 1. The old images go first, freed on every core too.
template <typename T>
void copy_list(const CImgList<T>& from, CImgList<T>& to) {
  if (&from == &to) return;
  free_images(to);
  CImgList<T> copy;
  assign_empty_images(copy, from.size());
  parallel_for(from.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l)
      copy[static_cast<unsigned int>(l)].assign(from[static_cast<unsigned int>(l)], false);
  });
  copy.swap(to);
}

}  // namespace

std::array<float, 6> vertex_bounds(const CImg<float>& vertices) {
  if (!vertices) return {0, 0, 0, 0, 0, 0};
  // Each piece's bounds skip NaN, as CImg's max_min does after a row's first value; joined in
  // order with the same strict comparisons, they keep the very floats (and zero's sign) it does.
  struct piece_bounds {
    float min = 0, max = 0;
    bool any = false;
  };
  constexpr std::size_t piece = 1 << 16;
  const std::size_t n = static_cast<std::size_t>(vertices.width()),
                    pieces = (n + piece - 1) / piece;
  // A small object gains nothing, and its frame should not be the first to wake the threads.
  if (pieces <= 2) return object_bounds(vertices);
  std::vector<piece_bounds> found(3 * pieces);
  parallel_for(3 * pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const float* const row = vertices.data(0, static_cast<int>(k / pieces));
      piece_bounds b;
      for (std::size_t i = k % pieces * piece, end = std::min(n, i + piece); i < end; ++i) {
        const float v = row[i];
        if (std::isnan(v)) continue;
        if (!b.any) {
          b = {v, v, true};
          continue;
        }
        if (v > b.max) b.max = v;
        if (v < b.min) b.min = v;
      }
      found[k] = b;
    }
  });
  std::array<float, 6> bounds{};
  for (int r = 0; r < 3; ++r) {
    float& lo = bounds[static_cast<std::size_t>(2 * r)];
    float& hi = bounds[static_cast<std::size_t>(2 * r + 1)];
    lo = hi = vertices(0, r);
    for (std::size_t k = 0; k < pieces; ++k) {
      const piece_bounds& b = found[static_cast<std::size_t>(r) * pieces + k];
      if (!b.any) continue;
      if (b.max > hi) hi = b.max;
      if (b.min < lo) lo = b.min;
    }
  }
  return bounds;
}

CImg<unsigned char> make_background() {
  CImg<unsigned char> background(3, 640, 480, 1);
  background.fill(230, 230, 255);
  background.permute_axes("yzcx");
  return background;
}

CImg<unsigned char> make_background(int width, int height) {
  CImg<unsigned char> background(static_cast<unsigned int>(width),
                                 static_cast<unsigned int>(height), 1, 3);
  background.get_shared_channel(0).fill(230);
  background.get_shared_channel(1).fill(230);
  background.get_shared_channel(2).fill(255);
  return background;
}

void reset_display_object(const CImg<float>& scene_vertices,
                          const CImgList<unsigned int>& scene_primitives,
                          const CImgList<unsigned char>& scene_colors, CImg<float>& vertices,
                          CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  vertices.assign(scene_vertices, false);
  copy_list(scene_primitives, primitives);
  copy_list(scene_colors, colors);
}

void show_view(const CImg<unsigned char>& background, const CImg<float>& vertices,
               const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors) {
  view_object3d(background, view_title, vertices, primitives, colors);
}

// The viewer's first frame, drawn by the viewer's own frame functions, so that a render and a
// screenshot of the window agree pixel for pixel.
void render_view(const CImg<unsigned char>& background, const CImg<float>& vertices,
                 const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors,
                 const float* pose_matrix, CImg<unsigned char>& image) {
  CImgList<unsigned int> points;
  CImgList<unsigned char> point_colors;
  const bool as_points = prepare_display_object("render_view", vertices, primitives, colors,
                                                background.spectrum(), points, point_colors);

  // The window is as large as the background (cimg_fitscreen keeps 640 × 480 on any screen
  // from 753 × 565 up to 2560 × 1920).
  view_pose pose;
  starting_pose(vertex_bounds(vertices), background.width(), background.height(), pose_matrix,
                pose);
  CImg<float> posed, zbuffer(background.width(), background.height());  // draw_frame zeroes it
  pose_vertices(pose.matrix, vertices, posed);
  draw_frame(background, background, pose, posed, as_points ? points : primitives,
             as_points ? point_colors : colors, view_render_static, view_double_sided,
             /*axes=*/true, zbuffer, image);
}
