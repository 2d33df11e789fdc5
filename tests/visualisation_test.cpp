/*
 * Tests painting scores onto a mesh as a heat map, posing a human mesh, and choosing candidates
 * and adding their posed copies to the scene. A hypothesis is written {x, y, z, score, angle}.
 * Small helpers build the meshes, and scale asks colorMap which colour a score should get. The
 * last part compares two routes to one answer: max_weights and survivors run once over a list and
 * are then read at many thresholds, and the result has to equal what paint_heat_map and
 * select_candidates give when run anew for each threshold.
 */
#include "visualisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour_scale.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

using Rgb = std::array<int, 3>;

// Flat indexing reads the 3 × 1 images that colorMap fills and the 1 × 3 gray ones alike, and int
// makes a failure print numbers instead of characters.
Rgb rgb_of(const CImg<unsigned char>& c) { return {c[0], c[1], c[2]}; }

// The expected colour comes from colorMap itself, so tests built on this check which weight or
// score was used, not what the scale looks like.
Rgb scale(float value, float min, float max) {
  CImg<unsigned char> c(3, 1, 1, 1);
  colorMap(c, value, min, max);
  return rgb_of(c);
}

// Vertices as 3 × N from a list of points.
CImg<float> points(const std::vector<std::array<float, 3>>& p) {
  // Column j is vertex j and row a its axis; in memory all x come first, then all y, then all z.
  CImg<float> v(static_cast<unsigned int>(p.size()), 3);
  for (unsigned int j = 0; j < p.size(); ++j)
    for (unsigned int a = 0; a < 3; ++a) v(j, a) = p[j][a];
  return v;
}

CImgList<unsigned int> faces(const std::vector<std::vector<unsigned int>>& f) {
  CImgList<unsigned int> list;
  for (const auto& face : f) {
    // An empty face becomes an empty image that is still inserted, so primitive numbers stay
    // aligned with the colours.
    CImg<unsigned int> p(1, static_cast<unsigned int>(face.size()));
    for (unsigned int k = 0; k < face.size(); ++k) p[k] = face[k];
    list.insert(p);
  }
  return list;
}

// A gray entry is 1 × 3 while a painted one becomes 3 × 1, so the shape as well as the value 160
// tells whether an entry was repainted.
CImgList<unsigned char> gray(unsigned int n) { return CImgList<unsigned char>(n, 1, 3, 1, 1, 160); }

// ---------------------------------------------------------------------------------------------
// Heat map

// A hypothesis at vertex 0 with score 0.5 weighs the vertices closer than 500 units only.
struct HeatScene {
  CImg<float> vertices = points({{0, 0, 0},       // 0: the hypothesis's position
                                 {500, 0, 0},     // 1: exactly 500 away: not reached
                                 {0, 499.9f, 0},  // 2: just inside
                                 {2000, 0, 0},    // 3..5: far away
                                 {2000, 500, 0},
                                 {2500, 0, 0}});
  CImgList<unsigned int> primitives = faces({{0, 1, 3},       // weighted through vertex 0
                                             {1, 3, 4},       // nothing reached
                                             {3, 4, 2},       // weighted through its last index
                                             {1},             // a point on the unreached vertex
                                             {2, 5},          // a segment on a reached vertex
                                             {3, 4, 5, 0}});  // only its fourth index is reached
  CImgList<unsigned char> colors = gray(6);
};

TEST(PaintHeatMap, ColoursPrimitivesByTheirFirstThreeVertices) {
  HeatScene s;
  paint_heat_map({{0, 0, 0, 0.5f, 0}}, 0, 1, 6, s.vertices, s.primitives, s.colors);
  // Vertices 0 and 2 both carry 0.5, the middle of the 0 to 1 scale, which is cyan. A primitive
  // with no reached vertex among its first three has weight 0 and gets the bottom colour. These
  // colours are literal, so this test pins colorMap as well.
  const Rgb cyan{0, 255, 255}, bottom{0, 0, 144};
  const Rgb expected[] = {cyan, bottom, cyan, bottom, cyan, bottom};
  ASSERT_EQ(s.colors.size(), 6u);
  for (unsigned int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rgb_of(s.colors[i]), expected[i]);
    // Each colour is a 3 × 1 image, as colorMap fills it.
    EXPECT_EQ(s.colors[i].width(), 3);
    EXPECT_EQ(s.colors[i].height(), 1);
  }
}

TEST(PaintHeatMap, WeightsFollowTheQualifyingScores) {
  struct Case {
    const char* name;
    std::vector<hypothesis> list;
    // The two limits do double duty: min_thres shuts out lower scores, and together they are the
    // ends of the colour scale.
    float min_thres, max_thres;
    float weight;  // expected weight of vertex 0 (the triangle 0, 1, 2 takes it)
  } cases[] = {
      {"empty list", {}, 0, 1, 0},
      {"two scores on one vertex, either order",
       {{0, 0, 0, 0.8f, 0}, {10, 0, 0, 0.6f, 0}},
       0,
       1,
       0.8f},
      {"two scores on one vertex, other order",
       {{10, 0, 0, 0.8f, 0}, {0, 0, 0, 0.6f, 0}},
       0,
       1,
       0.8f},
      {"a score below min_thres has no effect", {{0, 0, 0, 0.49f, 0}}, 0.5f, 0.5f, 0},
      // With min_thres = max_thres a weight of exactly min_thres is red, anything below blue.
      {"a score equal to a positive min_thres counts", {{0, 0, 0, 0.5f, 0}}, 0.5f, 0.5f, 0.5f},
      {"a negative score never raises a weight", {{0, 0, 0, -0.5f, 0}}, -1, 1, 0},
      {"a zero score never raises a weight", {{0, 0, 0, 0, 0}}, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hypotheses sit at or near vertex 0, and the other two vertices are about 3000 away, out
    // of reach. With scores 0.8 and 0.6, vertex 0 has to take the larger one, 0.8, and neither
    // their sum nor the one that came last.
    CImg<float> vertices = points({{0, 0, 0}, {3000, 0, 0}, {0, 3000, 0}});
    // The second primitive names the two unreached vertices only, so it has to get the colour of
    // weight 0 in every case; another colour means that a weight went to the wrong vertex.
    CImgList<unsigned int> primitives = faces({{0, 1, 2}, {1, 2, 1}});
    CImgList<unsigned char> colors = gray(2);
    paint_heat_map(c.list, c.min_thres, c.max_thres, 3, vertices, primitives, colors);
    EXPECT_EQ(rgb_of(colors[0]), scale(c.weight, c.min_thres, c.max_thres));
    EXPECT_EQ(rgb_of(colors[1]), scale(0, c.min_thres, c.max_thres));
  }
}

TEST(PaintHeatMap, TriangleTakesItsStrongestVertex) {
  CImg<float> vertices = points({{0, 0, 0}, {3000, 0, 0}, {0, 3000, 0}});
  // Each hypothesis lies on one vertex and the vertices are at least 3000 apart, so vertex 1 has
  // 0.9, vertex 2 has 0.4 and vertex 0 has 0.2. The strongest vertex comes second in one triangle
  // and last in the other, so its place among the indices must not matter.
  CImgList<unsigned int> primitives = faces({{0, 1, 2}, {2, 0, 1}});
  CImgList<unsigned char> colors = gray(2);
  const std::vector<hypothesis> list = {
      {3000, 0, 0, 0.9f, 0}, {0, 3000, 0, 0.4f, 0}, {0, 0, 0, 0.2f, 0}};
  paint_heat_map(list, 0, 1, 3, vertices, primitives, colors);
  EXPECT_EQ(rgb_of(colors[0]), scale(0.9f, 0, 1));
  EXPECT_EQ(rgb_of(colors[1]), scale(0.9f, 0, 1));
}

TEST(PaintHeatMap, IgnoresIndicesBeyondTheVertices) {
  CImg<float> vertices = points({{0, 0, 0}, {3000, 0, 0}});
  // With two vertices, index 99 names nothing. It has to be skipped without ending the loop: in
  // {1, 99, 0} the weight 0.5 comes from the index after it. The primitives {99} and {} have no
  // usable index, yet they are still painted, with the colour of weight 0.
  CImgList<unsigned int> primitives = faces({{1, 99, 0}, {99}, {}});
  CImgList<unsigned char> colors = gray(3);
  paint_heat_map({{0, 0, 0, 0.5f, 0}}, 0, 1, 2, vertices, primitives, colors);
  EXPECT_EQ(rgb_of(colors[0]), scale(0.5f, 0, 1));
  EXPECT_EQ(rgb_of(colors[1]), scale(0, 0, 1));
  EXPECT_EQ(rgb_of(colors[2]), scale(0, 0, 1));
}

TEST(WeightVertices, WeighsOnlyVerticesCloserThan500Units) {
  // Squared distances straddling 250000 in single precision.
  CImg<float> vertices = points(
      {{500, 0, 0}, {0, 0, -500}, {300, 400, 0}, {499.99f, 0, 0}, {299.99f, 400, 0}, {0, 0, 0}});
  CImg<float> weights(6, 1, 1, 1, 0);
  weight_vertices(0, 0, 0, 0.5f, vertices, weights);
  // The first three vertices are at a squared distance of exactly 250000 (300² + 400² for the
  // third) and stay at 0, since the limit itself does not count. The next two give about 249990
  // and 249994 and are inside.
  const float expected[] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(weights[j], expected[j]) << j;
  // A lower score never lowers a weight.
  weight_vertices(0, 0, 0, 0.25f, vertices, weights);
  EXPECT_EQ(weights[5], 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Pose transform

TEST(MakePose, AngleZeroIsTheIdentityPlusTranslation) {
  const CImg<float> pose = make_pose({7, -8, 9, 0.5f, 0});
  ASSERT_EQ(pose.width(), 4);
  ASSERT_EQ(pose.height(), 4);
  // The pose is read row by row, four values to a row, so the translation 7, -8, 9 sits at k = 3,
  // 7 and 11, which is column 3. The score 0.5 appears nowhere in the matrix.
  const float expected[16] = {1, 0, 0, 7, 0, 1, 0, -8, 0, 0, 1, 9, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(pose[k], expected[k]) << k;
}

TEST(TransformMesh, TurnsAboutYAsTheAngleSays) {
  const float pi = 3.14159265358979f;
  struct Case {
    float angle;
    // A positive angle takes +x to +z and +z to -x, that is x' = c x - s z and z' = s x + c z with
    // y untouched. The cases for pi / 2 and -pi / 2 would swap if the sign of s were turned round.
    std::array<float, 3> from, to;
  } cases[] = {{pi / 2, {1, 0, 0}, {0, 0, 1}},
               {pi / 2, {0, 0, 1}, {-1, 0, 0}},
               {-pi / 2, {1, 0, 0}, {0, 0, -1}},
               {pi, {2, 3, 4}, {-2, 3, -4}},
               {0, {2, 3, 4}, {2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    CImg<float> pose = make_pose({0, 0, 0, 1, c.angle});
    CImg<float> source = points({c.from}), destination(1, 3, 1, 1, 0);
    transform_mesh(pose, source, destination);
    // The float pi is slightly off, so the cosine of pi / 2 does not come out as exactly 0; hence
    // a tolerance here instead of exact equality.
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(destination(0, a), c.to[static_cast<std::size_t>(a)], 1e-6);
  }
}

TEST(TransformMesh, MatchesTheWrittenOrderOfOperations) {
  // Expected floats computed once outside the product (numpy float32, every product and sum
  // rounded in the written order: c = 1 - 2 (sn sn), s = 2 (sn cs), then
  // ((P0 vx + P1 vy) + P2 vz) + P3 per row), so that a reordered sum or a fused product shows.
  const float source_xyz[3][3] = {
      {-857.900024f, 9.5f, -0.5f}, {333.299988f, -1710.25f, 150.75f}, {0.001f, 0.25f, -999.99f}};
  const struct {
    hypothesis h;
    // The formulas above use the sine sn and cosine cs of half the angle. Traced for the third
    // case and the last vertex, whose x is 0.001 and z is -999.99: 0.707106709 × 0.001 +
    // 0.707106829 × 999.99 + 123.456 gives about 830.5565, the first number of its row in moved.
    float c, s;         // rotation entries of the pose
    float moved[3][3];  // each source vertex posed
  } cases[] = {
      {{-512.25f, 37.125f, 981.5f, 1, 2.3f},
       -0.666276097f,
       0.745705247f,
       {{59.7211304f, 46.625f, 342.09259f},
        {-846.734863f, -1673.125f, 1129.60242f},
        {233.447083f, 37.375f, 1647.77014f}}},
      {{0.1f, -1000, 3.3f, 1, -6.9f},
       0.815725029f,
       -0.578439891f,
       {{-699.999817f, -990.5f, 499.135712f},
        {359.180939f, -2710.25f, -66.5234528f},
        {-578.333313f, -999.75f, -812.417419f}}},
      {{123.456f, 0, -77.7f, 1, 0.785398185f},
       0.707106709f,
       0.707106829f,
       {{-482.817322f, 9.5f, -684.680542f},
        {252.5383f, -1710.25f, 264.575012f},
        {830.556458f, 0.25f, -784.798889f}}},
      {{-0.001f, 500.5f, 0.002f, 1, 5.5f},
       0.708669782f,
       -0.705540359f,
       {{-608.321594f, 510, 604.930786f},
        {342.558838f, -1209.75f, -128.322617f},
        {-705.533569f, 500.75f, -708.661377f}}},
  };
  CImg<float> source(3, 3);
  for (int j = 0; j < 3; ++j)
    for (int a = 0; a < 3; ++a) source(j, a) = source_xyz[j][a];
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.h.angle);
    CImg<float> pose = make_pose(c.h);
    // Elements are addressed as (column, row), so -s is in the top row and s in the third.
    // Checking the matrix before the vertices tells a wrong pose from a wrong product.
    EXPECT_EQ(pose(0, 0), c.c);
    EXPECT_EQ(pose(2, 0), -c.s);
    EXPECT_EQ(pose(0, 2), c.s);
    EXPECT_EQ(pose(2, 2), c.c);
    EXPECT_EQ(pose(1, 1), 1);

    CImg<float> out(3, 3), in_place(source);
    transform_mesh(pose, source, out);
    // With one buffer as source and destination, a vertex's three old coordinates have to be read
    // before the first new one is written; otherwise z' would be computed from the new x. in_place
    // is a copy of its own, so source stays intact for the next case.
    transform_mesh(pose, in_place, in_place);
    EXPECT_EQ(out, in_place);
    for (int j = 0; j < 3; ++j)
      for (int a = 0; a < 3; ++a)
        EXPECT_EQ(out(j, a), c.moved[j][a]) << "vertex " << j << " axis " << a;
  }
}

TEST(TransformMesh, EmptySourceLeavesTheDestinationAlone) {
  CImg<float> pose = make_pose({1, 2, 3, 1, 0.3f});
  CImg<float> source, destination(2, 3, 1, 1, 42);
  transform_mesh(pose, source, destination);
  // The number of source vertices has to drive the loop. If the destination's width did, its two
  // columns would be overwritten although there is nothing to pose.
  for (float v : destination) EXPECT_EQ(v, 42);
}

TEST(Transform, UsesTheFourthValueAsGiven) {
  CImg<float> pose = make_pose({10, 20, 30, 1, 0});
  CImg<float> point(4, 1, 1, 1, 0), result(3, 1, 1, 1, 0);
  point[0] = 1;
  point[1] = 2;
  point[2] = 3;
  // The fourth value multiplies the translation, so 2 adds it twice: 1 + 2 × 10 = 21, 2 + 2 × 20 =
  // 42 and 3 + 2 × 30 = 63.
  point[3] = 2;
  transform(pose, point, result);
  EXPECT_EQ(result[0], 21);
  EXPECT_EQ(result[1], 42);
  EXPECT_EQ(result[2], 63);
  point[3] = 1;
  // With the fourth value at 1 the translation is added once, as transform_mesh does for each
  // vertex, so the two functions have to agree exactly.
  CImg<float> vertex = points({{1, 2, 3}}), moved(1, 3);
  transform(pose, point, result);
  transform_mesh(pose, vertex, moved);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(result[a], moved(0, a));
}

// ---------------------------------------------------------------------------------------------
// Candidate selection

TEST(HumanExtents, TruncatesTheLargestCoordinatePerAxis) {
  // The largest coordinate counts, not the span from -857.9 to 857.9, and it is cut toward zero:
  // 857.9 gives 857 and 0.5 gives 0.
  EXPECT_EQ(human_extents(points({{-857.9f, -9.5f, -0.5f}, {857.9f, 9.5f, 0.5f}})),
            (std::array<int, 3>{857, 9, 0}));
  // The maximum never falls below -10000, so an axis on which the mesh lies wholly lower reports
  // that value, and so does a mesh without vertices.
  EXPECT_EQ(human_extents(points({{-20000, 3, 1}})), (std::array<int, 3>{-10000, 3, 1}));
  EXPECT_EQ(human_extents(CImg<float>()), (std::array<int, 3>{-10000, -10000, -10000}));
  // 1e20 does not fit into an int, and converting it directly would be undefined behaviour; the
  // result stops at the largest int instead.
  EXPECT_EQ(human_extents(points({{1e20f, 0, 0}})), (std::array<int, 3>{2147483647, 0, 0}));
}

// A one-vertex human at its origin: every shown copy adds exactly the candidate's position.
struct Selection {
  // Turning the origin about the y axis leaves it in place, so the angle has no influence on where
  // a copy lands and positions can be compared exactly.
  CImg<float> human = points({{0, 0, 0}});
  CImgList<unsigned int> human_faces = faces({{0}});
  CImg<float> working = points({{0, 0, 0}});
  CImg<float> vertices = points({{-1, -1, -1}});
  CImgList<unsigned int> primitives = faces({{0}});
  CImgList<unsigned char> colors = gray(1);

  // Runs the selection (the fast form, or the straightforward one) and returns the positions
  // of the copies shown, in order.
  std::vector<std::array<float, 3>> run(std::vector<hypothesis>& list, float cand_thres,
                                        std::array<int, 3> tenths, bool one_by_one = false) {
    (one_by_one ? select_candidates_one_by_one : select_candidates)(
        list, human, human_faces, working, 0, 1, cand_thres, tenths, vertices, primitives, colors);
    // Column 0 is the scene's own vertex, so the copies start at column 1 and take one column
    // each.
    std::vector<std::array<float, 3>> shown;
    for (int j = 1; j < vertices.width(); ++j)
      shown.push_back({vertices(j, 0), vertices(j, 1), vertices(j, 2)});
    return shown;
  }
};

TEST(SelectCandidates, GreedySuppression) {
  // The tolerance pi / 4 as a double is about 0.785398163, while this float is about 0.785398185,
  // so two angles that differ by it are just too far apart to be merged.
  const float quarter_pi_f = 0.785398163397448309616f;  // the float nearest pi/4, above it
  // The next float after 425, about 425.00003, is the smallest coordinate that lies beyond the
  // tolerance.
  const float above_425 = std::nextafter(425.0f, 1000.0f);
  const std::array<int, 3> tenths_857{85, 85, 85};  // extent 857: tolerance 425 on each axis
  using P = std::array<float, 3>;
  // The walk shows the first entry, erases the later ones within the tolerance on all three axes
  // and in angle, and goes on with the next one left. In the greedy case 0 erases 400, but 800 is
  // farther than 425 from 0 and is shown, although it is only 400 from the erased entry. Angles
  // are subtracted as plain numbers: 0.1 and 6.2 differ by 6.1 and are both kept.
  struct Case {
    const char* name;
    std::vector<hypothesis> list;  // sorted by descending score
    // The walk ends at the first score below this, but the entries behind that point can still be
    // erased by a shown one. In the case with scores 0.9, 0.4, 0.3 and 0.2 the third entry goes
    // because it is 10 away from the first, and three entries remain.
    float cand_thres;
    std::array<int, 3> tenths;
    std::vector<P> shown;
    std::size_t remaining;  // entries left in the list afterwards
  } cases[] = {
      {"empty list", {}, 0.5f, tenths_857, {}, 0},
      {"first score below cand_thres", {{1, 2, 3, 0.4f, 0}}, 0.5f, tenths_857, {}, 1},
      {"a score equal to cand_thres is a candidate",
       {{1, 2, 3, 0.5f, 0}},
       0.5f,
       tenths_857,
       {{1, 2, 3}},
       1},
      {"of two identical entries the first is shown",
       {{1, 2, 3, 0.9f, 0.3f}, {1, 2, 3, 0.8f, 0.3f}},
       0.5f,
       tenths_857,
       {{1, 2, 3}},
       1},
      // An extent of 857 gives a tenth of 85 and a tolerance of 425, not 428.5.
      {"tenths 85: 426 away is shown, 425 away erased",
       {{0, 0, 0, 0.9f, 0}, {426, 0, 0, 0.8f, 0}, {0, 0, 425, 0.7f, 0}},
       0.5f,
       tenths_857,
       {{0, 0, 0}, {426, 0, 0}},
       2},
      {"exactly at the tolerance on every axis: erased",
       {{0, 0, 0, 0.9f, 1}, {425, -425, 425, 0.8f, 1}},
       0.5f,
       tenths_857,
       {{0, 0, 0}},
       1},
      {"just beyond the tolerance: shown",
       {{0, 0, 0, 0.9f, 1}, {above_425, 0, 0, 0.8f, 1}},
       0.5f,
       tenths_857,
       {{0, 0, 0}, {above_425, 0, 0}},
       2},
      {"no wrap-around: 0.1 and 6.2 are both shown",
       {{0, 0, 0, 0.9f, 0.1f}, {0, 0, 0, 0.8f, 6.2f}},
       0.5f,
       tenths_857,
       {{0, 0, 0}, {0, 0, 0}},
       2},
      {"-0.5 and 0.2 are within the angle tolerance",
       {{0, 0, 0, 0.9f, -0.5f}, {0, 0, 0, 0.8f, 0.2f}},
       0.5f,
       tenths_857,
       {{0, 0, 0}},
       1},
      {"the float nearest pi/4 is beyond the double tolerance",
       {{0, 0, 0, 0.9f, 0}, {0, 0, 0, 0.8f, quarter_pi_f}},
       0.5f,
       tenths_857,
       {{0, 0, 0}, {0, 0, 0}},
       2},
      {"extent 9: tolerance 0, only equal coordinates are erased",
       {{0, 0, 0, 0.9f, 0}, {0.001f, 0, 0, 0.8f, 0}, {0, 0, 0, 0.7f, 0}},
       0.5f,
       {0, 0, 0},
       {{0, 0, 0}, {0.001f, 0, 0}},
       2},
      {"greedy: an entry near an erased one is still shown",
       {{0, 0, 0, 0.9f, 0}, {400, 0, 0, 0.8f, 0}, {800, 0, 0, 0.7f, 0}},
       0.5f,
       tenths_857,
       {{0, 0, 0}, {800, 0, 0}},
       2},
      {"entries below cand_thres are erased too, and stop the walk",
       {{0, 0, 0, 0.9f, 0}, {2000, 0, 0, 0.4f, 0}, {10, 0, 0, 0.3f, 0}, {3000, 0, 0, 0.2f, 0}},
       0.5f,
       tenths_857,
       {{0, 0, 0}},
       3},
      {"all-zero entries with cand_thres 0: one is shown",
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
       0,
       tenths_857,
       {{0, 0, 0}},
       1},
  };
  for (const Case& c : cases)
    for (bool one_by_one : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (one_by_one ? ", one by one" : ""));
      // A run changes both the scene and the list, so each form starts from fresh ones. Both have
      // to give the same copies in the same order and leave a list of the same length.
      Selection s;
      std::vector<hypothesis> list = c.list;
      EXPECT_EQ(s.run(list, c.cand_thres, c.tenths, one_by_one), c.shown);
      EXPECT_EQ(list.size(), c.remaining);
      // Every shown copy's colour is its candidate's score on the scale; the scene stays gray.
      ASSERT_EQ(s.colors.size(), s.primitives.size());
      EXPECT_EQ(rgb_of(s.colors[0]), (Rgb{160, 160, 160}));
      // After a run the shown candidates lead the list in the order of their copies, which is why
      // copy k takes its score from list[k - 1].
      for (unsigned int k = 1; k < s.colors.size(); ++k)
        EXPECT_EQ(rgb_of(s.colors[k]), scale(list[k - 1].score, 0, 1));
    }
}

TEST(SelectCandidates, SharedStorageIsPosedOneCandidateAtATime) {
  // The working copy is the human itself: each pose moves the copy the last one left, so the
  // one-vertex human lands at the sum of the positions so far.
  Selection s;
  // The entry at 110 is within 425 of the one at 100 and is erased, which leaves two candidates.
  // The second moves the human from 100 by 5000 to 5100, whereas posing both from the untouched
  // human would put it at 5000.
  std::vector<hypothesis> list = {
      {100, 0, 0, 0.9f, 0}, {5000, 0, 0, 0.8f, 0}, {110, 0, 0, 0.7f, 0}};
  // The human is passed both as the source and as the working copy, so poses add up and their
  // order matters. Work on several candidates at once would break this case.
  select_candidates(list, s.human, s.human_faces, s.human, 0, 1, 0.5f, {85, 85, 85}, s.vertices,
                    s.primitives, s.colors);
  ASSERT_EQ(s.vertices.width(), 3);
  EXPECT_EQ(s.vertices.get_column(1), points({{100, 0, 0}}));
  EXPECT_EQ(s.vertices.get_column(2), points({{5100, 0, 0}}));
  EXPECT_EQ(s.human, points({{5100, 0, 0}}));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(s.colors.size(), s.primitives.size());
}

TEST(SelectCandidates, EachCandidateAddsAPosedColouredCopy) {
  // A human of 4 vertices and 3 primitives (triangle, quadrangle, segment) on a 3-vertex scene.
  CImg<float> human = points({{-1, -2, -3}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  CImgList<unsigned int> human_faces = faces({{0, 1, 2}, {0, 1, 2, 3}, {3, 0}});
  CImg<float> working(human);
  CImg<float> vertices = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  CImgList<unsigned int> primitives = faces({{0, 1, 2}});
  CImgList<unsigned char> colors = gray(1);
  std::vector<hypothesis> list = {
      {100, 0, 0, 0.9f, 0.5f}, {5000, 0, 0, 0.7f, -1}, {9000, 9, 9, 0.6f, 2}};
  // The selection edits the list in place, so the expected values are taken from a copy made
  // before the call.
  const std::vector<hypothesis> candidates = list;
  select_candidates(list, human, human_faces, working, 0, 1, 0.5f, {85, 85, 85}, vertices,
                    primitives, colors);

  ASSERT_EQ(vertices.width(), 3 + 3 * 4);
  // All three candidates are far enough apart to be shown: 3 + 3 × 4 = 15 vertices and 1 + 3 × 3 =
  // 10 primitives.
  ASSERT_EQ(primitives.size(), 1u + 3 * 3);
  ASSERT_EQ(colors.size(), primitives.size());
  for (unsigned int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    CImg<float> pose = make_pose(candidates[k]), posed(4, 3);
    transform_mesh(pose, human, posed);
    // Copy k takes the columns from 3 + 4k on, behind the scene and the earlier copies, and must
    // equal the original human posed by its own candidate, not by the earlier ones on top.
    for (int j = 0; j < 4; ++j)
      for (int a = 0; a < 3; ++a)
        EXPECT_EQ(vertices(3 + 4 * static_cast<int>(k) + j, a), posed(j, a));
    for (unsigned int f = 0; f < 3; ++f) {
      const CImg<unsigned int>& p = primitives[1 + 3 * k + f];
      ASSERT_EQ(p.size(), human_faces[f].size());
      // Indices are shifted by the vertices that stand before the copy. For k = 2 the shift is 3 +
      // 8 = 11, so the segment {3, 0} becomes {14, 11}.
      for (unsigned int i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], human_faces[f][i] + 3 + 4 * k);
      EXPECT_EQ(rgb_of(colors[1 + 3 * k + f]), scale(candidates[k].score, 0, 1));
    }
  }
  // The copies do not share the colour's storage.
  colors[1][0] = 1;
  EXPECT_NE(colors[2][0], 1);
  // The working copy holds the last posed copy.
  EXPECT_EQ(working(0, 0), vertices(3 + 8, 0));
}

TEST(SelectCandidates, RefusesAViewOfTwoToThe32VerticesAndLeavesItAsItWas) {
  // 1024 candidates far apart, each a copy of a 2^22-vertex human: 2^32 vertices. The human's
  // pixels are never read before the refusal, so they stay unset (and unpaged).
  CImg<float> human(1u << 22, 3), working(1u << 22, 3);
  CImgList<unsigned int> human_faces = faces({{0}});
  CImg<float> vertices = points({{0, 0, 0}});
  CImgList<unsigned int> primitives = faces({{0}});
  CImgList<unsigned char> colors = gray(1);
  std::vector<hypothesis> list;
  // Neighbours are 10000 apart, far beyond the tolerance of 425, and each score reaches cand_thres
  // 0, so nothing is erased: 1024 × 4194304 = 4294967296 new vertices, more than 32-bit indices
  // can number.
  for (int i = 0; i < 1024; ++i) list.push_back({10000.0f * static_cast<float>(i), 0, 0, 0.5f, 0});
  EXPECT_THROW(select_candidates(list, human, human_faces, working, 0, 1, 0, {85, 85, 85}, vertices,
                                 primitives, colors),
               std::length_error);
  // The refusal has to come before the first change. Vertices grown without their primitives, or
  // primitives without colours, would leave the caller with a half-built view.
  EXPECT_EQ(vertices, points({{0, 0, 0}}));
  EXPECT_EQ(primitives.size(), 1u);
  EXPECT_EQ(colors.size(), 1u);
  EXPECT_EQ(list.size(), 1024u);
}

TEST(SelectCandidates, HumanWithoutPrimitivesAddsNothing) {
  CImg<float> human = points({{0, 0, 0}, {1, 1, 1}}), working(human);
  CImgList<unsigned int> human_faces;
  CImg<float> vertices = points({{0, 0, 0}});
  CImgList<unsigned int> primitives = faces({{0}});
  CImgList<unsigned char> colors = gray(1);
  std::vector<hypothesis> list = {{1, 2, 3, 0.9f, 0}};
  select_candidates(list, human, human_faces, working, 0, 1, 0, {85, 85, 85}, vertices, primitives,
                    colors);
  // Vertices that no primitive uses are not added either, although the candidate itself qualifies.
  EXPECT_EQ(vertices.width(), 1);
  EXPECT_EQ(primitives.size(), 1u);
  EXPECT_EQ(colors.size(), 1u);
}

TEST(SelectCandidates, EmptySceneKeepsColoursAlignedWithPrimitives) {
  CImg<float> human = points({{0, 0, 0}}), working(human);
  CImgList<unsigned int> human_faces = faces({{0}});
  CImg<float> vertices;
  CImgList<unsigned int> primitives = faces({{5, 6, 7}});  // names vertices the scene lacks
  CImgList<unsigned char> colors = gray(1);
  std::vector<hypothesis> list = {{1, 2, 3, 0.9f, 0}, {1000, 2, 3, 0.8f, 0}};
  select_candidates(list, human, human_faces, working, 0, 1, 0, {85, 85, 85}, vertices, primitives,
                    colors);
  // An empty scene drops its primitive, and the gray colour has to go with it. The copies are then
  // numbered from 0, and colour 0 belongs to the first copy; a gray entry left in front would
  // shift the colours by one.
  EXPECT_EQ(vertices.width(), 2);
  ASSERT_EQ(primitives.size(), 2u);
  EXPECT_EQ(primitives[0][0], 0u);
  EXPECT_EQ(primitives[1][0], 1u);
  ASSERT_EQ(colors.size(), 2u);
  EXPECT_EQ(rgb_of(colors[0]), scale(0.9f, 0, 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Precomputations: one pass that answers every threshold

namespace {

// The hypotheses both precomputations are tried on: ties, zero and negative scores, a NaN
// score, entries out of every vertex's reach and one exactly at the radius of vertex 1.
std::vector<hypothesis> hard_list(std::mt19937& random, std::size_t extra) {
  std::vector<hypothesis> list = {
      {0, 0, 0, 0.5f, 0},    {1000, 0, 0, 0.5f, 0.3f},  // tie, 500 from vertex 1
      {0, 300, 0, 0, 0},     {10, 10, 10, -0.25f, 1},   // zero, negative
      {1e6f, 0, 0, 0.9f, 0}, {0, -1e6f, 0, 2, 0}};      // out of reach
  std::uniform_real_distribution<float> place(-3000, 3000), turn(-3, 3);
  // Scores are whole multiples of 0.1 from -0.3 to 1.2, just 16 different values, so a list of
  // several hundred entries is full of ties.
  std::uniform_int_distribution<int> step(-3, 12);
  // Braces evaluate their values from left to right, so the order of the draws is fixed. The
  // generator comes in by reference, so a later call goes on with new numbers.
  for (std::size_t i = 0; i < extra; ++i)
    list.push_back({place(random), place(random) * 0.1f, place(random),
                    static_cast<float>(step(random)) * 0.1f, turn(random)});
  sort_hypotheses(list);
  // Last, since a sort cannot order it: it ends every walk and never weighs a vertex.
  list.push_back({20, 0, 0, std::nanf(""), 0});
  return list;
}

// Thresholds around every score the lists hold, and the degenerate ones.
std::vector<float> thresholds_to_try() {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN fails every comparison, -0 equals 0, and 2 and 3 lie at and above the highest score of the
  // lists.
  std::vector<float> t = {-inf, -1, -0.0f, 0, std::nanf(""), 1.2f, 2, 3, inf};
  for (int k = -3; k <= 12; ++k) {
    // Computed by the same expression as in hard_list, so s hits the scores to the last bit. Its
    // two neighbouring floats then tell "at least" from "greater than".
    const float s = static_cast<float>(k) * 0.1f;
    t.push_back(s);
    t.push_back(std::nextafter(s, inf));
    t.push_back(std::nextafter(s, -inf));
  }
  return t;
}

}  // namespace

TEST(MaxWeights, GiveThePaintedHeatMapAtEveryThreshold) {
  std::mt19937 random(18);
  std::uniform_real_distribution<float> place(-3000, 3000);
  HeatScene s;
  std::vector<std::array<float, 3>> p;
  for (int j = 0; j < s.vertices.width(); ++j)
    p.push_back({s.vertices(j, 0), s.vertices(j, 1), s.vertices(j, 2)});
  for (int j = 0; j < 4000; ++j) p.push_back({place(random), place(random) * 0.1f, place(random)});
  const CImg<float> vertices = points(p);
  std::vector<std::vector<unsigned int>> f;
  for (unsigned int i = 0; i < s.primitives.size(); ++i)
    f.emplace_back(s.primitives[i].begin(), s.primitives[i].end());
  // The upper bound is included, so the three numbers from p.size() to p.size() + 2 can be drawn,
  // and some triangles may name vertices that do not exist.
  std::uniform_int_distribution<unsigned int> vertex(0, static_cast<unsigned int>(p.size()) + 2);
  for (int i = 0; i < 6000; ++i) f.push_back({vertex(random), vertex(random), vertex(random)});
  f.push_back({});  // no index at all
  const std::vector<hypothesis> list = hard_list(random, 300);

  CImg<float> weights;
  max_weights(s.vertices, hard_list(random, 0), weights);
  // The entry with score -0.25 and the one with a NaN score are both within 500 of vertex 1, so
  // this also shows that neither of them sets a weight.
  EXPECT_EQ(weights[1], 0.0f) << "both ties are exactly 500 away: not reached";
  EXPECT_EQ(weights[2], 0.5f);
  max_weights(vertices, list, weights);
  ASSERT_EQ(weights.width(), vertices.width());
  const CImgList<unsigned int> primitives = faces(f);
  const unsigned int n = static_cast<unsigned int>(p.size());
  // The upper ends include one below many of the minima and one equal to the minimum, so the
  // colours have to agree on reversed and zero-width scales too.
  for (const float min : thresholds_to_try())
    for (const float max : {1.0f, 0.3f, -1.0f, min}) {
      SCOPED_TRACE(testing::Message() << "min " << min << " max " << max);
      CImg<float> v(vertices);
      CImgList<unsigned int> prims(primitives);
      CImgList<unsigned char> painted = gray(prims.size());
      paint_heat_map(list, min, max, vertices.width(), v, prims, painted);
      // Mismatches are counted and reported once for each pair of limits, instead of up to some
      // 6000 failures at a time.
      int wrong = 0;
      for (unsigned int i = 0; i < prims.size(); ++i) {
        float m = 0;
        for (unsigned int k = 0; k < prims[i].size() && k < 3; ++k)
          if (prims[i][k] < n) m = std::max(m, weights[prims[i][k]]);
        // One set of weights serves all thresholds because the largest score in reach decides. If
        // it is at least min, it is also the largest that qualifies; if not, none qualifies and
        // the weight is 0. With 0.3 and 0.8 in reach, min 0.5 gives 0.8 and min 0.9 gives 0. A NaN
        // min makes the comparison false, which also gives 0.
        if (rgb_of(painted[i]) != scale(m >= min ? m : 0, min, max)) ++wrong;
      }
      EXPECT_EQ(wrong, 0);
    }
}

TEST(MaxWeights, NoVerticesOrNoRowsWeighNothing) {
  const std::vector<hypothesis> list = {{0, 0, 0, 1, 0}};
  // The five old values have to disappear: the output takes its size from the vertices, here none.
  CImg<float> weights(5, 1, 1, 1, 7);
  max_weights(CImg<float>(), list, weights);
  EXPECT_TRUE(weights.is_empty());
  // With two rows a vertex has no third coordinate, so there is still one weight for each vertex,
  // but all of them stay 0.
  max_weights(CImg<float>(2, 2, 1, 1, 0), list, weights);
  EXPECT_EQ(weights.width(), 2);
  EXPECT_EQ(weights.max(), 0.0f);
}

TEST(PickCandidates, TheWalkBeyondTheIndexLimitPicksAsTheIndex) {
  // The index takes lists of at most its limit; a longer one is walked entry by entry. A limit
  // just below, at and above the list's length tries both sides on lists of a few hundred,
  // sorted and shuffled, against the erasing walk.
  std::mt19937 random(1618);
  const float inf = std::numeric_limits<float>::infinity();
  // The tolerances run from 5000 on each axis, which merges most of the space the entries are
  // drawn from, down to 0, which merges equal positions only. A tenth of -1000 gives a negative
  // tolerance on x that no distance can meet, so not even identical entries are merged.
  for (const std::array<int, 3> tenths :
       {std::array<int, 3>{85, 30, 85}, std::array<int, 3>{1000, 1000, 1000},
        std::array<int, 3>{0, 0, 0}, std::array<int, 3>{-1000, 30, 85}}) {
    // Same arithmetic as in the selection: a tenth of 85 becomes 0.5 × 85 × 10 = 425. The angle
    // comes last.
    const double tolerance[4] = {0.5 * tenths[0] * 10, 0.5 * tenths[1] * 10, 0.5 * tenths[2] * 10,
                                 angle_tolerance};
    std::vector<hypothesis> lists[2] = {hard_list(random, 300), {}};
    // Shuffled, the NaN score can stand anywhere and scores go up and down, so the walk may stop
    // early with high scores still behind it.
    lists[1] = lists[0];
    std::shuffle(lists[1].begin(), lists[1].end(), random);
    for (const std::vector<hypothesis>& list : lists)
      for (const float c : {-inf, 0.0f, 0.5f, 1.0f}) {
        std::vector<hypothesis> slow(list);
        Selection s;
        // Without human primitives the selection adds nothing to the scene but still thins the
        // list, which is the part compared here.
        s.human_faces.assign();  // the list alone
        select_candidates_one_by_one(slow, s.human, s.human_faces, s.working, 0, 1, c, tenths,
                                     s.vertices, s.primitives, s.colors);
        // The walk does not return its picks; they are the entries at the front of the thinned
        // list whose scores reach c.
        const std::size_t shown = leading_at_or_above(slow, c);
        const std::size_t n = list.size();
        // The limits 0 and n - 1 force the walk, n and n + 1 allow the index.
        for (const std::size_t limit : {std::size_t{0}, n - 1, n, n + 1}) {
          SCOPED_TRACE(testing::Message() << "tenths " << tenths[0] << " cand_thres " << c
                                          << " index limit " << limit << " of " << n);
          std::vector<hypothesis> fast(list);
          const std::vector<hypothesis> picked = pick_candidates(fast, c, tolerance, limit);
          ASSERT_EQ(picked.size(), shown);
          ASSERT_EQ(fast.size(), slow.size());
          for (std::size_t i = 0; i < fast.size(); ++i) {
            // Rows are compared as bytes because one of them holds a NaN score, which would differ
            // from itself in a comparison of values. Entries behind the picked ones have to match
            // too, in the same order.
            ASSERT_EQ(std::memcmp(&fast[i], &slow[i], sizeof(hypothesis)), 0) << "row " << i;
            if (i < shown) {
              ASSERT_EQ(std::memcmp(&picked[i], &slow[i], sizeof(hypothesis)), 0) << "row " << i;
            }
          }
        }
      }
  }
}

// The count ends at the first entry for which "score at least c" is false; it is not the number of
// such entries in the list. That is the point where the selection's walk stops, and NaN on either
// side makes the comparison false.
TEST(LeadingAtOrAbove, CountsUntilTheFirstScoreBelowOrNaN) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<float> scores;
    float c;
    std::size_t count;
  } cases[] = {
      {"an empty list", {}, 0, 0},
      {"every entry", {0.9f, 0.5f, 0.5f}, 0.5f, 3},
      {"a tie at c counts", {0.9f, 0.5f, 0.4f}, 0.5f, 2},
      {"a later score above c after one below does not", {0.9f, 0.1f, 0.8f}, 0.5f, 1},
      {"a NaN score ends it even at -inf", {0.9f, nan, 0.8f}, -inf, 1},
      {"a NaN c counts nothing", {0.9f, 0.5f}, nan, 0},
      {"inf counts only inf", {inf, inf, 2}, inf, 2},
      {"the first below c", {0.1f, 0.9f}, 0.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<hypothesis> list;
    for (const float s : c.scores) list.push_back({0, 0, 0, s, 0});
    EXPECT_EQ(leading_at_or_above(list, c.c), c.count);
  }
}

TEST(Survivors, LeadTheCandidatesOfEveryCandThres) {
  std::mt19937 random(4);
  for (const std::array<int, 3> tenths :
       {std::array<int, 3>{85, 30, 85}, std::array<int, 3>{0, 0, 0},
        std::array<int, 3>{-1000, -1000, -1000}}) {
    const std::vector<hypothesis> list = hard_list(random, 2000);
    std::vector<hypothesis> all;
    // One pass without a threshold is enough, since an entry can only be erased by one shown
    // before it. A lower cand_thres lets the walk go further but leaves the earlier picks alone.
    // Survivors scored 0.9, 0.7 and 0.4 give the first two for a threshold of 0.5.
    survivors(list, tenths, all);
    for (const float c : thresholds_to_try()) {
      SCOPED_TRACE(testing::Message() << "tenths " << tenths[0] << " cand_thres " << c);
      std::vector<hypothesis> walked(list);
      Selection s;
      // The scene stays as it is without human primitives, which keeps this loop over many
      // thresholds cheap.
      s.human_faces.assign();  // the rows alone
      select_candidates(walked, s.human, s.human_faces, s.working, 0, 1, c, tenths, s.vertices,
                        s.primitives, s.colors);
      const std::size_t shown = leading_at_or_above(walked, c);
      const std::size_t prefix = leading_at_or_above(all, c);
      ASSERT_EQ(prefix, shown);
      for (std::size_t i = 0; i < shown; ++i)
        ASSERT_EQ(std::memcmp(&all[i], &walked[i], sizeof(hypothesis)), 0) << "row " << i;
    }
  }
}

TEST(AddCandidateCopies, TheSurvivorsLeadingEntriesGiveWhatTheWalkAppends) {
  std::mt19937 random(11);
  const std::vector<hypothesis> list = hard_list(random, 300);
  const std::array<int, 3> tenths{85, 30, 85};
  std::vector<hypothesis> all;
  survivors(list, tenths, all);
  for (const float c : thresholds_to_try()) {
    SCOPED_TRACE(testing::Message() << "cand_thres " << c);
    std::vector<hypothesis> walked(list);
    // Two equal scenes: one is filled by the full selection, the other from the leading survivors
    // alone.
    Selection by_walk, given;
    select_candidates(walked, by_walk.human, by_walk.human_faces, by_walk.working, 0, 1, c, tenths,
                      by_walk.vertices, by_walk.primitives, by_walk.colors);
    // The survivors are computed once before the loop, and each threshold takes a copy of their
    // front part, so all stays unchanged.
    const std::vector<hypothesis> leading(
        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(leading_at_or_above(all, c)));
    add_candidate_copies(leading, given.human, given.human_faces, given.working, 0, 1,
                         given.vertices, given.primitives, given.colors);
    // Different shapes end the test here; the byte comparison below takes its length from one
    // image and would otherwise read past the end of a smaller one.
    ASSERT_TRUE(given.vertices.is_sameXYZC(by_walk.vertices));
    EXPECT_EQ(std::memcmp(given.vertices.data(), by_walk.vertices.data(),
                          given.vertices.size() * sizeof(float)),
              0);
    // The working copy keeps the last posed human, so this also checks that both routes finish
    // with the same candidate.
    EXPECT_EQ(given.working, by_walk.working);
    ASSERT_EQ(given.primitives.size(), by_walk.primitives.size());
    ASSERT_EQ(given.colors.size(), by_walk.colors.size());
    for (unsigned int p = 0; p < given.primitives.size(); ++p) {
      ASSERT_EQ(given.primitives[p], by_walk.primitives[p]) << "primitive " << p;
      ASSERT_EQ(given.colors[p], by_walk.colors[p]) << "colour " << p;
    }
  }
}
