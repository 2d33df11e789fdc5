// The fast heat map and candidate selection against their straightforward forms
// (weight_vertices, select_candidates_one_by_one), on edge cases and on random inputs with
// fixed seeds, at 1 and at several threads whatever the machine.

#include "differential.h"

#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "hypotheses.h"
#include "reference.h"
#include "thread_limit.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;
using namespace differential;

namespace {

// ---------------------------------------------------------------------------------------------
// Heat map

struct scene {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

// Vertices scattered through a box, a few on cell borders and exactly the radius from
// hypotheses; primitives of 0 to 5 indices, now and then one past the last vertex.
scene random_scene(std::mt19937& rng, int n, int primitives, float size, float radius = 500) {
  scene s;
  s.vertices.assign(static_cast<unsigned int>(n), 3);
  std::uniform_real_distribution<float> coordinate(-size / 4, size);
  for (int j = 0; j < n; ++j)
    for (int a = 0; a < 3; ++a) s.vertices(j, a) = coordinate(rng);
  for (int j = 0; j < n / 20; ++j) {  // on multiples of the radius
    const int k = static_cast<int>(draw(rng) % static_cast<unsigned int>(n));
    s.vertices(k, static_cast<int>(draw(rng) % 3)) =
        radius * static_cast<float>(static_cast<int>(draw(rng) % 6));
  }
  std::uniform_int_distribution<unsigned int> index(0, static_cast<unsigned int>(n));
  for (int i = 0; i < primitives; ++i) {
    const unsigned int size_pick = draw(rng) % 20;
    const unsigned int k = size_pick < 14 ? 3 : size_pick < 17 ? 4 : size_pick % 3;
    CImg<unsigned int> p(1, k);
    for (unsigned int t = 0; t < k; ++t)
      p[t] = draw(rng) % 50 ? index(rng) % static_cast<unsigned int>(n) : index(rng) + 1;
    s.primitives.insert(p);
    s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 160));
  }
  return s;
}

// Hypotheses near the vertices: some at vertex positions, some exactly the radius away along an
// axis, some a float step short of it, duplicates, equal scores, negative, NaN and huge.
std::vector<hypothesis> random_hypotheses(std::mt19937& rng, const CImg<float>& v, int count,
                                          float size, float radius = 500) {
  std::vector<hypothesis> list;
  std::uniform_real_distribution<float> coordinate(-size / 4, size), score(-0.2f, 1.0f);
  const float equal_scores[] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < count; ++i) {
    hypothesis h;
    const unsigned int shape = draw(rng) % 100;
    const int j = static_cast<int>(draw(rng) % static_cast<unsigned int>(v.width()));
    if (shape < 30) {
      h.x = coordinate(rng);
      h.y = coordinate(rng);
      h.z = coordinate(rng);
    } else {
      h.x = v(j, 0);
      h.y = v(j, 1);
      h.z = v(j, 2);
      float* const axis = draw(rng) % 3 == 0 ? &h.x : draw(rng) % 2 ? &h.y : &h.z;
      if (shape < 60)
        *axis += radius;
      else if (shape < 70)
        *axis = std::nextafter(*axis + radius, 0.0f);
      else if (shape < 80)
        *axis -= std::uniform_real_distribution<float>(0, radius)(rng);
    }
    h.angle = score(rng);
    const unsigned int s = draw(rng) % 100;
    h.score = s < 60   ? score(rng)
              : s < 90 ? equal_scores[draw(rng) % 4]
              : s < 94 ? std::numeric_limits<float>::quiet_NaN()
              : s < 96 ? 0.0f
              : s < 97 ? 1e30f
                       : -0.0f;
    list.push_back(h);
    if (draw(rng) % 10 == 0) list.push_back(h);  // duplicate
  }
  if (count > 3) {
    hypothesis far{std::numeric_limits<float>::infinity(), 0, 0, 0.9f, 0};
    list.push_back(far);
    far.x = 3e38f;
    list.push_back(far);
    far.x = std::numeric_limits<float>::quiet_NaN();
    list.push_back(far);
  }
  return list;
}

void expect_same_heat_map(const scene& s, const std::vector<hypothesis>& list, float min_thres,
                          float max_thres, float radius = 500) {
  scene fast = s, slow = s;
  paint_heat_map(list, min_thres, max_thres, s.vertices.width(), fast.vertices, fast.primitives,
                 fast.colors, radius);
  reference::paint_heat_map(list, min_thres, max_thres, s.vertices.width(), slow.vertices,
                            slow.primitives, slow.colors, radius);
  expect_same_images(fast.colors, slow.colors, "color");
  expect_same_images(fast.primitives, slow.primitives, "primitive");
}

// The index's cells are half the radius wide, or wider: any radius a front end takes, from
// the smallest whose square is a normal float to the largest, in scenes a little, a few and
// many radii across, and a scene in millimetres under a radius for metres.
TEST(DifferentialHeatMap, AnyRadius) {
  std::mt19937 rng(4242);
  const float radii[] = {1.2e-19f, 1e-3f, 0.7f, 500.0f, 3.5e4f, 1e12f, 1.8e19f};
  for (const float radius : radii) {
    for (const float across : {1.2f, 6.0f, 40.0f}) {
      SCOPED_TRACE(std::to_string(radius) + " " + std::to_string(across));
      const float size = radius * across;
      const scene s = random_scene(rng, 500 + static_cast<int>(draw(rng) % 500), 600, size, radius);
      const std::vector<hypothesis> list =
          random_hypotheses(rng, s.vertices, 1 + static_cast<int>(draw(rng) % 300), size, radius);
      expect_same_heat_map(s, list, 0, 1, radius);
    }
  }
  const scene millimetres = random_scene(rng, 2000, 1500, 6000.0f);
  expect_same_heat_map(millimetres, random_hypotheses(rng, millimetres.vertices, 200, 6000.0f),
                       0.2f, 1, 0.5f);
}

TEST(DifferentialHeatMap, RandomScenesSortedAndUnsorted) {
  std::mt19937 rng(31337);
  const float thresholds[][2] = {{0, 1}, {0, -1}, {-1, 1}, {0.3f, 0.9f}, {0.5f, 0.5f}, {1, 0.5f}};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const float size = round % 3 == 0 ? 600.0f : round % 3 == 1 ? 3000.0f : 20000.0f;
    const scene s = random_scene(rng, 300 + static_cast<int>(draw(rng) % 1500), 800, size);
    std::vector<hypothesis> list =
        random_hypotheses(rng, s.vertices, 1 + static_cast<int>(draw(rng) % 400), size);
    const auto& t = thresholds[static_cast<std::size_t>(round) % std::size(thresholds)];
    expect_same_heat_map(s, list, t[0], t[1]);  // file order
    sort_hypotheses(list);
    expect_same_heat_map(s, list, t[0], t[1]);  // as the run passes it
    if (HasFatalFailure()) return;
  }
}

TEST(DifferentialHeatMap, ManyVerticesAtOneAndSeveralThreads) {
  std::mt19937 rng(4);
  const scene s = random_scene(rng, 60000, 120000, 5000);
  std::vector<hypothesis> list = random_hypotheses(rng, s.vertices, 150, 5000);
  sort_hypotheses(list);
  for (std::size_t n : thread_counts) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    const scoped_thread_limit limit(n);
    expect_same_heat_map(s, list, 0, 1);
  }
}

TEST(DifferentialHeatMap, ListsLongEnoughToSplitTheIndexBuild) {
  // From 131072 hypotheses the index is built in pieces of the list: bounds, the order of the
  // scores and the counting sort are joined across pieces. Three lists: sorted; three sorted
  // runs that each start where a piece of three starts, so that every piece descends and the
  // whole does not; and file order.
  std::mt19937 rng(131072);
  const scene s = random_scene(rng, 1500, 2000, 20000);
  const std::size_t n = 200000;
  std::vector<hypothesis> sorted;
  std::uniform_real_distribution<float> coordinate(-5000, 20000), score(-0.2f, 1.0f);
  for (std::size_t i = 0; i < n; ++i)
    sorted.push_back({coordinate(rng), coordinate(rng), coordinate(rng), score(rng), 0});
  std::vector<hypothesis> runs = sorted, file_order = sorted;
  sort_hypotheses(sorted);
  for (std::size_t k = 0; k < 3; ++k)
    std::sort(runs.begin() + static_cast<long>(n * k / 3),
              runs.begin() + static_cast<long>(n * (k + 1) / 3));
  const struct {
    const char* name;
    const std::vector<hypothesis>& list;
  } lists[] = {{"sorted", sorted}, {"sorted runs", runs}, {"file order", file_order}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    scene slow = s;
    reference::paint_heat_map(l.list, 0.1f, 1, s.vertices.width(), slow.vertices, slow.primitives,
                              slow.colors);
    for (std::size_t t : thread_counts) {
      SCOPED_TRACE(testing::Message() << t << " threads");
      const scoped_thread_limit limit(t);
      scene fast = s;
      paint_heat_map(l.list, 0.1f, 1, s.vertices.width(), fast.vertices, fast.primitives,
                     fast.colors);
      expect_same_images(fast.colors, slow.colors, "color");
    }
  }
}

TEST(DifferentialHeatMap, HypothesesOnCellBordersAndAtTheRadius) {
  // A lattice of hypotheses 250 apart, so that the index's 250-unit cells have them on their
  // borders, and
  // vertices 500, a float step less and a float step more away from them.
  scene s;
  std::vector<float> xs;
  for (int i = 0; i <= 8; ++i)
    for (float d :
         {0.0f, 500.0f, std::nextafter(500.0f, 0.0f), std::nextafter(500.0f, 1e9f), 353.553391f})
      xs.push_back(250.0f * static_cast<float>(i) + d);
  s.vertices.assign(static_cast<unsigned int>(xs.size() * 3), 3);
  for (std::size_t k = 0; k < xs.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      const int j = static_cast<int>(k * 3) + a;
      s.vertices(j, 0) = a == 0 ? xs[k] : 0.1f;
      s.vertices(j, 1) = a == 1 ? xs[k] : 353.553391f;
      s.vertices(j, 2) = a == 2 ? xs[k] : 0;
      CImg<unsigned int> p(1, 3, 1, 1, static_cast<unsigned int>(j));
      s.primitives.insert(p);
      s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 0));
    }
  std::vector<hypothesis> list;
  float score = 1;
  for (int i = 0; i <= 8; ++i) {
    list.push_back({250.0f * static_cast<float>(i), 0, 0, score, 0});
    list.push_back({0, 250.0f * static_cast<float>(i), 0, score * 0.5f, 0});
    list.push_back({0, 0, 250.0f * static_cast<float>(i), score * 0.25f, 0});
    score *= 0.9f;
  }
  expect_same_heat_map(s, list, 0, 1);
  sort_hypotheses(list);
  expect_same_heat_map(s, list, 0, 1);
}

TEST(DifferentialHeatMap, FloatRoundingDecidesAtTheRadius) {
  // Pairs far apart from each other, each a hypothesis and a vertex about 500 away, nudged a
  // few ulps until the float squared distance and the exact one fall on different sides of
  // 250000: the grid must never rule out what the float test lets through.
  std::mt19937 rng(250000);
  scene s;
  std::vector<hypothesis> list;
  std::vector<float> vx, vy, vz;
  int beyond = 0, short_of = 0;
  for (int k = 0; k < 200000 && (beyond < 100 || short_of < 100); ++k) {
    // Along x the pairs lie 4096 apart; y and z stay near 0, where floats are fine enough to
    // aim the exact distance within a few hundredths of the radius.
    const float hx = 4096.0f * static_cast<float>(beyond + short_of), hy = 0, hz = 0;
    const float x = hx + std::uniform_real_distribution<float>(-350, 350)(rng);
    const float y = std::uniform_real_distribution<float>(-350, 350)(rng);
    const double rest = 250000.0 + std::uniform_real_distribution<double>(-0.03, 0.03)(rng) -
                        (static_cast<double>(x) - static_cast<double>(hx)) *
                            (static_cast<double>(x) - static_cast<double>(hx)) -
                        static_cast<double>(y) * static_cast<double>(y);
    if (rest <= 0) continue;
    const float z = static_cast<float>(std::sqrt(rest)) * (k % 2 ? 1.0f : -1.0f);
    const float dx = x - hx, dy = y - hy, dz = z - hz;
    const float f = (dx * dx + dy * dy) + dz * dz;
    const double ex = static_cast<double>(x) - static_cast<double>(hx),
                 ey = static_cast<double>(y) - static_cast<double>(hy),
                 ez = static_cast<double>(z) - static_cast<double>(hz);
    const double d = ex * ex + ey * ey + ez * ez;
    if ((f < 250000.0f) == (d < 250000.0)) continue;
    int& found = f < 250000.0f ? beyond : short_of;
    if (found >= 100) continue;
    ++found;
    vx.push_back(x);
    vy.push_back(y);
    vz.push_back(z);
    list.push_back({hx, hy, hz, 0.5f + 0.001f * static_cast<float>(k % 100), 0});
  }
  ASSERT_GT(beyond, 10);
  ASSERT_GT(short_of, 10);
  s.vertices.assign(static_cast<unsigned int>(vx.size()), 3);
  for (std::size_t j = 0; j < vx.size(); ++j) {
    const int i = static_cast<int>(j);
    s.vertices(i, 0) = vx[j];
    s.vertices(i, 1) = vy[j];
    s.vertices(i, 2) = vz[j];
    s.primitives.insert(CImg<unsigned int>(1, 3, 1, 1, static_cast<unsigned int>(j)));
    s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 0));
  }
  expect_same_heat_map(s, list, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Candidate selection and view 3

struct human {
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
};

// A small human whose primitives have every size CImg shifts in its own way, and some it
// does not shift at all.
human random_human(std::mt19937& rng, int n) {
  human h;
  h.vertices.assign(static_cast<unsigned int>(n), 3);
  std::uniform_real_distribution<float> c(-400, 400);
  for (float& v : h.vertices) v = c(rng);
  const unsigned int sizes[] = {1, 2, 3, 4, 5, 6, 7, 9, 12, 3, 3, 0};
  for (unsigned int size : sizes) {
    CImg<unsigned int> p(1, size);
    for (unsigned int& i : p) i = draw(rng) % static_cast<unsigned int>(n);
    h.primitives.insert(p);
  }
  h.working_copy = h.vertices;
  return h;
}

// Entries on a lattice a tolerance apart, so that differences fall exactly on the tolerance,
// with headings at multiples of the float nearest pi/4, duplicates, equal and NaN scores.
std::vector<hypothesis> random_entries(std::mt19937& rng, int count, float spacing) {
  std::vector<hypothesis> list;
  const float headings[] = {0, 0.785398185f, 1.57079637f, -0.5f, 0.2f, 0.1f, 6.2f, 0.785398163f};
  const float scores[] = {1, 0.9f, 0.5f, 0.5f, 0.25f, 0, -0.5f, -5};
  for (int i = 0; i < count; ++i) {
    hypothesis h;
    h.x = spacing * static_cast<float>(draw(rng) % 12);
    h.y = spacing * static_cast<float>(draw(rng) % 3);
    h.z = spacing * static_cast<float>(draw(rng) % 12);
    if (draw(rng) % 4 == 0) h.x += std::uniform_real_distribution<float>(-spacing, spacing)(rng);
    h.angle = headings[draw(rng) % 8];
    const unsigned int s = draw(rng) % 100;
    h.score = s < 50   ? scores[draw(rng) % 8]
              : s < 97 ? std::uniform_real_distribution<float>(-1, 1)(rng)
                       : std::numeric_limits<float>::quiet_NaN();
    list.push_back(h);
    if (draw(rng) % 8 == 0) list.push_back(h);
  }
  if (count > 5) {
    list.push_back({std::numeric_limits<float>::infinity(), 0, 0, 2, 0});
    list.push_back({0, 0, 0, 2, std::numeric_limits<float>::quiet_NaN()});
    list.push_back({3e38f, -3e38f, 0, 0.7f, 0});
    list.push_back(hypothesis{});
    list.push_back(hypothesis{});
  }
  return list;
}

struct selection_case {
  std::vector<hypothesis> list;
  human body;
  scene display;
  float min_thres, max_thres, cand_thres;
  std::array<int, 3> tenths;
};

// Lattice entries over a random scene, every one that survives shown (cand_thres -10).
selection_case lattice_case(std::mt19937& rng, int entries, int human_vertices, int scene_vertices,
                            int scene_primitives, float size) {
  selection_case c;
  c.list = random_entries(rng, entries, 125);
  sort_hypotheses(c.list);
  c.body = random_human(rng, human_vertices);
  c.display = random_scene(rng, scene_vertices, scene_primitives, size);
  c.min_thres = 0;
  c.max_thres = 1;
  c.cand_thres = -10;
  c.tenths = {25, 85, 15};
  return c;
}

void expect_same_selection(const selection_case& c) {
  selection_case fast = c, slow = c;
  bool fast_threw = false, slow_threw = false;
  try {
    select_candidates(fast.list, fast.body.vertices, fast.body.primitives, fast.body.working_copy,
                      c.min_thres, c.max_thres, c.cand_thres, c.tenths, fast.display.vertices,
                      fast.display.primitives, fast.display.colors);
  } catch (const cimg_library::CImgException&) {
    fast_threw = true;
  }
  try {
    select_candidates_one_by_one(slow.list, slow.body.vertices, slow.body.primitives,
                                 slow.body.working_copy, c.min_thres, c.max_thres, c.cand_thres,
                                 c.tenths, slow.display.vertices, slow.display.primitives,
                                 slow.display.colors);
  } catch (const cimg_library::CImgException&) {
    slow_threw = true;
  }
  EXPECT_EQ(fast_threw, slow_threw);
  expect_same_list(fast.list, slow.list);
  expect_same_image(fast.display.vertices, slow.display.vertices, "vertices", 0);
  expect_same_images(fast.display.primitives, slow.display.primitives, "primitive");
  expect_same_images(fast.display.colors, slow.display.colors, "color");
  expect_same_image(fast.body.working_copy, slow.body.working_copy, "working copy", 0);
}

TEST(DifferentialSelection, RandomListsAtEveryThreshold) {
  std::mt19937 rng(2718);
  const float cand[] = {-10, 0, 0.5f, 0.9f, 1, 2, std::numeric_limits<float>::quiet_NaN()};
  const std::array<int, 3> tenths[] = {{25, 85, 15},    {0, 0, 0},          {9, 85, 0},
                                       {-1000, 85, 15}, {1000, 1000, 1000}, {3, 1, 7}};
  const float spacings[] = {125, 425, 50, 0.5f};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    selection_case c;
    c.list = random_entries(rng, static_cast<int>(draw(rng) % 300), spacings[draw(rng) % 4]);
    if (round % 2) sort_hypotheses(c.list);  // otherwise as passed directly, NaN anywhere
    c.body = random_human(rng, 5 + static_cast<int>(draw(rng) % 20));
    c.display = random_scene(rng, 10 + static_cast<int>(draw(rng) % 50), 30, 1000);
    c.min_thres = 0;
    c.max_thres = 1;
    c.cand_thres = cand[static_cast<std::size_t>(round) % std::size(cand)];
    c.tenths = tenths[static_cast<std::size_t>(round / 7) % std::size(tenths)];
    expect_same_selection(c);
    if (HasFatalFailure()) return;
  }
}

TEST(DifferentialSelection, UnusualDisplayObjectsAndHumans) {
  std::mt19937 rng(5);
  struct variant {
    const char* name;
    void (*change)(selection_case&);
  } const variants[] = {
      // Fewer primitives than the human has: CImg's own assign-then-insert leaks the surplus
      // entries of a longer list, which the sanitizer build would report.
      {"display without vertices keeps no primitives",
       [](selection_case& c) {
         c.display.vertices.assign();
         c.display.primitives.remove(5, c.display.primitives.width() - 1);
       }},
      {"display empty",
       [](selection_case& c) {
         c.display.vertices.assign();
         c.display.primitives.assign();
         c.display.colors.assign();
       }},
      {"fewer colours than primitives", [](selection_case& c) { c.display.colors.remove(0, 4); }},
      {"human without primitives", [](selection_case& c) { c.body.primitives.assign(); }},
      {"empty working copy", [](selection_case& c) { c.body.working_copy.assign(); }},
      {"working copy narrower than the human",
       [](selection_case& c) { c.body.working_copy.crop(0, 0, 2, 2); }},
      {"working copy wider than the human",
       [](selection_case& c) { c.body.working_copy.resize(40, 3, 1, 1, 0); }},
      {"human of two rows",
       [](selection_case& c) { c.body.vertices.crop(0, 0, c.body.vertices.width() - 1, 1); }},
      {"working copy of four rows",
       [](selection_case& c) { c.body.working_copy.resize(-100, 4, 1, 1, 0); }},
      {"display vertices of two rows",
       [](selection_case& c) { c.display.vertices.crop(0, 0, c.display.vertices.width() - 1, 1); }},
      {"empty list", [](selection_case& c) { c.list.clear(); }},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    selection_case c = lattice_case(rng, 60, 12, 30, 20, 1000);
    v.change(c);
    expect_same_selection(c);
  }
}

TEST(DifferentialSelection, ThousandsOfCandidatesAtOneAndSeveralThreads) {
  std::mt19937 rng(11);
  selection_case c;
  for (int i = 0; i < 1500; ++i) {
    hypothesis h;
    h.x = static_cast<float>(draw(rng) % 300) * 29.0f;
    h.y = 855;
    h.z = static_cast<float>(draw(rng) % 300) * 29.0f;
    h.angle = static_cast<float>(draw(rng) % 8) * 0.785398185f;
    h.score = std::uniform_real_distribution<float>(0, 1)(rng);
    c.list.push_back(h);
  }
  sort_hypotheses(c.list);
  c.body = random_human(rng, 30);
  c.display = random_scene(rng, 100, 200, 12000);
  c.min_thres = 0;
  c.max_thres = 1;
  c.tenths = {25, 85, 15};
  for (float cand : {-10.0f, 0.5f})
    for (std::size_t n : thread_counts) {
      SCOPED_TRACE(testing::Message() << "cand_thres " << cand << ", " << n << " threads");
      const scoped_thread_limit limit(n);
      c.cand_thres = cand;
      expect_same_selection(c);
    }
}

TEST(DifferentialSelection, ASceneWhoseListsAreMadeAndMovedOnEveryCore) {
  // From 65536 headers the grown lists are made on every core, and from 131072 the scene's
  // vertices and images move into them in pieces: a scene of 140000 of each reaches both.
  std::mt19937 rng(4711);
  const selection_case c = lattice_case(rng, 12, 30, 140000, 140000, 12000);
  for (std::size_t n : thread_counts) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    const scoped_thread_limit limit(n);
    expect_same_selection(c);
  }
}

TEST(DifferentialSelection, ListsLongEnoughToSplitTheIndexBuild) {
  // From 131072 entries the index is built in pieces of the list, their bounds and counting
  // sorts joined. The walk stops after a few hundred candidates, each of which suppresses
  // entries from every piece: on a floor of 20 × 20 m the tolerances of a 500 × 1710 × 300
  // human cover a few entries around each candidate.
  std::mt19937 rng(200000);
  selection_case c;
  std::uniform_real_distribution<float> floor(0, 20000), score(0, 1);
  for (int i = 0; i < 200000; ++i)
    c.list.push_back({floor(rng), 855, floor(rng), score(rng),
                      static_cast<float>(draw(rng) % 8) * 0.785398185f});
  // Exact duplicates and entries exactly a tolerance apart, scattered through the list.
  for (int i = 0; i < 2000; ++i) {
    hypothesis h = c.list[draw(rng) % c.list.size()];
    if (i % 2) h.x += 125;
    c.list.push_back(h);
  }
  sort_hypotheses(c.list);
  c.body = random_human(rng, 8);
  c.display = random_scene(rng, 50, 50, 12000);
  c.min_thres = 0;
  c.max_thres = 1;
  c.cand_thres = 0.997f;
  c.tenths = {25, 85, 15};
  selection_case slow = c;
  select_candidates_one_by_one(slow.list, slow.body.vertices, slow.body.primitives,
                               slow.body.working_copy, c.min_thres, c.max_thres, c.cand_thres,
                               c.tenths, slow.display.vertices, slow.display.primitives,
                               slow.display.colors);
  ASSERT_LT(slow.list.size(), c.list.size() - 500) << "the candidates suppress entries";
  for (std::size_t n : thread_counts) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    const scoped_thread_limit limit(n);
    selection_case fast = c;
    select_candidates(fast.list, fast.body.vertices, fast.body.primitives, fast.body.working_copy,
                      c.min_thres, c.max_thres, c.cand_thres, c.tenths, fast.display.vertices,
                      fast.display.primitives, fast.display.colors);
    expect_same_list(fast.list, slow.list);
    expect_same_image(fast.display.vertices, slow.display.vertices, "vertices", 0);
    expect_same_images(fast.display.primitives, slow.display.primitives, "primitive");
    expect_same_images(fast.display.colors, slow.display.colors, "color");
  }
}

}  // namespace
