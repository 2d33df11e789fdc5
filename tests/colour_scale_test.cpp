// The colour scale at its band boundaries, its ends and on ranges that overflow or vanish.

#include "colour_scale.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using cimg_library::CImg;

namespace {

using Rgb = std::array<int, 3>;

// Widening the three channels to int lets a failed comparison print them as plain numbers.
Rgb rgb_of(const CImg<unsigned char>& c) { return {c[0], c[1], c[2]}; }

TEST(ColorMap, MatchesTheScaleAtEveryExample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Fractions are cut, not rounded: 0.125 is halfway through the first band, blue 144 + 111 / 2 =
  // 199.5, and gives 199. On 0.5..1 the value 0.99 lies at 0.98 of the range, so green is 255 *
  // 0.02 * 4 = 20.4 and gives 20. NaN takes the top colour.
  struct Case {
    float min, max, value;
    Rgb color;
  } cases[] = {
      {0, 1, -1, {0, 0, 144}},        {0, 1, 0, {0, 0, 144}},
      {0, 1, 0.125f, {0, 0, 199}},    {0, 1, 0.2499f, {0, 0, 254}},
      {0, 1, 0.25f, {0, 0, 255}},     {0, 1, 0.375f, {0, 127, 255}},
      {0, 1, 0.5f, {0, 255, 255}},    {0, 1, 0.625f, {127, 255, 128}},
      {0, 1, 0.75f, {255, 255, 0}},   {0, 1, 0.875f, {255, 127, 0}},
      {0, 1, 0.9999f, {255, 0, 0}},   {0, 1, 1, {255, 0, 0}},
      {0, 1, 2, {255, 0, 0}},         {0, 1, nan, {255, 0, 0}},
      {0.5f, 1, 1, {255, 0, 0}},      {0.5f, 1, 1.2f, {255, 0, 0}},
      {0.5f, 1, 1.4f, {255, 0, 0}},   {0.5f, 1, 0.99f, {255, 20, 0}},
      {-1, 0, -0.25f, {255, 255, 0}}, {-1, 0, -0.125f, {255, 127, 0}},
      {-1, 0, -1, {0, 0, 144}},       {1, 1, 1, {255, 0, 0}},
      {1, 1, 0.5f, {0, 0, 144}},      {1, 0.5f, 1.5f, {255, 0, 0}},
      {1, 0.5f, 0.5f, {0, 0, 144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value << " on " << c.min << ".." << c.max);
    // Whatever the image held before must not matter.
    for (int garbage : {0, 77, 255}) {
      // A channel that colorMap left alone would keep the fill, and no expected number equals all
      // three fills.
      CImg<unsigned char> color(3, 1, 1, 1, static_cast<unsigned char>(garbage));
      colorMap(color, c.value, c.min, c.max);
      EXPECT_EQ(rgb_of(color), c.color);
    }
  }
}

TEST(ColorMap, DegenerateRangesStayOnTheScale) {
  // Ranges that overflow or vanish must still give one of the scale's colours, never wrap.
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The width of -big..big overflows to infinity in float, yet its top must still be red. At the
  // other end, 2 * tiny is exactly half of 4 * tiny, so even a subnormal range must give the
  // middle colour.
  struct Case {
    float min, max, value;
    Rgb color;
  } cases[] = {{0, inf, 1, {0, 0, 144}},
               {0, inf, inf, {255, 0, 0}},
               {-big, big, big, {255, 0, 0}},
               {0, inf, big, {0, 0, 144}},
               {0, 4 * tiny, 2 * tiny, {0, 255, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value << " on " << c.min << ".." << c.max);
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, c.value, c.min, c.max);
    EXPECT_EQ(rgb_of(color), c.color);
  }
}

}  // namespace
