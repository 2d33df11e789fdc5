// The indexes against their promise: the same answer as the plain float tests, at the places
// where a grid goes wrong first: on a cell border, at exactly the radius or the tolerance, and
// where a float difference meets a double tolerance.

#include "spatial_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "visualisation.h"

namespace {

// The float just below and just above v.
float below(float v) { return std::nextafter(v, -INFINITY); }
float above(float v) { return std::nextafter(v, INFINITY); }

}  // namespace

TEST(HeatIndex, TheLargestScoreCloserThanTheRadius) {
  // Hypotheses a radius apart put the queries between them on cell borders; the far one
  // stretches the grid. Scores below min_thres (0.15) are left out.
  const std::vector<hypothesis> list = {{0, 0, 0, 0.9f, 0},        {1000, 0, 0, 0.6f, 0},
                                        {-3000, 250, 40, 0.3f, 0}, {1e5f, 0, 0, 0.2f, 0},
                                        {500, 0, 0, 0.1f, 0},      {0, 0, 500, 0.95f, 1}};
  const heat_index index(list, 0.15f, heat_radius_squared);
  ASSERT_FALSE(index.empty());
  const struct {
    float x, y, z;
    float weight;
  } cases[] = {
      {0, 0, 0, 0.9f},           // on a hypothesis; the 0.95 one is exactly 500 away
      {500, 0, 0, 0},            // exactly the radius from 0.9 and from 0.6
      {below(500), 0, 0, 0.9f},  // a float inside
      {above(500), 0, 0, 0.6f},  // and inside the other one's
      {0, 500, 0, 0},            // the radius along y
      {0, below(500), 0, 0.9f},
      {1000, 0, -500, 0},  // and along z
      {1000, 0, above(-500), 0.6f},
      {-2700, 650, 40, 0},            // 300² + 400² is the radius squared exactly
      {above(-2700), 650, 40, 0},     // further away
      {-2700, below(650), 40, 0.3f},  // just inside
      {0, 0, 250, 0.95f},             // between 0.9 and 0.95: the larger
      {1e5f, 0, below(500), 0.2f},    // the lone far one
      {1e5f, 0, 500, 0},
      {5e4f, 0, 0, 0},  // nothing near
  };
  std::uint32_t hint = UINT32_MAX;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
    EXPECT_EQ(index.weight(c.x, c.y, c.z, hint), c.weight);
    std::uint32_t fresh = UINT32_MAX;
    EXPECT_EQ(index.weight(c.x, c.y, c.z, fresh), c.weight) << "without the hint";
  }
}

TEST(HeatIndex, NoQualifyingHypothesisIsEmpty) {
  const std::vector<hypothesis> list = {
      {0, 0, 0, 0.1f, 0}, {1, 2, 3, 0, 0}, {NAN, 0, 0, 0.9f, 0}, {0, INFINITY, 0, 0.9f, 0}};
  const heat_index index(list, 0.5f, heat_radius_squared);
  EXPECT_TRUE(index.empty());
}

TEST(SuppressionIndex, MarksTheLaterEntriesWithinEveryTolerance) {
  // Tolerances as the run makes them (half the human's tenths, and pi/4 as a double): cells one
  // tolerance wide, so that the rows at exactly a tolerance sit on cell borders.
  const double tolerance[4] = {100, 50, 20, angle_tolerance};
  const float quarter = static_cast<float>(angle_tolerance);  // rounds above pi/4
  ASSERT_GT(static_cast<double>(quarter), angle_tolerance);
  const struct {
    const char* name;
    hypothesis h;
    bool suppressed;
  } cases[] = {
      {"the candidate", {0, 0, 0, 1, 0}, false},
      {"the same place", {0, 0, 0, 0.9f, 0}, true},
      {"exactly the x tolerance", {100, 0, 0, 0.9f, 0}, true},
      {"a float beyond on x", {above(100), 0, 0, 0.9f, 0}, false},
      {"exactly the y tolerance below", {0, -50, 0, 0.9f, 0}, true},
      {"a float beyond on y", {0, below(-50), 0, 0.9f, 0}, false},
      {"exactly the z tolerance", {0, 0, 20, 0.9f, 0}, true},
      {"the corner of all four", {100, -50, -20, 0.9f, below(quarter)}, true},
      {"the corner, heading a float beyond pi/4", {100, -50, -20, 0.9f, quarter}, false},
      {"the corner, z a float beyond", {100, -50, above(20), 0.9f, below(quarter)}, false},
      {"the heading the other way", {-100, 50, 20, 0.9f, -below(quarter)}, true},
      {"two tolerances away", {200, 0, 0, 0.9f, 0}, false},
      {"not finite", {NAN, 0, 0, 0.9f, 0}, false},
      // The grid starts at x = -300, so that x = 100 and x = 200 lie on cell borders.
      {"three tolerances below on x", {-300, 0, 0, 0.9f, 0}, false},
      {"far on z", {0, 0, 1000, 0.1f, 0}, false},
  };
  std::vector<hypothesis> list;
  for (const auto& c : cases) list.push_back(c.h);
  suppression_index index(list, tolerance);
  std::vector<unsigned char> suppressed(list.size(), 0);
  index.suppress(0, list[0], suppressed);
  for (std::size_t j = 0; j < list.size(); ++j) {
    SCOPED_TRACE(cases[j].name);
    EXPECT_EQ(suppressed[j] != 0, cases[j].suppressed);
    // The promise: the straightforward test decides.
    if (j > 0 && std::isfinite(list[j].x)) {
      EXPECT_EQ(within_tolerance(list[j], list[0], tolerance), cases[j].suppressed);
    }
  }
  // A later candidate marks only what lies after it and is not marked yet: the one at 200 is
  // within x of the one at exactly 100, and "a float beyond" is within of both.
  index.suppress(2, list[2], suppressed);
  EXPECT_TRUE(suppressed[11]) << "200 is within 100 of 100";
  EXPECT_TRUE(suppressed[3]) << "a float above 100 is within 100 of 100";
  EXPECT_FALSE(suppressed[0]);
}
