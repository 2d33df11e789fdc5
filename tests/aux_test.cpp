/*
 * Tests AUX::triBoxOverlap and AUX::planeBoxOverlap, which are expected to return 1 for overlap or
 * mere contact and 0 otherwise. Tables of hand-made cases pin down exact contact, degenerate
 * triangles and NaN input. A random test then compares triBoxOverlap with clipped_overlap, a
 * slower reference in double precision, and leaves out the near-contact cases where rounding could
 * decide the answer.
 */
#include "aux.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

namespace {

// Comparisons with NaN are false, and the rows that hold one expect 0 although their other numbers
// are those of the triangle wholly inside.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The box reaches from centre - half to centre + half on each axis; tri is indexed by vertex, then
// by axis.
struct OverlapCase {
  const char* name;
  float centre[3];
  float half[3];
  float tri[3][3];
  int expected;
};

// Box centred at the origin with half-extents 1 unless the row says otherwise.
const OverlapCase kOverlapCases[] = {
    {"wholly inside", {0, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, 1},
    {"much larger, cutting through",
     {0, 0, 0},
     {1, 1, 1},
     {{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}},
     1},
    {"in the face plane x = 1", {0, 0, 0}, {1, 1, 1}, {{1, -5, -5}, {1, 5, -5}, {1, 0, 5}}, 1},
    {"in the plane x = 1.0001",
     {0, 0, 0},
     {1, 1, 1},
     {{1.0001f, -5, -5}, {1.0001f, 5, -5}, {1.0001f, 0, 5}},
     0},
    {"in the face plane y = -1", {0, 0, 0}, {1, 1, 1}, {{-5, -1, -5}, {5, -1, -5}, {0, -1, 5}}, 1},
    {"in the plane y = -1.0001",
     {0, 0, 0},
     {1, 1, 1},
     {{-5, -1.0001f, -5}, {5, -1.0001f, -5}, {0, -1.0001f, 5}},
     0},
    {"in the face plane z = 1", {0, 0, 0}, {1, 1, 1}, {{-5, -5, 1}, {5, -5, 1}, {0, 5, 1}}, 1},
    {"in the plane z = 1.0001",
     {0, 0, 0},
     {1, 1, 1},
     {{-5, -5, 1.0001f}, {5, -5, 1.0001f}, {0, 5, 1.0001f}},
     0},
    {"touching only the corner (1, 1, 1)",
     {0, 0, 0},
     {1, 1, 1},
     {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}},
     1},
    // Its bounding box and its plane both meet the box: only an edge axis separates.
    {"separated by an edge axis", {0, 0, 0}, {1, 1, 1}, {{2, 0.5f, 0}, {0.5f, 2, 0}, {2, 2, 0}}, 0},
    {"separated by its plane alone",
     {0, 0, 0},
     {1, 1, 1},
     {{3.5f, 0, 0}, {0, 3.5f, 0}, {0, 0, 3.5f}},
     0},
    {"plane through the corner (1, 1, 1)",
     {0, 0, 0},
     {1, 1, 1},
     {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}},
     1},
    {"collinear through the box", {0, 0, 0}, {1, 1, 1}, {{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}}, 1},
    {"coincident inside the box",
     {0, 0, 0},
     {1, 1, 1},
     {{0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}},
     1},
    // A zero normal meets every plane, so these rest on the twelve axis tests alone.
    {"collinear beside the box, split by an edge axis",
     {0, 0, 0},
     {1, 1, 1},
     {{2, 0.5f, 0}, {0.5f, 2, 0}, {1.25f, 1.25f, 0}},
     0},
    {"coincident outside the box",
     {0, 0, 0},
     {1, 1, 1},
     {{1.5f, 0, 0}, {1.5f, 0, 0}, {1.5f, 0, 0}},
     0},
    {"NaN in the centre", {kNaN, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, 0},
    {"NaN in a half-extent", {0, 0, 0}, {1, kNaN, 1}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, 0},
    {"NaN in vertex 0", {0, 0, 0}, {1, 1, 1}, {{kNaN, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, 0},
    {"NaN in vertex 1", {0, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0.5f, kNaN, 0}, {0, 0.5f, 0}}, 0},
    {"NaN in vertex 2", {0, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, kNaN}}, 0},
    {"point box on the triangle", {0.1f, 0.1f, 0}, {0, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1},
    {"point box beside the hypotenuse",
     {0.6f, 0.6f, 0},
     {0, 0, 0},
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     0},
    {"box away from the origin, face contact",
     {10, -20, 30},
     {1, 2, 3},
     {{11, -30, 20}, {11, -10, 20}, {11, -20, 40}},
     1},
    {"box away from the origin, just beyond the face",
     {10, -20, 30},
     {1, 2, 3},
     {{11.001f, -30, 20}, {11.001f, -10, 20}, {11.001f, -20, 40}},
     0},
};

// Each row is copied into local arrays, so nothing the tested function does to its arguments can
// reach the const table. A failed row does not stop the rest, and the trace names it.
TEST(TriBoxOverlap, PublishedCases) {
  for (const OverlapCase& c : kOverlapCases) {
    SCOPED_TRACE(c.name);
    float centre[3], half[3], tri[3][3];
    for (int d = 0; d < 3; ++d) {
      centre[d] = c.centre[d];
      half[d] = c.half[d];
      for (int v = 0; v < 3; ++v) tri[v][d] = c.tri[v][d];
    }
    EXPECT_EQ(AUX::triBoxOverlap(centre, half, tri), c.expected);
  }
}

TEST(PlaneBoxOverlap, ContactCountsAndSignsPickTheCorners) {
  // The plane is given by its normal and one point on it. It meets the box when normal · point
  // lies between the smallest and largest normal · corner, and the normal's signs pick those two
  // corners. For normal (1, -1, 1) the largest is 3, at (1, -1, 1): the point (3, 0, 0) gives 3
  // and touches, (3.5, 0, 0) gives 3.5 and misses. A zero normal gives 0 on both sides, so even a
  // distant point counts as a meeting.
  struct PlaneCase {
    const char* name;
    float normal[3];
    float point[3];
    int expected;
  } const cases[] = {
      {"through the centre", {1, 2, 3}, {0, 0, 0}, 1},
      {"touching the face x = 1", {1, 0, 0}, {1, 0, 0}, 1},
      {"touching the face x = -1", {1, 0, 0}, {-1, 0, 0}, 1},
      {"beyond x = 1", {1, 0, 0}, {1.5f, 0, 0}, 0},
      {"beyond x = -1", {1, 0, 0}, {-1.5f, 0, 0}, 0},
      {"negative normal touching the corner (-1, -1, -1)", {-1, -1, -1}, {-3, 0, 0}, 1},
      {"negative normal beyond that corner", {-1, -1, -1}, {-3.5f, 0, 0}, 0},
      {"mixed signs touching the corner (1, -1, 1)", {1, -1, 1}, {3, 0, 0}, 1},
      {"mixed signs beyond that corner", {1, -1, 1}, {3.5f, 0, 0}, 0},
      {"zero normal", {0, 0, 0}, {100, 100, 100}, 1},
  };
  // The box is centred at the origin, so the points above are relative to its centre.
  float half[3] = {1, 1, 1};
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    float normal[3] = {c.normal[0], c.normal[1], c.normal[2]};
    float point[3] = {c.point[0], c.point[1], c.point[2]};
    EXPECT_EQ(AUX::planeBoxOverlap(normal, point, half), c.expected);
  }
}

using Vec = std::array<double, 3>;

// Reference of another kind: clips the triangle against the box's six half-spaces in double
// precision; whatever survives the clipping lies in both.
bool clipped_overlap(const Vec& centre, const Vec& half, const Vec (&tri)[3]) {
  // The polygon is a closed loop of corners; each cut reads poly and builds its result in next.
  std::vector<Vec> poly(tri, tri + 3), next;
  for (int d = 0; d < 3; ++d) {
    for (double side : {-1.0, 1.0}) {
      next.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        const Vec& a = poly[i];
        // The remainder joins the last corner to the first, so the closing edge is clipped too.
        const Vec& b = poly[(i + 1) % poly.size()];
        // Zero or less means inside this half-space. With side -1 the test becomes a[d] >=
        // centre[d] - half[d], with side 1 a[d] <= centre[d] + half[d].
        const double fa = side * (a[d] - centre[d]) - half[d];
        const double fb = side * (b[d] - centre[d]) - half[d];
        // Corners exactly on the plane are kept, so contact counts as overlap here as well.
        if (fa <= 0) next.push_back(a);
        if ((fa <= 0) != (fb <= 0)) {
          // Exactly one of fa and fb is above zero, so the divisor cannot be zero. With fa = -1
          // and fb = 3, t is 0.25, a quarter of the way from a to b.
          const double t = fa / (fa - fb);
          next.push_back(
              {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
        }
      }
      poly.swap(next);
      // Nothing can come back once the polygon is empty, so the answer is settled.
      if (poly.empty()) return false;
    }
  }
  return true;
}

// Random boxes and triangles, large and small, near and far, checked against the clipping
// reference wherever growing or shrinking the box by a margin does not change its answer.
TEST(TriBoxOverlap, AgreesWithClippingAwayFromContact) {
  // The fixed seed makes a run repeatable, though the distributions may draw other numbers with
  // another standard library.
  std::mt19937 rng(20240605);
  // The smallest half-extent, 0.1, is well above the margin, so the shrunken box never turns
  // inside out.
  std::uniform_real_distribution<float> centre_d(-2, 2), half_d(0.1f, 2), wide(-5, 5),
      anchor(-3, 3), local(-1, 1);
  constexpr double margin = 1e-3;
  int checked = 0, overlapping = 0, skipped = 0;
  for (int n = 0; n < 20000; ++n) {
    float centre[3], half[3], tri[3][3];
    for (int d = 0; d < 3; ++d) {
      centre[d] = centre_d(rng);
      half[d] = half_d(rng);
    }
    // Odd cases keep each vertex within 1 of a common anchor on every axis; even ones spread the
    // vertices over the whole range from -5 to 5.
    const bool small = n % 2 == 1;
    float base[3];
    for (float& b : base) b = anchor(rng);
    for (auto& v : tri)
      for (int d = 0; d < 3; ++d) v[d] = small ? base[d] + local(rng) : wide(rng);

    Vec c, grown, shrunk;
    Vec t[3];
    for (int d = 0; d < 3; ++d) {
      c[d] = static_cast<double>(centre[d]);
      grown[d] = static_cast<double>(half[d]) + margin;
      shrunk[d] = static_cast<double>(half[d]) - margin;
      for (int v = 0; v < 3; ++v) t[v][d] = static_cast<double>(tri[v][d]);
    }
    // The shrunken box lies inside the true one, and that inside the grown one. If the grown box
    // misses the triangle, so does the true box; if the shrunken one meets it, so does the true
    // box. Equal answers therefore settle the true one, and unequal ones mean contact is too close
    // to judge.
    const bool outer = clipped_overlap(c, grown, t);
    if (outer != clipped_overlap(c, shrunk, t)) {
      ++skipped;
      continue;
    }
    ++checked;
    overlapping += outer;
    // Stops at the first disagreement, which keeps one fault from filling the log with thousands
    // of failures.
    ASSERT_EQ(AUX::triBoxOverlap(centre, half, tri), outer ? 1 : 0)
        << "case " << n << ": centre " << centre[0] << ' ' << centre[1] << ' ' << centre[2]
        << ", half " << half[0] << ' ' << half[1] << ' ' << half[2];
  }
  // The sample must exercise both answers to mean anything.
  EXPECT_GT(overlapping, checked / 10);
  EXPECT_GT(checked - overlapping, checked / 10);
  // Keeps the margin from hiding too much: with 19800 cases checked, fewer than 396 may be
  // skipped.
  EXPECT_LT(skipped, checked / 50);
}

}  // namespace
