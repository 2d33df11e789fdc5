#include "outputs/legend.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "colour_scale.h"
#include "verdict.h"

// The labels come from CImg's font cache, which threads may fill at once; without a display
// CImg guards it only with pthreads.
#if cimg_display == 0 && !defined(cimg_use_pthread)
#error "text on pictures needs CImg's mutexes (cimg_use_pthread)"
#endif

using cimg_library::CImg;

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

namespace {

constexpr int key_swatch = 16;  // a swatch's side
constexpr int key_gap = 6;      // between two swatches

const char* const key_names[3] = {"matched", "unmatched", "missed"};
const unsigned char* const key_colours[3] = {matched_colour, unmatched_colour, missed_colour};

// The swatches stand below one another under the scale's top margin, as wide as its bar;
// each name is centred on its swatch, to its left.
struct key_layout {
  int x0, x1;
  int y0[3];
  int label_x[3], label_y[3];
  int label_height[3];
};

key_layout layout_key(int width) {
  key_layout l{};
  l.x1 = width - 1 - legend_margin;
  l.x0 = l.x1 - key_swatch + 1;
  for (int k = 0; k < 3; ++k) {
    const CImg<unsigned char> box = text_box(key_names[k]);
    l.y0[k] = legend_top + k * (key_swatch + key_gap);
    l.label_x[k] = l.x0 - legend_gap - box.width();
    l.label_y[k] = l.y0[k] + key_swatch / 2 - box.height() / 2;
    l.label_height[k] = box.height();
  }
  return l;
}

}  // namespace

std::array<int, 4> verdict_legend_bounds(int width, int) {
  const key_layout l = layout_key(width);
  const int left = std::min({l.label_x[0], l.label_x[1], l.label_x[2]});
  const int top = std::min(l.y0[0] - 1, l.label_y[0]);
  const int bottom = std::max(l.y0[2] + key_swatch, l.label_y[2] + l.label_height[2] - 1);
  return {left, top, l.x1 + 1, bottom};
}

void draw_verdict_legend(CImg<unsigned char>& image) {
  const key_layout l = layout_key(image.width());
  const unsigned char black[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const int y1 = l.y0[k] + key_swatch - 1;
    image.draw_rectangle(l.x0, l.y0[k], l.x1, y1, key_colours[k]);
    image.draw_rectangle(l.x0 - 1, l.y0[k] - 1, l.x1 + 1, y1 + 1, black, 1, ~0U);
    image.draw_text(l.label_x[k], l.label_y[k], "%s", black, 0, 1, legend_font, key_names[k]);
  }
}
