#include "views.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "parallel.h"
#include "viewer.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The viewer shows an object without primitives as its vertices. CImg 3.2.1 then reads
// colors[l] for l == colors.size() when a point has no colour of its own, and crashes; giving
// every point the colour CImg falls back on draws what it means to draw.
void as_points(const CImg<float>& vertices, const CImgList<unsigned char>& colors, int spectrum,
               CImgList<unsigned int>& points, CImgList<unsigned char>& point_colors) {
  points.assign(vertices.width(), 1, 1, 1, 1);
  cimglist_for(points, l) points(l, 0) = static_cast<unsigned int>(l);
  point_colors.assign(colors);
  const unsigned char cimg_default_gray = 200;
  while (point_colors.size() < points.size())
    point_colors.insert(
        CImg<unsigned char>(1, static_cast<unsigned int>(spectrum), 1, 1, cimg_default_gray));
}

// CImgList's deep copy, one allocation per image on every core instead of on one: for a
// scan it is most of the time before view 1. The old images go first, freed on every core too.
template <typename T>
void copy_list(const CImgList<T>& from, CImgList<T>& to) {
  if (&from == &to) return;
  parallel_for(to.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) to[static_cast<unsigned int>(l)].assign();
  });
  CImgList<T> copy(from.size());
  parallel_for(from.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l)
      copy[static_cast<unsigned int>(l)].assign(from[static_cast<unsigned int>(l)], false);
  });
  copy.move_to(to);
}

}  // namespace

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
  if (vertices.width() && !primitives) {
    CImgList<unsigned int> points;
    CImgList<unsigned char> point_colors;
    as_points(vertices, colors, background.spectrum(), points, point_colors);
    show_view(background, vertices, points, point_colors);
    return;
  }
  view_object3d(background, view_title, vertices, primitives, colors);
}

// The viewer's first frame, drawn by the viewer's own frame functions, so that a render and a
// screenshot of the window agree pixel for pixel.
void render_view(const CImg<unsigned char>& background, const CImg<float>& vertices,
                 const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors,
                 const float* pose_matrix, CImg<unsigned char>& image) {
  const CImgList<float> opacities;
  CImg<char> error_message(1024);
  if (!vertices.is_object3d(primitives, colors, opacities, true, error_message))
    throw cimg_library::CImgArgumentException(
        "render_view(): Invalid specified 3D object (%u,%u) (%s).", vertices.width(),
        primitives.size(), error_message.data());
  if (vertices.width() && !primitives) {
    CImgList<unsigned int> points;
    CImgList<unsigned char> point_colors;
    as_points(vertices, colors, background.spectrum(), points, point_colors);
    render_view(background, vertices, points, point_colors, pose_matrix, image);
    return;
  }

  // The window is as large as the background (cimg_fitscreen keeps 640 × 480 on any screen
  // from 753 × 565 up to 2560 × 1920).
  view_pose pose;
  starting_pose(object_bounds(vertices), background.width(), background.height(), pose_matrix,
                pose);
  CImg<float> posed, zbuffer(background.width(), background.height());  // draw_frame zeroes it
  pose_vertices(pose.matrix, vertices, posed);
  draw_frame(background, background, pose, posed, primitives, colors, view_render_static,
             view_double_sided, /*axes=*/true, zbuffer, image);
}

std::array<float, 16> top_pose_matrix() {
  // Rows of the 4 × 3 pose: screen x = x, screen y (down) = -z, depth = y.
  return {1, 0, 0,  0,  //
          0, 0, -1, 0,  //
          0, 1, 0,  0,  //
          0, 0, 0,  1};
}

namespace {

constexpr int legend_bar_width = 16;
constexpr int legend_margin = 12;  // from the right edge to the bar
constexpr int legend_top = 28;     // from the top and the bottom edge to the bar's ends
constexpr int legend_gap = 5;      // between a label and the bar
constexpr unsigned int legend_font = 13;

std::string legend_label(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Drawing on an empty image makes it as large as the text.
CImg<unsigned char> text_box(const std::string& text) {
  const unsigned char black = 0;
  return CImg<unsigned char>().draw_text(0, 0, "%s", &black, 0, 1, legend_font, text.c_str());
}

// The bar (x0, y0)-(x1, y1) and where each label's box starts; each label is centred on its
// end of the bar, to the bar's left.
struct legend_layout {
  int x0, y0, x1, y1;
  int max_x, max_y, min_x, min_y;
  int text_height;
};

legend_layout layout_legend(int width, int height, const std::string& max_label,
                            const std::string& min_label) {
  const CImg<unsigned char> max_box = text_box(max_label), min_box = text_box(min_label);
  legend_layout l{};
  l.x1 = width - 1 - legend_margin;
  l.x0 = l.x1 - legend_bar_width + 1;
  l.y0 = legend_top;
  l.y1 = std::max(l.y0 + 1, height - 1 - legend_top);
  l.text_height = std::max(max_box.height(), min_box.height());
  l.max_x = l.x0 - legend_gap - max_box.width();
  l.min_x = l.x0 - legend_gap - min_box.width();
  l.max_y = l.y0 - max_box.height() / 2;
  l.min_y = l.y1 - min_box.height() / 2;
  return l;
}

}  // namespace

std::array<int, 4> legend_bounds(int width, int height, float min_thres, float max_thres) {
  const legend_layout l =
      layout_legend(width, height, legend_label(max_thres), legend_label(min_thres));
  return {std::min(l.max_x, l.min_x), std::min(l.max_y, l.y0 - 1), l.x1 + 1,
          std::max(l.min_y + l.text_height - 1, l.y1 + 1)};
}

void draw_legend(CImg<unsigned char>& image, float min_thres, float max_thres) {
  const std::string max_label = legend_label(max_thres), min_label = legend_label(min_thres);
  const legend_layout l = layout_legend(image.width(), image.height(), max_label, min_label);
  CImg<unsigned char> color(3, 1, 1, 1);
  for (int y = l.y0; y <= l.y1; ++y) {
    // The top row is max_thres itself, so that it shows the top of the scale.
    const float t = static_cast<float>(l.y1 - y) / static_cast<float>(l.y1 - l.y0);
    const float value = y == l.y0 ? max_thres : min_thres + t * (max_thres - min_thres);
    colorMap(color, value, min_thres, max_thres);
    image.draw_rectangle(l.x0, y, l.x1, y, color.data());
  }
  const unsigned char black[3] = {0, 0, 0};
  image.draw_rectangle(l.x0 - 1, l.y0 - 1, l.x1 + 1, l.y1 + 1, black, 1, ~0U);
  image.draw_text(l.max_x, l.max_y, "%s", black, 0, 1, legend_font, max_label.c_str());
  image.draw_text(l.min_x, l.min_y, "%s", black, 0, 1, legend_font, min_label.c_str());
}
