#include "views.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "renderer.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The settings show_view passes to the viewer, which render_view must match.
constexpr float view_focale = 500.0f;
constexpr float view_light_x = 0.0f, view_light_y = 0.0f, view_light_z = -5000.0f;
constexpr float view_specular_lightness = 0.2f, view_specular_shininess = 0.1f;
constexpr int view_render_mode = 4;  // Gouraud
constexpr bool view_double_sided = true;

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
    point_colors.insert(CImg<unsigned char>(1, static_cast<unsigned int>(spectrum), 1, 1,
                                            cimg_default_gray));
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
  primitives.assign(scene_primitives, false);
  colors.assign(scene_colors, false);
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
  background.display_object3d(view_title, vertices, primitives, colors, CImgList<float>(),
                               /*centering=*/true, /*render_static=*/view_render_mode,
                               /*render_motion=*/1, view_double_sided, view_focale,
                               view_light_x, view_light_y, view_light_z,
                               view_specular_lightness, view_specular_shininess,
                               /*display_axes=*/true, /*pose_matrix=*/nullptr);
}

// Everything below retraces, step by step and in the same float operations, what
// CImg<T>::_display_object3d does up to the display of its first frame (CImg 3.2.1), so that
// a render and a screenshot of the window agree pixel for pixel.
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
  const int window_width = background.width(), window_height = background.height();

  float xm = 0, xM = vertices ? vertices.get_shared_row(0).max_min(xm) : 0;
  float ym = 0, yM = vertices ? vertices.get_shared_row(1).max_min(ym) : 0;
  float zm = 0, zM = vertices ? vertices.get_shared_row(2).max_min(zm) : 0;
  const float delta = cimg_library::cimg::max(xM - xm, yM - ym, zM - zm);

  const float ratio =
      delta > 0 ? (2.f * static_cast<float>(std::min(window_width, window_height)) / (3.f * delta))
                : 1;
  const float dx = (xM + xm) / 2, dy = (yM + ym) / 2, dz = (zM + zm) / 2;
  CImg<float> pose(4, 3, 1, 1, static_cast<double>(ratio), 0., 0.,
                   static_cast<double>(-ratio * dx), 0., static_cast<double>(ratio), 0.,
                   static_cast<double>(-ratio * dy), 0., 0., static_cast<double>(ratio),
                   static_cast<double>(-ratio * dz));
  float Xoff = 0, Yoff = 0, Zoff = 0, sprite_scale = 1;
  if (pose_matrix) {
    CImg<float> pose0(pose_matrix, 4, 3, 1, 1, false);
    pose0.resize(4, 4, 1, 1, 0);
    pose.resize(4, 4, 1, 1, 0);
    pose0(3, 3) = pose(3, 3) = 1;
    (pose0 * pose).get_crop(0, 0, 3, 2).move_to(pose);
    Xoff = pose_matrix[12];
    Yoff = pose_matrix[13];
    Zoff = pose_matrix[14];
    sprite_scale = pose_matrix[15];
  }

  const float r00 = pose(0, 0), r10 = pose(1, 0), r20 = pose(2, 0), r30 = pose(3, 0),
              r01 = pose(0, 1), r11 = pose(1, 1), r21 = pose(2, 1), r31 = pose(3, 1),
              r02 = pose(0, 2), r12 = pose(1, 2), r22 = pose(2, 2), r32 = pose(3, 2);
  CImg<float> rotated_vertices(vertices.width(), 3);
  if (vertices) {
    const float *const pv0 = vertices.data(), *const pv1 = vertices.data(0, 1),
                *const pv2 = vertices.data(0, 2);
    float *const prv0 = rotated_vertices.data(), *const prv1 = rotated_vertices.data(0, 1),
          *const prv2 = rotated_vertices.data(0, 2);
    cimg_forX(vertices, l) {
      const float x = pv0[l], y = pv1[l], z = pv2[l];
      prv0[l] = r00 * x + r10 * y + r20 * z + r30;
      prv1[l] = r01 * x + r11 * y + r21 * z + r31;
      prv2[l] = r02 * x + r12 * y + r22 * z + r32;
    }
  }

  image.assign(background, false);
  CImg<float> zbuffer(image.width(), image.height(), 1, 1, 0);
  render_object3d(image, zbuffer, Xoff + static_cast<float>(image.width()) / 2.f,
                  Yoff + static_cast<float>(image.height()) / 2.f, Zoff, rotated_vertices,
                  primitives, colors, static_cast<unsigned int>(view_render_mode),
                  view_double_sided, view_focale,
                  static_cast<float>(background.width()) / 2.f + view_light_x,
                  static_cast<float>(background.height()) / 2.f + view_light_y,
                  view_light_z + Zoff, view_specular_lightness, view_specular_shininess,
                  sprite_scale);

  // The axes, in white; the viewer's own formula takes r01 where r02 belongs, and so do we.
  const unsigned char foreground = 255;
  CImg<float> axes_vertices(7, 3, 1, 1, 0., 20., 0., 0., 22., -6., -6., 0., 0., 20., 0., -6.,
                            22., -6., 0., 0., 0., 20., 0., 0., 22.);
  CImg<float> rotated_axes_vertices(axes_vertices);
  CImg<float> axes_opacities(3, 1, 1, 1, 1);
  const CImgList<unsigned char> axes_colors(3, background.spectrum(), 1, 1, 1, foreground);
  CImgList<unsigned int> axes_primitives;
  axes_primitives.assign(3, 1, 2, 1, 1, 0, 1, 0, 2, 0, 3);
  const float n = 1e-8f + cimg_library::cimg::hypot(r00, r01, r02), _r00 = r00 / n,
              _r10 = r10 / n, _r20 = r20 / n, _r01 = r01 / n, _r11 = r11 / n, _r21 = r21 / n,
              _r02 = r01 / n, _r12 = r12 / n, _r22 = r22 / n, Xaxes = 25,
              Yaxes = static_cast<float>(image.height()) - 38.f;
  cimg_forX(axes_vertices, l) {
    const float x = axes_vertices(l, 0), y = axes_vertices(l, 1), z = axes_vertices(l, 2);
    rotated_axes_vertices(l, 0) = _r00 * x + _r10 * y + _r20 * z;
    rotated_axes_vertices(l, 1) = _r01 * x + _r11 * y + _r21 * z;
    rotated_axes_vertices(l, 2) = _r02 * x + _r12 * y + _r22 * z;
  }
  axes_opacities(0, 0) = (rotated_axes_vertices(1, 2) > 0) ? 0.5f : 1.f;
  axes_opacities(1, 0) = (rotated_axes_vertices(2, 2) > 0) ? 0.5f : 1.f;
  axes_opacities(2, 0) = (rotated_axes_vertices(3, 2) > 0) ? 0.5f : 1.f;
  image
      .draw_object3d(Xaxes, Yaxes, 0, rotated_axes_vertices, axes_primitives, axes_colors,
                     axes_opacities, 1, false, view_focale)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(4, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(4, 1)), "X",
                 axes_colors[0].data(), 0, axes_opacities(0, 0), 13)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(5, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(5, 1)), "Y",
                 axes_colors[1].data(), 0, axes_opacities(1, 0), 13)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(6, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(6, 1)), "Z",
                 axes_colors[2].data(), 0, axes_opacities(2, 0), 13);
}

std::array<float, 16> top_pose_matrix() {
  // Rows of the 4 × 3 pose: screen x = x, screen y (down) = -z, depth = y.
  return {1, 0, 0, 0,  //
          0, 0, -1, 0,  //
          0, 1, 0, 0,  //
          0, 0, 0, 1};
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
