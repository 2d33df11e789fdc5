// The matching and the metrics against the plain oracle (every candidate against every
// annotation, every cand_thres matched on its own), on crafted cases where a grid or a rule
// goes wrong first, then on random lists from a fixed seed; and view 4's figures.

#include "verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "verdict_oracle.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The expected entry for a survivor that takes no annotation; any other entry is a zero-based
// index into the annotation list.
constexpr std::int64_t none = no_annotation;

// Annotations are written without a score and get 0; survivors pass theirs as the last argument.
hypothesis at(float x, float y, float z, float angle, float score = 0) {
  hypothesis h;
  h.x = x;
  h.y = y;
  h.z = z;
  h.angle = angle;
  h.score = score;
  return h;
}

// The default angle is π/4 as a double, the same number the defaults test expects from
// default_match_tolerance.
match_tolerance reach(double x, double y, double z, double angle = 0.7853981633974483) {
  match_tolerance t;
  t.x = x;
  t.y = y;
  t.z = z;
  t.angle = angle;
  return t;
}

// Exact equality, with two adjustments: NaN equals NaN, since undefined metrics are NaN, and 0
// differs from -0. There is no rounding allowance, so a metric computed by a differently rounded
// formula fails against the oracle.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// Compares every result field, so a mismatch shows whether the matching or only the metrics went
// astray. The size check is an ASSERT because the loop indexes both row lists by the length of the
// first; on failure it leaves this helper only, and the calling test carries on.
void expect_same(const verdict& fast, const verdict& slow) {
  EXPECT_EQ(fast.annotation, slow.annotation);
  EXPECT_EQ(fast.annotations, slow.annotations);
  EXPECT_TRUE(same(fast.average_precision, slow.average_precision))
      << fast.average_precision << " against " << slow.average_precision;
  EXPECT_EQ(fast.best, slow.best);
  ASSERT_EQ(fast.rows.size(), slow.rows.size());
  for (std::size_t k = 0; k < fast.rows.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "row " << k);
    const metrics_row &a = fast.rows[k], &b = slow.rows[k];
    // Compares the bits of the threshold rather than its value, so 0 and -0 would count as
    // different.
    EXPECT_EQ(std::memcmp(&a.cand_thres, &b.cand_thres, sizeof(float)), 0);
    EXPECT_EQ(a.candidates, b.candidates);
    EXPECT_EQ(a.matched, b.matched);
    EXPECT_EQ(a.unmatched, b.unmatched);
    EXPECT_EQ(a.missed, b.missed);
    EXPECT_TRUE(same(a.precision, b.precision));
    EXPECT_TRUE(same(a.recall, b.recall));
    EXPECT_TRUE(same(a.f1, b.f1));
  }
}

// One matching problem with its answer: taken has one entry per survivor, in survivor order,
// holding an annotation index or none.
struct crafted {
  const char* name;
  std::vector<hypothesis> survivors;  // scores descending
  std::vector<hypothesis> annotations;
  match_tolerance tolerance;
  std::vector<std::int64_t> taken;  // by hand
};

const float quarter_turn_float = 0.7853981633974483f;  // π/4 rounded up to a float

// Survivors choose in list order and each annotation is taken once. In the greedy case the
// survivor at 5 is 5 from annotation 0 and 4 from annotation 1, so it takes 1; the survivor at 12
// is then 12 from what is left, beyond 10, and gets none, although the pairs 5-0 and 12-9 would
// have matched both. The two float cases fix the arithmetic: the subtraction is done in float,
// where 1e8 + 0.25 rounds to 1e8, and the result is compared as a double, where 0.1f is slightly
// more than 0.1.
const crafted crafted_cases[] = {
    {"the heading wraps around: 0.1 and 6.2 are 0.18 apart",
     {at(0, 0, 0, 0.1f, 0.9f)},
     {at(0, 0, 0, 6.2f)},
     reach(10, 10, 10),
     {0}},
    {"two turns apart is no difference",
     {at(0, 0, 0, 0.1f, 0.9f), at(100, 0, 0, -12.5f, 0.8f)},
     {at(0, 0, 0, 0.1f + 12.566371f), at(100, 0, 0, 0.066f)},
     reach(10, 10, 10),
     {0, 1}},
    {"half a turn apart is out of reach",
     {at(0, 0, 0, 0, 0.9f)},
     {at(0, 0, 0, 3.1415927f)},
     reach(10, 10, 10),
     {none}},
    {"the float nearest π/4 is just beyond π/4 in double",
     {at(0, 0, 0, 0, 0.9f), at(50, 0, 0, 0, 0.8f)},
     {at(0, 0, 0, quarter_turn_float), at(50, 0, 0, std::nextafter(quarter_turn_float, 0.0f))},
     reach(10, 10, 10),
     {none, 1}},
    {"any heading skips the test, a heading that is not finite included",
     {at(0, 0, 0, NAN, 0.9f), at(50, 0, 0, 3, 0.8f)},
     {at(0, 0, 0, 0), at(50, 0, 0, 0)},
     reach(10, 10, 10, any_heading),
     {0, 1}},
    {"a tie in distance goes to the annotation first in the file",
     {at(0, 0, 0, 0, 0.9f), at(0, 0, 0, 0, 0.8f), at(0, 0, 0, 0, 0.7f)},
     {at(5, 0, 0, 0), at(-5, 0, 0, 0), at(0, 3, 4, 0)},
     reach(10, 10, 10),
     {0, 1, 2}},
    {"a tie spread over three axes",
     {at(0, 0, 0, 0, 0.9f)},
     {at(0, 0, 5, 0), at(0, 5, 0, 0), at(5, 0, 0, 0), at(3, 4, 0, 0)},
     reach(10, 10, 10),
     {0}},
    {"a candidate within reach of two takes the nearer",
     {at(0, 0, 0, 0, 0.9f)},
     {at(8, 0, 0, 0), at(0, -3, 0, 0)},
     reach(10, 10, 10),
     {1}},
    {"two candidates within reach of one: the higher score takes it, though farther",
     {at(8, 0, 0, 0, 0.9f), at(1, 0, 0, 0, 0.8f)},
     {at(0, 0, 0, 0)},
     reach(10, 10, 10),
     {0, none}},
    {"greedy, not the best assignment",
     {at(5, 0, 0, 0, 0.9f), at(12, 0, 0, 0, 0.8f)},
     {at(0, 0, 0, 0), at(9, 0, 0, 0)},
     reach(10, 10, 10),
     {1, none}},
    {"an annotation exactly at the tolerance is within reach, a float beyond it is not",
     {at(0, 0, 0, 0, 0.9f), at(100, 0, 0, 0, 0.8f), at(200, 0, 0, 0, 0.7f)},
     {at(10, -10, 10, 0), at(std::nextafter(110.0f, 200.0f), 0, 0, 0), at(200, 0, -10, 0)},
     reach(10, 10, 10),
     {0, none, 2}},
    {"the float difference widened: 0.1f is beyond 0.1",
     {at(0.1f, 0, 0, 0, 0.9f), at(0.1f, 0.1f, 0, 0, 0.8f)},
     {at(0, 0, 0, 0), at(0.1f, 0, 0.1f, 0)},
     reach(0.1, 0.1, 0.1),
     {none, none}},
    {"the float difference rounded: 1e8 and -0.25 are 1e8 apart in float",
     {at(1e8f, 0, 0, 0, 0.9f), at(0, 0, 0, 0, 0.8f)},
     {at(-0.25f, 0, 0, 0), at(-1e8f, 0, 0, 0)},
     reach(1e8, 10, 10),
     {0, 1}},
    {"no annotations",
     {at(0, 0, 0, 0, 0.9f), at(0, 0, 0, 0, 0.5f)},
     {},
     reach(10, 10, 10),
     {none, none}},
    {"annotations outside the room",
     {at(0, 0, 0, 0, 0.9f), at(900, 0, 0, 0, 0.5f)},
     {at(1e6f, 0, 0, 0), at(0, -4e7f, 0, 0), at(0, 0, 3e38f, 0)},
     reach(10, 10, 10),
     {none, none}},
    {"positions that are not finite never match",
     {at(NAN, 0, 0, 0, 0.9f), at(INFINITY, 0, 0, 0, 0.8f), at(0, 0, 0, 0, 0.7f)},
     {at(INFINITY, 0, 0, 0), at(0, 0, 0, 0)},
     reach(10, 10, 10),
     {none, none, 1}},
    {"a tolerance below 0 lets nothing within reach",
     {at(0, 0, 0, 0, 0.9f)},
     {at(0, 0, 0, 0)},
     reach(10, -1, 10),
     {none}},
    {"a zero tolerance takes only the same place",
     {at(0, 0, 0, 0, 0.9f), at(1, 0, 0, 0, 0.8f)},
     {at(std::nextafter(0.0f, 1.0f), 0, 0, 0), at(1, 0, 0, 0)},
     reach(0, 0, 0),
     {none, 1}},
    {"an infinite tolerance takes the nearest anywhere; infinitely far ties go to the first",
     {at(0, 0, 0, 0, 0.9f), at(INFINITY, 0, 0, 0, 0.8f)},
     {at(-1e30f, 0, 0, 0), at(1e30f, 0, 0, 0), at(5e5f, 0, 0, 0)},
     reach(std::numeric_limits<double>::infinity(), 10, 10),
     {2, 0}},
    {"equal scores make one row",
     {at(0, 0, 0, 0, 0.9f), at(50, 0, 0, 0, 0.5f), at(90, 0, 0, 0, 0.5f), at(70, 0, 0, 0, 0.2f)},
     {at(50, 0, 0, 0), at(70, 0, 0, 0), at(-300, 0, 0, 0)},
     reach(10, 10, 10),
     {none, 0, none, 1}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of crafted.
// It makes failure messages show the case's name instead of a dump of its bytes.
void PrintTo(const crafted& c, std::ostream* os) { *os << c.name; }

class CraftedMatching : public testing::TestWithParam<crafted> {};

// The answer worked out by hand is checked besides the oracle's, so a mistake made alike by both
// implementations still shows.
TEST_P(CraftedMatching, AsByHandAndAsTheOracle) {
  const crafted& c = GetParam();
  verdict fast, slow;
  evaluate(c.survivors, c.annotations, c.tolerance, fast);
  EXPECT_EQ(fast.annotation, c.taken);
  reference::evaluate(c.survivors, c.annotations, c.tolerance, slow);
  expect_same(fast, slow);
  // The predicate the grid keeps is the rule as the oracle spells it.
  for (const hypothesis& s : c.survivors)
    for (const hypothesis& a : c.annotations)
      EXPECT_EQ(within_reach(s, a, c.tolerance), reference::within_reach(s, a, c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(Verdict, CraftedMatching, testing::ValuesIn(crafted_cases), case_name());

// Each pair of bounds closes in on the true difference: 0.1 and 6.2 are 6.1 apart directly and 2π
// - 6.1 = 0.183 the other way, between 0.18 and 0.19. An infinite heading fails even a tolerance
// of 1e300; only any_heading lets it through.
TEST(Verdict, HeadingTestWrapsAround) {
  EXPECT_TRUE(heading_within(0.1f, 6.2f, 0.19));
  EXPECT_FALSE(heading_within(0.1f, 6.2f, 0.18));
  EXPECT_TRUE(heading_within(-3.0f, 3.0f, 0.29));  // 6 apart is 0.283 the other way
  EXPECT_FALSE(heading_within(0.0f, 3.1415927f, 3.14159));
  EXPECT_TRUE(heading_within(0.0f, 3.1415927f, 3.1416));
  EXPECT_FALSE(heading_within(0.0f, INFINITY, 1e300));
  EXPECT_TRUE(heading_within(0.0f, INFINITY, any_heading));
}

TEST(Verdict, RowsAveragePrecisionAndBestF1) {
  // Matched, unmatched, matched, against three annotations: rows at 0.9, 0.8, 0.7 with
  // precision 1, 1/2, 2/3 and recall 1/3, 1/3, 2/3.
  const std::vector<hypothesis> survivors = {at(0, 0, 0, 0, 0.9f), at(100, 0, 0, 0, 0.8f),
                                             at(200, 0, 0, 0, 0.7f)};
  // The annotations are not in the order of the survivors that take them: the first survivor takes
  // annotation 1 and the third takes annotation 0, so mixing up the two kinds of index would show.
  const std::vector<hypothesis> annotations = {at(200, 0, 0, 0), at(0, 0, 0, 0), at(-500, 0, 0, 0)};
  verdict v;
  evaluate(survivors, annotations, reach(10, 10, 10), v);
  ASSERT_EQ(v.rows.size(), 3u);
  // The row at 0.8 counts the candidates scoring 0.8 or more: one matched, one not, and two of the
  // three annotations still free.
  EXPECT_EQ(v.rows[1].candidates, 2u);
  EXPECT_EQ(v.rows[1].matched, 1u);
  EXPECT_EQ(v.rows[1].unmatched, 1u);
  EXPECT_EQ(v.rows[1].missed, 2u);
  EXPECT_EQ(v.rows[2].precision, 2.0 / 3);
  EXPECT_EQ(v.rows[2].recall, 2.0 / 3);
  // (1/3 - 0) · max(1, 1/2, 2/3) + 0 + (2/3 - 1/3) · 2/3
  EXPECT_NEAR(v.average_precision, 5.0 / 9, 1e-15);
  // F1 is 2 · matched / (candidates + annotations): 2/4, 2/5 and 4/6 down the rows, so the last
  // row is best.
  EXPECT_EQ(v.best, 2u);
  verdict slow;
  reference::evaluate(survivors, annotations, reach(10, 10, 10), slow);
  expect_same(v, slow);
}

TEST(Verdict, BestF1TiesGoToTheHigherCandThres) {
  // Two annotations; F1 = 2m / (k + 2) is 2/3 after the first candidate and after the fourth.
  const std::vector<hypothesis> survivors = {at(0, 0, 0, 0, 0.9f), at(100, 0, 0, 0, 0.8f),
                                             at(200, 0, 0, 0, 0.7f), at(300, 0, 0, 0, 0.6f)};
  const std::vector<hypothesis> annotations = {at(0, 0, 0, 0), at(300, 0, 0, 0)};
  verdict v;
  evaluate(survivors, annotations, reach(10, 10, 10), v);
  ASSERT_EQ(v.rows.size(), 4u);
  // The tie must be exact for the next check to mean anything: 2/3 and 4/6 have to come out as the
  // same double. Rows run from the highest threshold down, so index 0 is the higher cand_thres.
  EXPECT_EQ(v.rows[0].f1, v.rows[3].f1);
  EXPECT_EQ(v.best, 0u);
}

// With no annotations recall is 0/0 and so NaN, while precision is still defined as 0 of 1. When
// no row has a usable F1, best equals the number of rows, one past the last: 1 here and 0 for the
// empty list below. Code that reads rows[best] must check for that first.
TEST(Verdict, UndefinedWithoutAnnotationsAndZeroWithoutCandidates) {
  verdict v;
  evaluate({at(0, 0, 0, 0, 0.9f)}, {}, reach(10, 10, 10), v);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_TRUE(std::isnan(v.rows[0].recall));
  EXPECT_TRUE(std::isnan(v.rows[0].f1));
  EXPECT_EQ(v.rows[0].precision, 0);
  EXPECT_TRUE(std::isnan(v.average_precision));
  EXPECT_EQ(v.best, 1u);

  // The same verdict is passed again, so evaluate has to replace the row and the NaN left by the
  // call before.
  evaluate({}, {at(0, 0, 0, 0)}, reach(10, 10, 10), v);
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.average_precision, 0);
  EXPECT_EQ(v.best, 0u);
}

// The first survivor takes annotation 2, the second is 190 away from the nearest annotation and
// takes none, and the third takes annotation 0; annotation 1 is never taken.
TEST(Verdict, MissedAndCandidatesAtCandThres) {
  const std::vector<hypothesis> survivors = {at(0, 0, 0, 0, 0.9f), at(100, 0, 0, 0, 0.5f),
                                             at(200, 0, 0, 0, 0.5f)};
  const std::vector<hypothesis> annotations = {at(200, 0, 0, 0), at(-90, 0, 0, 0), at(0, 0, 0, 0)};
  verdict v;
  evaluate(survivors, annotations, reach(10, 10, 10), v);
  EXPECT_EQ(candidates_at(survivors, 0.95f), 0u);
  // A score equal to the threshold counts as a candidate, and at 0.5 both tied survivors come in
  // together.
  EXPECT_EQ(candidates_at(survivors, 0.9f), 1u);
  EXPECT_EQ(candidates_at(survivors, 0.6f), 1u);
  EXPECT_EQ(candidates_at(survivors, 0.5f), 3u);
  std::vector<std::size_t> missed;
  // The second argument is a number of leading survivors, as candidates_at returns it, not a row
  // index. Each call replaces the list: none leave all three annotations missed, one leaves 0 and
  // 1, three leave only 1.
  missed_annotations(v, 0, missed);
  EXPECT_EQ(missed, (std::vector<std::size_t>{0, 1, 2}));
  missed_annotations(v, 1, missed);
  EXPECT_EQ(missed, (std::vector<std::size_t>{0, 1}));
  missed_annotations(v, 3, missed);
  EXPECT_EQ(missed, (std::vector<std::size_t>{1}));
}

TEST(Verdict, DefaultsAreTheSuppressionTolerancesAndAQuarterTurn) {
  // Each position tolerance is five times the number given for its axis: 5 · 30 = 150, 5 · 17 =
  // 85, 5 · 7 = 35.
  const match_tolerance t = default_match_tolerance({30, 17, 7});
  EXPECT_EQ(t.x, 150);
  EXPECT_EQ(t.y, 85);
  EXPECT_EQ(t.z, 35);
  EXPECT_EQ(t.angle, 0.7853981633974483);
}

// Lists on a coarse lattice, so that ties in distance, places exactly at the tolerance and
// shared cells are common; a few far outliers stretch the grid.
std::vector<hypothesis> lattice_list(std::mt19937& random, std::size_t n, bool scored) {
  // Steps of 0.05 allow 21 different scores, so longer lists hold equal scores that must share a
  // row. Headings reach ±10 radians, more than a full turn either way.
  std::uniform_int_distribution<int> step(-12, 12), turn(-40, 40), score(0, 20), far(0, 30);
  std::vector<hypothesis> list(n);
  for (hypothesis& h : list) {
    // C++ leaves the order in which these arguments are evaluated open, and the distributions are
    // up to the library, so the seed repeats the same lists only with the same toolchain.
    h = at(2.5f * static_cast<float>(step(random)), 5.0f * static_cast<float>(step(random)),
           2.5f * static_cast<float>(step(random)), 0.25f * static_cast<float>(turn(random)),
           scored ? 0.05f * static_cast<float>(score(random)) : 0);
    // About one in 31 is moved out along x, for example from 30 to 300000; an x of 0 stays where
    // it is.
    if (far(random) == 0) h.x *= 1e4f;
  }
  // Scored lists must be descending, as the matching takes survivors in list order. Annotations
  // keep the order they were drawn in, which decides ties in distance.
  if (scored)
    std::stable_sort(list.begin(), list.end(),
                     [](const hypothesis& a, const hypothesis& b) { return a.score > b.score; });
  return list;
}

TEST(Verdict, RandomListsAgainstTheOracle) {
  std::mt19937 random(25);
  // The first tolerance is two lattice steps on each axis, so places exactly at the limit are
  // common. The last angle, 3.2, is more than π and so turns away no finite heading.
  const match_tolerance tolerances[] = {reach(5, 10, 5), reach(7.5, 5, 2.5, 1.0),
                                        reach(0, 0, 0, any_heading), reach(20, 40, 20, 0.25),
                                        reach(1e-3, 1e5, 3, 3.2)};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Between 1 and 120 survivors meet 0 to 59 annotations, so a round may have no annotations at
    // all. Sixty rounds give each of the five tolerances twelve turns.
    const std::vector<hypothesis> survivors = lattice_list(random, 1 + random() % 120, true);
    const std::vector<hypothesis> annotations = lattice_list(random, random() % 60, false);
    const match_tolerance& t = tolerances[round % 5];
    verdict fast, slow;
    evaluate(survivors, annotations, t, fast);
    reference::evaluate(survivors, annotations, t, slow);
    expect_same(fast, slow);
  }
}

TEST(Verdict, LargeListsAgainstTheOracle) {
  // Enough annotations for a grid of many cells.
  std::mt19937 random(2025);
  std::uniform_real_distribution<float> room(-5000, 5000), turn(-7, 7);
  std::vector<hypothesis> survivors(6000), annotations(3000);
  for (hypothesis& h : annotations)
    h = at(room(random), room(random) / 10, room(random), turn(random));
  // Every third survivor is set near an annotation: up to 100 away in x and z, at the same y and
  // within 0.7 radians. That is inside the x and angle tolerances, but only about a third fall
  // within 35 in z, so near misses occur as well. The rest are scattered over the room.
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    const hypothesis& near = annotations[i % annotations.size()];
    survivors[i] = i % 3 ? at(room(random), room(random) / 10, room(random), turn(random))
                         : at(near.x + room(random) / 50, near.y, near.z - room(random) / 50,
                              near.angle + turn(random) / 10);
    // Dividing by a power of two keeps every score exact in float, so the scores fall strictly,
    // from 1 to about 0.27, without ties.
    survivors[i].score = 1.0f - static_cast<float>(i) / 8192;
  }
  const match_tolerance t = reach(150, 85, 35);
  std::vector<std::int64_t> fast, slow;
  match_survivors(survivors, annotations, t, fast);
  reference::match(survivors, survivors.size(), annotations, t, slow);
  EXPECT_EQ(fast, slow);
  // Two lists of nothing but none would agree too; this makes sure that many survivors really
  // match.
  EXPECT_GT(std::count_if(fast.begin(), fast.end(), [](std::int64_t j) { return j != none; }), 500);
}

TEST(Verdict, ViewFourColoursEachFigureByItsFate) {
  // A one-triangle human; the scene, a single gray triangle, is kept ahead of the figures.
  CImg<float> human(3, 3, 1, 1, 0.0f);
  human(1, 0) = 10;
  human(2, 1) = 20;
  CImgList<unsigned int> human_primitives(1, CImg<unsigned int>::vector(0, 1, 2));
  CImg<float> working_copy(human);
  CImg<float> scene(human), vertices;
  CImgList<unsigned int> scene_primitives(human_primitives), primitives;
  CImgList<unsigned char> scene_colors(1, CImg<unsigned char>(1, 3, 1, 1, 160)), colors;
  // Puts the scene into the display object first; place_verdict then appends its figures behind
  // it.
  reset_display_object(scene, scene_primitives, scene_colors, vertices, primitives, colors);

  const std::vector<hypothesis> survivors = {at(0, 0, 0, 0, 0.9f), at(100, 0, 0, 1, 0.8f),
                                             at(200, 0, 0, 0, 0.4f)};
  const std::vector<hypothesis> annotations = {at(-300, 0, 0, 2), at(0, 0, 0, 0), at(200, 0, 0, 0)};
  verdict v;
  evaluate(survivors, annotations, reach(10, 10, 10), v);
  // At 0.5 the survivor scoring 0.4 is no candidate, so annotation 2, which it takes in the full
  // matching, has to be shown as missed.
  place_verdict(survivors, annotations, v, 0.5f, human, human_primitives, working_copy, vertices,
                primitives, colors);
  // Two candidates at 0.5, then the two annotations they leave: 0 and 2.
  const hypothesis figures[] = {survivors[0], survivors[1], annotations[0], annotations[2]};
  const unsigned char* expected[] = {matched_colour, unmatched_colour, missed_colour,
                                     missed_colour};
  // Three scene vertices and three for each of four figures. These sizes are asserted because the
  // loop below indexes all three lists.
  ASSERT_EQ(vertices.width(), 3 + 4 * 3);
  ASSERT_EQ(primitives.size(), 5u);
  ASSERT_EQ(colors.size(), 5u);
  EXPECT_EQ(colors[0](0), 160);
  for (unsigned int m = 0; m < 4; ++m) {
    SCOPED_TRACE(testing::Message() << "figure " << m);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(colors[1 + m](c), expected[m][c]);
    // Poses the human independently for each figure and expects identical floats. Figures 1 and 2
    // have headings of 1 and 2 radians, so a rotation left out would show as well as a wrong
    // position.
    CImg<float> pose = make_pose(figures[m]), posed(3, 3);
    transform_mesh(pose, human, posed);
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r)
        EXPECT_EQ(vertices(3 + 3 * static_cast<int>(m) + j, r), posed(j, r));
    // A figure's vertex indices are shifted past the scene's 3 vertices and the 3 of each figure
    // before it: figure 2 starts at 3 + 3 · 2 = 9.
    EXPECT_EQ(primitives[1 + m](0), 3 + 3 * m);
  }
}

}  // namespace
