// The page's scene in slots (lay_out_scene): what the GPU draws from them is the scene, face by
// face, and each face's colour and heat entry are where its triangles take them from.
#include "io/page_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// A random scene: points, segments, triangles, quadrangles and a longer kind, sharing
// vertices much as a mesh does, some naming a missing vertex; fewer colours than primitives.
struct scene {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  std::vector<float> heat;
};

// The same seed gives the same scene. n must be at least 1, as n - 1 bounds the base index; heat
// gets one value per primitive, colours three fewer.
scene random_scene(unsigned int seed, unsigned int n, unsigned int count) {
  std::mt19937 engine(seed);
  const auto random = [&engine] { return static_cast<unsigned int>(engine()); };
  scene s;
  s.vertices.assign(n, 3);
  for (float& v : s.vertices) v = std::uniform_real_distribution<float>(-100, 100)(engine);
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f};
  for (unsigned int p = 0; p < count; ++p) {
    const unsigned int size = std::uniform_int_distribution<unsigned int>(1, 5)(engine);
    CImg<unsigned int> prim(1, size);
    const unsigned int base = std::uniform_int_distribution<unsigned int>(0, n - 1)(engine);
    // About one index in 40 is n + k, past the last vertex. The others lie within four of base,
    // wrapping round: with n = 60 and base 58 they are 58, 59, 0 or 1, and may repeat within a
    // primitive.
    for (unsigned int k = 0; k < size; ++k)
      prim[k] = random() % 40 == 0 ? n + k : (base + random() % 4) % n;
    s.primitives.push_back(prim);
    // Half the heats come from the five specials, so that equal values, both zeros and NaN recur
    // and have to share entries.
    s.heat.push_back(random() % 2 ? specials[random() % 5]
                                  : std::uniform_real_distribution<float>(0, 1)(engine));
  }
  // Written p + 3 < count because count - 3 would wrap for a smaller count. The tests work the
  // colour out again from p: primitive 40 has 280 mod 256 = 24, so (24, 25, 26).
  for (unsigned int p = 0; p + 3 < count; ++p) {
    const auto c = static_cast<unsigned char>(p * 7);
    s.colors.push_back(CImg<unsigned char>(1, 3, 1, 1, c, static_cast<unsigned char>(c + 1),
                                           static_cast<unsigned char>(c + 2)));
  }
  return s;
}

std::array<float, 3> at(const std::vector<float>& position, std::uint32_t slot) {
  return {position[3 * slot], position[3 * slot + 1], position[3 * slot + 2]};
}

std::array<float, 3> vertex(const CImg<float>& v, unsigned int i) {
  return {v(i, 0), v(i, 1), v(i, 2)};
}

// NaN fails v == v, so it takes the key 0 along with 0 and -0; other values are equal only when
// exactly so.
bool same_colour_class(float a, float b) {
  const auto key = [](float v) { return v == v && v != 0 ? v : 0.0f; };
  return key(a) == key(b);
}

}  // namespace

TEST(PageLayout, TrianglesAreTheFacesTurnedToEndOnTheirSlot) {
  for (const unsigned int seed : {1u, 2u, 3u}) {
    const scene s = random_scene(seed, 60, 400);
    const scene_layout l = lay_out_scene(s.vertices, s.primitives, s.colors, s.heat);
    const auto slots = static_cast<std::uint32_t>(l.entry.size());
    ASSERT_EQ(l.position.size(), 3 * std::size_t{slots});
    ASSERT_EQ(l.colour.size(), 4 * std::size_t{slots});
    ASSERT_EQ(l.turns.size() * 3, l.index.size());
    // j is the slot of the current face and moves on for faces with a missing vertex too; t counts
    // only the triangles drawn, so the two drift apart.
    std::size_t j = 0, t = 0;
    for (unsigned int p = 0; p < s.primitives.size(); ++p) {
      const CImg<unsigned int>& f = s.primitives[p];
      if (f.size() != 3 && f.size() != 4) continue;
      bool present = true;
      for (const unsigned int i : f) present = present && i < 60;
      // A face naming a missing vertex keeps its slot but draws nothing; otherwise a triangle
      // gives 1 and a quadrangle 2.
      ASSERT_EQ(l.face_triangles[j], present ? f.size() - 2 : 0) << "face " << j;
      // The face's own colour (black past the colours) and entry at its slot.
      const unsigned char want = p < s.colors.size() ? static_cast<unsigned char>(p * 7) : 0;
      EXPECT_EQ(l.colour[4 * j], want);
      EXPECT_EQ(l.colour[4 * j + 2],
                p < s.colors.size() ? static_cast<unsigned char>(want + 2) : 0);
      EXPECT_EQ(l.colour[4 * j + 3], 255);
      if (p < s.colors.size()) {
        ASSERT_LT(l.entry[j], l.levels.size());
        EXPECT_TRUE(same_colour_class(l.levels[l.entry[j]], s.heat[p]));
      } else {
        // A primitive past the colours takes the entry just after the last level, which has no
        // heat value of its own.
        EXPECT_EQ(l.entry[j], l.levels.size());
      }
      // The quadrangle is cut along the diagonal from its first to its third corner, so both
      // halves keep the winding of the face.
      const std::vector<std::array<unsigned int, 3>> own =
          f.size() == 3
              ? std::vector<std::array<unsigned int, 3>>{{f[0], f[1], f[2]}}
              : std::vector<std::array<unsigned int, 3>>{{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
      for (std::size_t k = 0; present && k < own.size(); ++k, ++t) {
        ASSERT_EQ(l.index[3 * t + 2], j) << "triangle " << t << " ends on its face's slot";
        // A turn shifts where the triangle starts and leaves its winding alone: with turn 1 the
        // corners drawn are own[1], own[2], own[0], so the slot that ends it holds own[0].
        for (unsigned int m = 0; m < 3; ++m)
          EXPECT_EQ(at(l.position, l.index[3 * t + m]),
                    vertex(s.vertices, own[k][(m + l.turns[t]) % 3]))
              << "triangle " << t << " corner " << m;
      }
      ++j;
    }
    // Neither array may hold more than the walk used up: a face or triangle too many would pass
    // the checks inside the loop.
    EXPECT_EQ(j, l.face_triangles.size());
    EXPECT_EQ(t, l.turns.size());
  }
}

TEST(PageLayout, SlotsHoldEveryVertexAndEachSegmentAndPoint) {
  const scene s = random_scene(4, 50, 300);
  const scene_layout l = lay_out_scene(s.vertices, s.primitives, s.colors, s.heat);
  // Slots are looked up by position, since the layout may put a vertex in any slot and in more
  // than one.
  std::map<std::array<float, 3>, int> in_slots;
  for (std::uint32_t i = 0; i < l.entry.size(); ++i) ++in_slots[at(l.position, i)];
  for (unsigned int v = 0; v < 50; ++v) EXPECT_TRUE(in_slots.count(vertex(s.vertices, v)));
  for (const auto& seen : in_slots) {
    bool a_vertex = false;
    for (unsigned int v = 0; v < 50; ++v)
      a_vertex = a_vertex || seen.first == vertex(s.vertices, v);
    EXPECT_TRUE(a_vertex) << "a slot is a vertex of the scene";
  }
  // Two cursors follow the primitives in their order, one through the segments' slots and one
  // through the points'.
  std::uint32_t segment = l.segment_start, point = l.point_start;
  for (unsigned int p = 0; p < s.primitives.size(); ++p) {
    const CImg<unsigned int>& f = s.primitives[p];
    if (f.size() > 2 || f.max() >= 50) continue;
    // A reference, so that ++slot below advances the cursor of this primitive's own kind.
    std::uint32_t& slot = f.size() == 2 ? segment : point;
    for (const unsigned int v : f) {
      EXPECT_EQ(at(l.position, slot), vertex(s.vertices, v));
      EXPECT_EQ(l.colour[4 * slot + 1],
                p < s.colors.size() ? static_cast<unsigned char>(p * 7 + 1) : 0);
      EXPECT_EQ(l.colour[4 * slot + 3], 255);
      ++slot;
    }
  }
  // A segment takes two slots and a point one. The points come last, so their cursor must stop at
  // the very end of the slots.
  EXPECT_EQ(segment, l.segment_start + 2 * l.segments);
  EXPECT_EQ(point, l.point_start + l.points);
  EXPECT_EQ(point, l.entry.size());
}

TEST(PageLayout, EntriesAreTheDistinctHeatValues) {
  // Faces alone, so that slot j is primitive j's: equal colours share an entry (NaN, 0 and -0
  // one), the entry's level is the value, and those without a colour take the black after them.
  scene s = random_scene(5, 40, 200);
  // Every primitive becomes the triangle 0 1 2, which also removes the missing vertices; the heats
  // and colours stay as drawn.
  for (CImg<unsigned int>& p : s.primitives) p.assign(1, 3, 1, 1, 0, 1, 2);
  const scene_layout l = lay_out_scene(s.vertices, s.primitives, s.colors, s.heat);
  ASSERT_EQ(l.entries, l.levels.size() + 1);
  for (unsigned int p = 0; p < 200; ++p) {
    if (p >= s.colors.size()) {
      EXPECT_EQ(l.entry[p], l.levels.size());
      continue;
    }
    ASSERT_LT(l.entry[p], l.levels.size());
    EXPECT_TRUE(same_colour_class(l.levels[l.entry[p]], s.heat[p])) << p;
    // Each pair is compared both ways: equal heats must share an entry, and different heats must
    // not.
    for (unsigned int q = 0; q < p; ++q) {
      if (q < s.colors.size()) {
        EXPECT_EQ(l.entry[p] == l.entry[q], same_colour_class(s.heat[p], s.heat[q]));
      }
    }
  }
  // No heat drawn is below zero, so a sign bit here could only come from -0 or a NaN; their shared
  // level has to be plain 0.
  for (const float v : l.levels) EXPECT_FALSE(std::signbit(v) || std::isnan(v));
}

TEST(PageLayout, CornerPositionsSplitQuadranglesAndSkipMissingVertices) {
  CImg<float> v(5, 3);
  // CImg stores a row at a time, so vertex i is (i, i + 5, i + 10): vertex 4 is (4, 9, 14).
  for (int i = 0; i < 15; ++i) v[i] = static_cast<float>(i);
  CImgList<unsigned int> prims;
  prims.push_back(CImg<unsigned int>(1, 4, 1, 1, 0, 1, 2, 3));
  prims.push_back(CImg<unsigned int>(1, 3, 1, 1, 4, 9, 0));  // a missing vertex
  prims.push_back(CImg<unsigned int>(1, 2, 1, 1, 0, 1));     // a segment
  prims.push_back(CImg<unsigned int>(1, 3, 1, 1, 4, 3, 2));
  std::vector<float> want;
  for (const unsigned int i : {0u, 1u, 2u, 0u, 2u, 3u, 4u, 3u, 2u})
    for (const float c : vertex(v, i)) want.push_back(c);
  EXPECT_EQ(corner_positions(v, prims), want);
  // Without vertices every index names a missing one, so no face leaves corners.
  EXPECT_TRUE(corner_positions(CImg<float>(), prims).empty());
}
