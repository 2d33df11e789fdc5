/*
 * Checks three helpers of the 3D view: the flat background image, the deep copy that refills the
 * display object, and the bounds of a vertex array. The copy and the bounds are also run with at
 * most 1, 3 and 8 threads, and the result has to match the reference under each limit: the scene
 * itself for the copy, the viewer's object_bounds for the bounds. Inputs are filled so that
 * misplaced pieces, leftovers of older content and a different choice between equal values show
 * up.
 */
#include "views.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "draw/viewer.h"
#include "thread_limit.h"

using cimg_library::CImg;
using cimg_library::CImgList;

TEST(MakeBackground, IsLightBlueAt640By480) {
  const CImg<unsigned char> background = make_background();
  EXPECT_EQ(background.width(), 640);
  EXPECT_EQ(background.height(), 480);
  EXPECT_EQ(background.depth(), 1);
  ASSERT_EQ(background.spectrum(), 3);
  const unsigned char expected[3] = {230, 230, 255};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const CImg<unsigned char> channel = background.get_channel(c);
    EXPECT_EQ(channel.min(), expected[c]);
    // Minimum and maximum both equal to the expected value mean that no pixel of the channel
    // differs from it.
    EXPECT_EQ(channel.max(), expected[c]);
  }
}

TEST(MakeBackground, AnySizeInTheSameColour) {
  EXPECT_EQ(make_background(640, 480), make_background());
  const CImg<unsigned char> small = make_background(7, 5);
  EXPECT_EQ(small.width(), 7);
  EXPECT_EQ(small.height(), 5);
  EXPECT_EQ(small.depth(), 1);
  ASSERT_EQ(small.spectrum(), 3);
  cimg_forXY(small, x, y) {
    ASSERT_EQ(small(x, y, 0, 0), 230);
    ASSERT_EQ(small(x, y, 0, 1), 230);
    ASSERT_EQ(small(x, y, 0, 2), 255);
  }
}

TEST(ResetDisplayObject, MakesADeepCopyOfTheScene) {
  // The values fill row after row, and a row is one axis, so vertex 0 is (0, 3, 6) and vertex 2 is
  // (2, 5, 8).
  CImg<float> scene_vertices(3, 3, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8);
  CImgList<unsigned int> scene_primitives(CImg<unsigned int>::vector(0, 1, 2));
  CImgList<unsigned char> scene_colors(1, 1, 3, 1, 1, 160);
  // Whatever the display object held before is replaced.
  CImg<float> vertices(9, 3, 1, 1, 7);
  // Four stale entries against one in the scene: if the lists were overwritten without being
  // shortened, the size checks below would fail.
  CImgList<unsigned int> primitives(4, 1, 2, 1, 1, 0u);
  CImgList<unsigned char> colors(4, 1, 3, 1, 1, 9);
  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);

  EXPECT_EQ(vertices, scene_vertices);
  ASSERT_EQ(primitives.size(), 1u);
  ASSERT_EQ(colors.size(), 1u);
  EXPECT_EQ(primitives[0], scene_primitives[0]);
  EXPECT_EQ(colors[0], scene_colors[0]);

  // Changing the copy leaves the scene as it was.
  vertices(0, 0) = 100;
  primitives[0][0] = 2;
  colors[0][0] = 0;
  EXPECT_EQ(scene_vertices(0, 0), 0);
  EXPECT_EQ(scene_primitives[0][0], 0u);
  EXPECT_EQ(scene_colors[0][0], 160);
}

TEST(ResetDisplayObject, CopiesAScanSizedListOnSeveralThreadsAsCImgDoes) {
  // Long enough to be cut into pieces; the display object held a longer list before.
  const unsigned int n = 70000;
  CImg<float> scene_vertices(4, 3, 1, 1, 0);
  CImgList<unsigned int> scene_primitives(n);
  CImgList<unsigned char> scene_colors(n);
  for (unsigned int l = 0; l < n; ++l) {
    // Lengths cycle through 1 to 4 and colours through 0 to 255, so neighbouring entries differ
    // and one copied to the place next to its own is noticed: entry 6 is three values of 2, entry
    // 300 has colour 44.
    scene_primitives[l].assign(1 + l % 4, 1, 1, 1, l % 4);
    scene_colors[l].assign(1, 3, 1, 1, static_cast<unsigned char>(l));
  }
  for (const std::size_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    const scoped_thread_limit limit(threads);
    CImg<float> vertices;
    CImgList<unsigned int> primitives(n + 5000, 2, 1, 1, 1, 7u);
    CImgList<unsigned char> colors(n + 5000, 1, 3, 1, 1, 9);
    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    ASSERT_EQ(primitives.size(), n);
    ASSERT_EQ(colors.size(), n);
    for (unsigned int l = 0; l < n; ++l) {
      ASSERT_EQ(primitives[l], scene_primitives[l]) << l;
      ASSERT_EQ(colors[l], scene_colors[l]) << l;
      ASSERT_NE(primitives[l].data(), scene_primitives[l].data()) << l;
    }
  }
}

// The viewer's object_bounds is the oracle, compared bit for bit: NaN where a row starts with
// it, NaN elsewhere skipped (also at a piece's start), the first of equal zeros kept.
TEST(VertexBounds, EqualsTheViewersBoundsBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  constexpr int piece = 1 << 16;
  struct placed {
    int x;
    float value;
  };
  const struct {
    const char* name;
    int width;
    std::vector<placed> values;
  } cases[] = {
      {"one vertex", 1, {{0, 2.5f}}},
      {"NaN first", 3 * piece + 5, {{0, nan}, {7, -9}, {2 * piece, 9}}},
      {"NaN at the pieces' starts",
       3 * piece + 5,
       {{piece, nan}, {2 * piece, nan}, {piece + 1, -4}}},
      {"a piece of NaN only", 2 * piece + 1, {{2 * piece, nan}}},
      {"zeros of both signs", 3 * piece, {{0, 0.f}, {piece, -0.f}, {2 * piece + 3, -0.f}}},
      {"negative zero first", 3 * piece, {{0, -0.f}, {piece + 9, 0.f}}},
      {"infinities", 2 * piece + 7, {{5, inf}, {2 * piece + 6, -inf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CImg<float> vertices(c.width, 3);
    // Row 0 mixes -0.25 with 0, row 1 is all zeros and row 2 mixes 0 with 0.25. A negative zero
    // put at vertex 0 therefore has to come out as both bounds of row 1.
    cimg_forXY(vertices, x, y) vertices(x, y) = (x % 5 == 0 && x > 0) ? 0.f : 0.25f * float(y - 1);
    // Scaling by row + 1 gives each axis its own numbers, such as 2.5, 5 and 7.5, so mixed-up rows
    // show.
    for (int row = 0; row < 3; ++row)
      for (const placed& p : c.values) vertices(p.x, row) = p.value * float(row + 1);
    for (const std::size_t threads : {1, 3, 8}) {
      const scoped_thread_limit limit(threads);
      const std::array<float, 6> got = vertex_bounds(vertices), expected = object_bounds(vertices);
      // A plain comparison would call NaN unequal to itself and 0 equal to -0; comparing bytes
      // avoids both.
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof got), 0) << threads << " threads";
    }
  }
}
