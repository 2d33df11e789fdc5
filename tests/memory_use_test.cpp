// What the display objects really take, against what the estimates say before they are built.
// This binary counts every block malloc hands out (its own malloc, around glibc's), so that
// the peak of building an object is known to the byte; it is built without the sanitizers,
// whose allocator would take the place of this one.

#include <CImg.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "hypotheses.h"
#include "memory_budget.h"
#include "report/scene_work.h"
#include "spatial_index.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> live{0}, peak{0};

// A block as glibc's heap holds it: the bytes it may use and its 8-byte header.
long long chunk(void* p) { return p ? static_cast<long long>(malloc_usable_size(p)) + 8 : 0; }

void* counted(void* p) {
  const long long now = live += chunk(p);
  for (long long high = peak.load(); now > high && !peak.compare_exchange_weak(high, now);) {
  }
  return p;
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* p) {
  live -= chunk(p);
  __libc_free(p);
}
void* realloc(void* p, std::size_t n) {
  const long long before = chunk(p);
  void* const q = __libc_realloc(p, n);
  if (q || n == 0) live -= before;
  return q ? counted(q) : q;
}
void* memalign(std::size_t alignment, std::size_t n) {
  return counted(__libc_memalign(alignment, n));
}
void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* const p = memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace {

// The peak of the bytes held while body runs, above what was held when it began.
template <typename Body>
double peak_of(Body&& body) {
  const long long start = live.load();
  peak = start;
  body();
  return static_cast<double>(peak.load() - start);
}

}  // namespace

// Each estimate against the peak of building its object and drawing its first frame; it must
// hold that peak (a refusal that comes too late is an out-of-memory failure) and stay within
// a quarter above it, and 1.5 MiB for the picture's arrays, which outweigh a small object and
// change with the thread count (a refusal far too early refuses what fits).
bool within_margin(double estimate, double used) {
  return estimate <= 1.25 * used + 1.5 * (1 << 20);
}

// The window's size, and pictures of ombrelo-render's --size, larger and smaller.
TEST(MemoryUse, ViewOnesEstimateHoldsItsObjectAndFrame) {
  const struct {
    int n, width, height;
  } cases[] = {{60, 640, 480},   {200, 640, 480},   {400, 640, 480},  {800, 640, 480},
               {60, 2400, 1800}, {200, 1600, 1200}, {400, 4000, 300}, {200, 160, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "^2 in " << c.width << " x " << c.height);
    const int n = c.n;
    CImg<float> scene_vertices;
    CImgList<unsigned int> scene_primitives;
    CImgList<unsigned char> scene_colors;
    fixtures::floor_scene(n, 1000, 0, scene_vertices, scene_primitives, scene_colors);
    const CImg<unsigned char> background = make_background(c.width, c.height);
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    const double used = peak_of([&] {
      reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                           colors);
      CImg<unsigned char> image;
      render_view(background, vertices, primitives, colors, nullptr, image);
    });
    const double estimate =
        scene_view_bytes(scene_vertices, scene_primitives, scene_colors, c.width, c.height);
    EXPECT_GE(estimate, used);
    EXPECT_TRUE(within_margin(estimate, used)) << estimate << " for " << used;
  }
}

// Figures far apart, none suppressed: every hypothesis is a candidate.
TEST(MemoryUse, ViewThreesEstimateHoldsItsCopiesAndFrame) {
  const struct {
    int scene, human, figures;
  } cases[] = {{20, 20, 500}, {200, 10, 150}, {4, 30, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.figures << " figures of " << c.human << "^2 on " << c.scene << "^2");
    CImg<float> scene_vertices, human_vertices;
    CImgList<unsigned int> scene_primitives, human_primitives;
    CImgList<unsigned char> scene_colors, human_colors;
    fixtures::floor_scene(c.scene, 1000, 0, scene_vertices, scene_primitives, scene_colors);
    fixtures::floor_scene(c.human, 1000, 0, human_vertices, human_primitives, human_colors);
    CImg<float> working_copy(human_vertices);
    const std::array<int, 3> tenths = {100 * c.human, 0, 100 * c.human};
    std::vector<hypothesis> list;
    for (int i = 0; i < c.figures; ++i)
      list.push_back({3000.0f * static_cast<float>(c.human) * static_cast<float>(i % 50), 0,
                      3000.0f * static_cast<float>(c.human) * static_cast<float>(i / 50), 0,
                      1 - 1e-4f * static_cast<float>(i)});
    const CImg<unsigned char> background = make_background();
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    const double estimate = candidate_copies_bytes(list.size(), vertices, primitives, colors,
                                                   working_copy, human_primitives);
    const double used = peak_of([&] {
      select_candidates(list, human_vertices, human_primitives, working_copy, 0, 1, 0, tenths,
                        vertices, primitives, colors);
      CImg<unsigned char> image;
      render_view(background, vertices, primitives, colors, nullptr, image);
    });
    ASSERT_EQ(primitives.size(), scene_primitives.size() + list.size() * human_primitives.size());
    EXPECT_GE(estimate, used);
    EXPECT_TRUE(within_margin(estimate, used)) << estimate << " for " << used;
  }
}

// View 2 paints the heat map on the scene's copy: its weights and the hypotheses' index come
// beside the copy, from a few hypotheses (the index's smallest grid) to more than vertices.
TEST(MemoryUse, ViewTwosEstimateHoldsItsWeightsAndIndex) {
  const struct {
    int scene, hypotheses;
  } cases[] = {{400, 10}, {800, 2000}, {100, 400000}, {600, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hypotheses << " hypotheses on " << c.scene << "^2");
    CImg<float> scene_vertices;
    CImgList<unsigned int> scene_primitives;
    CImgList<unsigned char> scene_colors;
    fixtures::floor_scene(c.scene, 1000, 0, scene_vertices, scene_primitives, scene_colors);
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    // Spread over the floor, each a different score, all above min_thres.
    std::vector<hypothesis> list;
    const float side = 1000.0f * static_cast<float>(c.scene);
    for (int i = 0; i < c.hypotheses; ++i)
      list.push_back({side * static_cast<float>(i % 997) / 997, 0,
                      side * static_cast<float>(i % 1009) / 1009,
                      1 - static_cast<float>(i) / static_cast<float>(c.hypotheses), 0});
    const double used = peak_of(
        [&] { paint_heat_map(list, 0, 1, scene_vertices.width(), vertices, primitives, colors); });
    const double cells = static_cast<double>(heat_index_cells(list, 0, heat_radius_squared));
    const double estimate =
        heat_map_bytes(scene_vertices.width(), static_cast<double>(list.size()), cells);
    EXPECT_GE(estimate, used);
    EXPECT_TRUE(within_margin(estimate, used)) << estimate << " for " << used;
  }
}

// A report's scene, from its files' sizes, against the peak of running it: the reading, the
// scoring, the page (with the compare tab's second heat map and layout when the scene has a
// model B) and the thumbnail. It must hold that peak, or scenes run side by side exhaust the
// memory they were thought to fit in.
TEST(MemoryUse, ReportScenesEstimateHoldsItsPeak) {
  const struct {
    int side, hypotheses;
    bool b;
  } cases[] = {{150, 500, false}, {800, 2000, false}, {800, 2000, true}, {150, 20000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << "^2 vertices, " << c.hypotheses << " hypotheses"
                                    << (c.b ? ", models A and B" : ""));
    fixtures::TempDir dir;
    // A binary PLY of x, y, z and triangles alone: the densest file of a mesh, the most memory
    // a file byte becomes.
    const auto side = static_cast<unsigned int>(c.side);
    const unsigned int faces = 2 * (side - 1) * (side - 1);
    std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(side * side) +
        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
        std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    const auto put = [&ply](const auto value) {
      ply.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const float step = 6000.0f / static_cast<float>(c.side);
    for (unsigned int j = 0; j < side; ++j)
      for (unsigned int i = 0; i < side; ++i) {
        put(step * static_cast<float>(i));
        put(static_cast<float>((i * 7 + j * 3) % 11));
        put(step * static_cast<float>(j));
      }
    for (unsigned int j = 0; j + 1 < side; ++j)
      for (unsigned int i = 0; i + 1 < side; ++i) {
        const auto a = static_cast<std::int32_t>(j * side + i), n = static_cast<std::int32_t>(side);
        for (const std::array<std::int32_t, 3> t :
             {std::array<std::int32_t, 3>{a, a + 1, a + n + 1},
              std::array<std::int32_t, 3>{a, a + n + 1, a + n}}) {
          put(static_cast<std::uint8_t>(3));
          for (const std::int32_t corner : t) put(corner);
        }
      }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(0, 6000), unit(0, 1);
    const auto responses = [&] {
      std::ostringstream text;
      text << c.hypotheses << "\n";
      for (int k = 0; k < c.hypotheses; ++k)
        text << across(random) << " -855 " << across(random) << " " << 6 * unit(random) << " "
             << unit(random) << "\n";
      return text.str();
    };
    scene_job job;
    job.name = "s";
    job.opened.scene = dir.write("scene.ply", ply);
    job.opened.human = dir.write("human.off",
                                 "OFF\n8 6 0\n0 0 0\n400 0 0\n400 -1700 0\n0 -1700 0\n"
                                 "0 0 300\n400 0 300\n400 -1700 300\n0 -1700 300\n"
                                 "4 0 1 2 3\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 0 3 7 4\n"
                                 "4 1 2 6 5\n");
    job.opened.response = dir.write("a.txt", responses());
    if (c.b) job.opened.response_b = dir.write("b.txt", responses());
    job.opened.annotations = dir.write("truth.csv", "x,y,z,angle\n3000,-855,3000,1\n");
    job.written = job.opened;
    job.thresholds = {0.2f, -1, 0.5f};
    job.out = (dir.path() / "out").string();
    scene_result result;
    const double used = peak_of([&] { run_scene(job, result); });
    ASSERT_EQ(result.error, "");
    const double estimate = scene_memory_estimate(job);
    EXPECT_GE(estimate, used);
    // The estimate's 32 MiB are the process's own; the rest may not run far above the peak.
    EXPECT_LE(estimate, 1.5 * used + 32 * (1 << 20)) << estimate << " for " << used;
  }
}
