// render_object3d against CImg's own _draw_object3d, the oracle: the same bytes and the same
// z-buffer floats on random scenes, in every render mode, with and without a z-buffer, single-
// and double-sided, at several thread counts.

#include "draw/renderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "render_check.h"
#include "thread_limit.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

struct scene_case {
  const char* name;
  int width, height;
  int vertices, primitives;
  int min_size, max_size;  // primitive sizes drawn from [min_size, max_size]
  float step;              // typical distance between consecutive vertices, in pixels
  float jump;              // chance that a vertex lands anywhere, also off-screen or behind
  float degenerate;        // chance that a primitive repeats a corner or copies a vertex
  std::size_t threads;
  float focale;
  unsigned seed;
  bool flat;  // every vertex at z = 0: all depths tie, and the sort's handling of ties shows
};

// The case's name, not its bytes (which hold a pointer), where GoogleTest and ctest show it.
void PrintTo(const scene_case& c, std::ostream* os) { *os << c.name; }

struct object {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

// Vertices on a random walk with jumps, so that primitives over nearby indices are small and
// share corners, while some span the screen, leave it or cross behind the camera.
object random_object(const scene_case& c) {
  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<float> unit(0.f, 1.f), sym(-1.f, 1.f);
  object o;
  o.vertices.assign(static_cast<unsigned int>(c.vertices), 3);
  const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
  float x = 0, y = 0, z = 0;
  for (int k = 0; k < c.vertices; ++k) {
    const unsigned int u = static_cast<unsigned int>(k);
    if (unit(rng) < c.jump) {
      x = sym(rng) * w;
      y = sym(rng) * h;
      z = c.flat ? 0.f : sym(rng) * 700.f;  // past -500 is behind a camera at focale 500
    } else if (k && unit(rng) < c.degenerate) {
      // An exact copy of the vertex before: coincident corners under different indices.
    } else {
      x += sym(rng) * c.step;
      y += sym(rng) * c.step;
      if (!c.flat) z += sym(rng) * c.step;
    }
    o.vertices(u, 0) = x;
    o.vertices(u, 1) = y;
    o.vertices(u, 2) = z;
  }
  std::uniform_int_distribution<int> size(c.min_size, c.max_size), near(-6, 6),
      any(0, c.vertices - 1), value(0, 255);
  for (int p = 0; p < c.primitives; ++p) {
    const int n = size(rng);
    CImg<unsigned int> primitive(1, static_cast<unsigned int>(n));
    const int first = any(rng);
    for (int q = 0; q < n; ++q) {
      int i = q ? first + near(rng) : first;
      if (q && unit(rng) < c.degenerate) i = first;  // zero area: a repeated corner
      primitive[static_cast<unsigned int>(q)] =
          static_cast<unsigned int>((i % c.vertices + c.vertices) % c.vertices);
    }
    o.primitives.insert(primitive);
    o.colors.insert(CImg<unsigned char>(1, 3, 1, 1, static_cast<unsigned char>(value(rng)),
                                        static_cast<unsigned char>(value(rng)),
                                        static_cast<unsigned char>(value(rng))));
  }
  return o;
}

// The z-buffers' floats count as equal only when they are the same floats.
std::string difference_from_cimg(const object& o, const render_check::camera& c,
                                 const CImg<unsigned char>& background,
                                 const CImg<float>& zbuffer) {
  return render_check::difference_from_cimg(o.vertices, o.primitives, o.colors, c, background,
                                            zbuffer);
}

const scene_case cases[] = {
    // name, w, h, vertices, primitives, sizes, step, jump, degenerate, threads, focale, seed
    {"triangles, one thread", 160, 120, 600, 900, 3, 3, 6, 0.05f, 0.05f, 1, 500, 1, false},
    {"triangles, two threads", 160, 120, 600, 900, 3, 3, 6, 0.05f, 0.05f, 2, 500, 2, false},
    {"quadrangles, three threads", 150, 110, 500, 700, 4, 4, 5, 0.05f, 0.05f, 3, 500, 3, false},
    {"points to quadrangles, seven threads", 170, 97, 800, 1200, 1, 4, 6, 0.08f, 0.1f, 7, 500, 4,
     false},
    {"more threads than rows", 64, 5, 300, 500, 1, 4, 3, 0.05f, 0.1f, 16, 500, 5, false},
    {"as many threads as rows", 40, 9, 200, 400, 1, 4, 3, 0.05f, 0.1f, 9, 500, 6, false},
    {"a single row", 80, 1, 300, 600, 1, 4, 4, 0.05f, 0.1f, 4, 500, 7, false},
    {"large primitives crossing bands", 120, 90, 60, 40, 2, 4, 80, 0.2f, 0.05f, 5, 500, 8, false},
    {"mostly off-screen and behind the camera", 100, 80, 400, 800, 2, 4, 30, 0.6f, 0.05f, 6, 500, 9,
     false},
    {"parallel projection", 120, 100, 500, 800, 1, 4, 5, 0.05f, 0.05f, 4, 0, 10, false},
    {"near the camera, large coordinates", 140, 100, 400, 600, 3, 4, 200, 0.3f, 0.05f, 4, 500, 11,
     false},
    {"enough primitives for the parallel sort", 96, 72, 30000, 70000, 1, 4, 2, 0.01f, 0.03f, 8, 500,
     12, false},
    {"ties, few primitives", 120, 90, 300, 500, 3, 4, 6, 0.05f, 0.05f, 3, 500, 13, true},
    {"ties, parallel sort", 96, 72, 30000, 70000, 2, 4, 2, 0.01f, 0.03f, 8, 500, 14, true},
};

class RendererMatchesCImg : public ::testing::TestWithParam<scene_case> {};

TEST_P(RendererMatchesCImg, EveryModeZbufferAndSide) {
  const scene_case& c = GetParam();
  const object o = random_object(c);
  std::mt19937 rng(c.seed + 1000);
  CImg<unsigned char> background(static_cast<unsigned int>(c.width),
                                 static_cast<unsigned int>(c.height), 1, 3);
  for (unsigned char& v : background) v = static_cast<unsigned char>(rng() & 255);
  const float X = static_cast<float>(c.width) / 2, Y = static_cast<float>(c.height) / 2;
  for (unsigned int mode = 0; mode <= 5; ++mode)
    for (const bool with_zbuffer : {true, false})
      for (const bool double_sided : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) +
                     (with_zbuffer ? ", z-buffer" : ", no z-buffer") +
                     (double_sided ? ", double-sided" : ", single-sided"));
        CImg<float> zbuffer;
        if (with_zbuffer) zbuffer.assign(background.width(), background.height(), 1, 1, 0);
        render_check::camera camera;
        camera.x = camera.light_x = X;
        camera.y = camera.light_y = Y;
        camera.mode = mode;
        camera.double_sided = double_sided;
        camera.focale = c.focale;
        // CImg's renderer runs on one thread whatever the limit.
        const scoped_thread_limit limit(c.threads);
        EXPECT_EQ(difference_from_cimg(o, camera, background, zbuffer), "");
      }
}

INSTANTIATE_TEST_SUITE_P(RandomScenes, RendererMatchesCImg, ::testing::ValuesIn(cases),
                         case_name());

// The viewer turns the light with the window and the offsets: successive frames in mode 5 keep
// or rebuild the light texture as CImg's static one does, so a frame depends on the one before.
TEST(Renderer, PhongFramesInSequenceMatchCImg) {
  const scene_case c = {"phong", 120, 90, 500, 800, 3, 4, 5, 0.05f, 0.05f, 4, 500, 21, false};
  const object o = random_object(c);
  const CImg<unsigned char> background(120, 90, 1, 3, 40);
  const float poses[][4] = {{60, 45, 0, -5000},
                            {70, 45, 0, -5000},
                            {60, 45, 30, -4970},
                            {60, 50, 30, -4970},
                            {60, 45, 0, -5000}};
  for (const auto& p : poses) {
    SCOPED_TRACE("X " + std::to_string(p[0]) + ", Z " + std::to_string(p[2]));
    render_check::camera camera;
    camera.x = p[0];
    camera.y = p[1];
    camera.z = p[2];
    camera.mode = 5;
    camera.light_x = 60;
    camera.light_y = 45;
    camera.light_z = p[3];
    EXPECT_EQ(difference_from_cimg(o, camera, background, CImg<float>(120, 90, 1, 1, 0)), "");
  }
}

// The viewer draws every frame of a view in the arrays the frames before left: frames of a
// large object, then a small one (the arrays hold more than it needs), then a larger one
// again, across modes and with the z-buffer on and off, each as CImg draws it alone.
TEST(Renderer, FramesInKeptArraysMatchCImg) {
  const scene_case large = {"large", 96,    72,    20000, 40000, 1,  4,
                            3,       0.02f, 0.05f, 4,     500,   41, false},
                   small = {"small", 96, 72, 300, 500, 3, 4, 6, 0.05f, 0.05f, 3, 500, 42, true},
                   larger = {"larger", 96,    72,    30000, 70000, 1,  4,
                             2,        0.01f, 0.03f, 8,     500,   43, false};
  const object objects[] = {random_object(large), random_object(small), random_object(larger)};
  const scene_case* const shapes[] = {&large, &small, &larger};
  const CImg<unsigned char> background(96, 72, 1, 3, 25);
  render_memory memory;
  const std::pair<unsigned int, bool> frames[] = {{4, true}, {1, false}, {5, true}, {3, true}};
  for (int k = 0; k < 3; ++k)
    for (const auto& [mode, with_zbuffer] : frames) {
      SCOPED_TRACE(std::string(shapes[k]->name) + ", mode " + std::to_string(mode));
      const scoped_thread_limit limit(shapes[k]->threads);
      render_check::camera camera;
      camera.x = camera.light_x = 48;
      camera.y = camera.light_y = 36;
      camera.mode = mode;
      CImg<unsigned char> ours(background), theirs(background);
      CImg<float> our_z, their_z;
      if (with_zbuffer) our_z.assign(96, 72, 1, 1, 0), their_z.assign(96, 72, 1, 1, 0);
      const object& o = objects[k];
      render_object3d(ours, our_z, camera.x, camera.y, camera.z, o.vertices, o.primitives, o.colors,
                      mode, camera.double_sided, camera.focale, camera.light_x, camera.light_y,
                      camera.light_z, camera.specular_lightness, camera.specular_shininess, 1,
                      &memory);
      render_check::draw(false, o.vertices, o.primitives, o.colors, camera, theirs, their_z);
      EXPECT_EQ(render_check::first_difference("image", ours, theirs), "");
      EXPECT_EQ(render_check::first_difference("z-buffer", our_z, their_z), "");
    }
}

// What it does not draw itself, CImg draws: here a sphere primitive and a colour of the wrong
// size for a point (a sprite).
TEST(Renderer, UnusualObjectsFallBackToCImg) {
  const scene_case c = {"fallback", 100, 80, 200, 300, 2, 4, 5, 0.05f, 0.05f, 4, 500, 31, false};
  object o = random_object(c);
  o.primitives.insert(CImg<unsigned int>::vector(0, 1, 0, 0, 0));
  o.colors.insert(CImg<unsigned char>(1, 3, 1, 1, 200));
  o.primitives.insert(CImg<unsigned int>::vector(2));
  o.colors.insert(CImg<unsigned char>(3, 3, 1, 3, 90));
  const CImg<unsigned char> background(100, 80, 1, 3, 10);
  for (const unsigned int mode : {1u, 4u}) {
    SCOPED_TRACE(mode);
    render_check::camera camera;
    camera.x = camera.light_x = 50;
    camera.y = camera.light_y = 40;
    camera.mode = mode;
    EXPECT_EQ(difference_from_cimg(o, camera, background, CImg<float>(100, 80, 1, 1, 0)), "");
  }
}

// CImg would read past the vertices; this renderer refuses.
TEST(Renderer, MissingVertexThrows) {
  CImg<float> vertices(3, 3, 1, 1, 0);
  CImgList<unsigned int> primitives(1, CImg<unsigned int>::vector(0, 1, 7));
  CImgList<unsigned char> colors(1, CImg<unsigned char>(1, 3, 1, 1, 255));
  CImg<unsigned char> image(20, 20, 1, 3, 0);
  CImg<float> zbuffer(20, 20, 1, 1, 0);
  EXPECT_THROW(render_object3d(image, zbuffer, 10, 10, 0, vertices, primitives, colors, 4, true,
                               500, 10, 10, -5000, 0.2f, 0.1f, 1),
               cimg_library::CImgArgumentException);
}

}  // namespace
