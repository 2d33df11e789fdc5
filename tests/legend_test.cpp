#include "outputs/legend.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mesh.h"
#include "verdict.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The texts on pictures: the colour scale's labels, the verdict's names, a view's axis letters.
CImg<unsigned char> draw_texts(int kind) {
  CImg<unsigned char> image = make_background(320, 200);
  if (kind == 0) draw_legend(image, -12.375f, 1234.5f);
  if (kind == 1) draw_verdict_legend(image);
  if (kind == 2) {
    const CImg<float> point(1, 3, 1, 1, 0.0f);
    const CImgList<unsigned int> one(1, 1, 1, 1, 1, 0u);
    const CImgList<unsigned char> gray(1, 1, 3, 1, 1, scene_gray);
    render_view(make_background(320, 200), point, one, gray, nullptr, image);
  }
  return image;
}

// Eight threads released together print the first texts of a process, while CImg's font
// cache is empty: each must draw what one thread alone draws once the cache is full.
void draw_texts_at_once() {
  constexpr int threads = 8;
  std::vector<CImg<unsigned char>> drawn(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k)
    workers.emplace_back([&drawn, &ready, k] {
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      drawn[static_cast<std::size_t>(k)] = draw_texts(k % 3);
    });
  for (std::thread& worker : workers) worker.join();
  int wrong = 0;
  for (int k = 0; k < threads; ++k)
    if (drawn[static_cast<std::size_t>(k)] != draw_texts(k % 3)) {
      std::fprintf(stderr, "thread %d drew another picture\n", k);
      ++wrong;
    }
  std::_Exit(wrong ? 1 : 0);
}

}  // namespace

TEST(Legend, PrintsBothThresholds) {
  // Longer labels reach further left: the bounds follow the printed text.
  const std::array<int, 4> short_box = legend_bounds(640, 480, 0, 1);
  const std::array<int, 4> long_box = legend_bounds(640, 480, -12.375f, 1234.5f);
  EXPECT_LT(long_box[0], short_box[0] - 20);
  EXPECT_EQ(long_box[2], short_box[2]);

  // Each label, as CImg's draw_text prints it in black at 13 pixels, ends 5 pixels left of the
  // bar (16 wide, 12 from the right edge, its ends 28 from the top and the bottom) and is
  // centred on its end of the bar: max_thres at the top, min_thres at the bottom.
  CImg<unsigned char> drawn = make_background(640, 480);
  draw_legend(drawn, -12.375f, 1234.5f);
  const int bar_left = 640 - 1 - 12 - 16 + 1, bar_top = 28, bar_bottom = 480 - 1 - 28;
  const struct {
    const char* text;
    int bar_end;
  } labels[] = {{"1234.5", bar_top}, {"-12.375", bar_bottom}};
  const unsigned char black[3] = {0, 0, 0};
  for (const auto& label : labels) {
    SCOPED_TRACE(label.text);
    const CImg<unsigned char> size =
        CImg<unsigned char>().draw_text(0, 0, "%s", black, 0, 1, 13, label.text);
    const int x0 = bar_left - 5 - size.width(), y0 = label.bar_end - size.height() / 2;
    const int x1 = x0 + size.width() - 1, y1 = y0 + size.height() - 1;
    CImg<unsigned char> expected = make_background(640, 480);
    expected.draw_text(x0, y0, "%s", black, 0, 1, 13, label.text);
    const CImg<unsigned char> area = drawn.get_crop(x0, y0, x1, y1);
    EXPECT_EQ(area, expected.get_crop(x0, y0, x1, y1));
    EXPECT_NE(area, make_background(640, 480).get_crop(x0, y0, x1, y1)) << "nothing printed";
    EXPECT_GE(x0, long_box[0]);
    EXPECT_LE(y1, long_box[3]);
  }
}

TEST(Legend, NamesTheVerdictsColours) {
  // From the top, each name ends 5 pixels left of its framed swatch (16 × 16, 12 from the
  // right edge, the first 28 from the top, 6 between two), centred on it; nothing is drawn
  // outside the bounds.
  for (const int width : {640, 200}) {
    SCOPED_TRACE(width);
    const CImg<unsigned char> plain = make_background(width, 480);
    CImg<unsigned char> drawn = plain;
    draw_verdict_legend(drawn);
    const std::array<int, 4> box = verdict_legend_bounds(width, 480);
    const int x1 = width - 1 - 12, x0 = x1 - 15;
    const struct {
      const char* name;
      const unsigned char* colour;
    } keys[] = {
        {"matched", matched_colour}, {"unmatched", unmatched_colour}, {"missed", missed_colour}};
    const unsigned char black[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(keys[k].name);
      const int y0 = 28 + 22 * k;
      CImg<unsigned char> expected = plain;
      expected.draw_rectangle(x0, y0, x1, y0 + 15, keys[k].colour);
      expected.draw_rectangle(x0 - 1, y0 - 1, x1 + 1, y0 + 16, black, 1, ~0U);
      const CImg<unsigned char> size =
          CImg<unsigned char>().draw_text(0, 0, "%s", black, 0, 1, 13, keys[k].name);
      const int tx = x0 - 5 - size.width(), ty = y0 + 8 - size.height() / 2;
      expected.draw_text(tx, ty, "%s", black, 0, 1, 13, keys[k].name);
      EXPECT_EQ(drawn.get_crop(tx, y0 - 1, x1 + 1, y0 + 16),
                expected.get_crop(tx, y0 - 1, x1 + 1, y0 + 16));
      EXPECT_GE(tx, box[0]);
      EXPECT_GE(ty, box[1]);
      EXPECT_LE(ty + size.height() - 1, box[3]);
    }
    long outside = 0;
    cimg_forXY(drawn, x, y) {
      const bool in_box = x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
      const bool differs = drawn(x, y, 0, 0) != plain(x, y, 0, 0) ||
                           drawn(x, y, 0, 1) != plain(x, y, 0, 1) ||
                           drawn(x, y, 0, 2) != plain(x, y, 0, 2);
      outside += !in_box && differs;
    }
    EXPECT_EQ(outside, 0);
  }
}

TEST(Legend, ManyThreadsAtOnceDrawWhatOneDraws) {
  // Each round in a process of its own, started afresh, so that the font cache is empty.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(draw_texts_at_once(), testing::ExitedWithCode(0), "");
  }
}
