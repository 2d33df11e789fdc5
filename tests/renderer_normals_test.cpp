// The order in which modes 4 and 5 sum a vertex's normal, held close to the code and compared
// with CImg's own _draw_object3d, which sums in primitive order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "render_check.h"
#include "thread_limit.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

constexpr int width = 320, height = 240;
constexpr float X = width / 2.f, Y = height / 2.f;
// The light far to the right: the fins' horizontal normals face it at every angle.
constexpr float light_x = X + 5000, light_y = Y, light_z = 0;

struct object {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

// Vertex 0 shared by vertical fins of very different sizes (from a few thousandths of a pixel
// to half the image) around it, each fin once in each winding. A fin's corners above one
// another make its normal exactly horizontal, so both windings land on the same side of a
// double-sided vertex, and their normals are exact opposites: the shared vertex's sum is
// nothing but the rounding of its partial sums, which the order of the terms decides. The
// first windings come in turn around the vertex, so that the partial sums grow large; the
// second in a shuffled order. The fins' corners sit where the vertex ranges of three threads
// meet, with unused vertices around them.
object fins(unsigned count) {
  std::mt19937 rng(20260131);
  std::uniform_real_distribution<float> exponent(-2.5f, 2.2f), jitter(0.f, 0.01f),
      height_ratio(0.5f, 2.f);
  const unsigned first_fin_vertex = 6000, nv = 13000;
  object o;
  o.vertices.assign(nv, 3, 1, 1, 0);
  o.vertices(0, 0) = 60;
  o.vertices(0, 1) = 40;
  std::vector<unsigned> second(count);
  for (unsigned k = 0; k < count; ++k) {
    const float angle =
                    6.2831853f * static_cast<float>(k) / static_cast<float>(count) + jitter(rng),
                r = std::pow(10.f, exponent(rng));
    const unsigned a = first_fin_vertex + 2 * k, b = a + 1;
    o.vertices(a, 0) = o.vertices(b, 0) = o.vertices(0, 0) + r * std::cos(angle);
    o.vertices(a, 1) = o.vertices(b, 1) = o.vertices(0, 1) + r * std::sin(angle);
    o.vertices(b, 2) = r * height_ratio(rng);
    o.primitives.insert(CImg<unsigned int>::vector(0, a, b));
    o.colors.insert(CImg<unsigned char>::vector(static_cast<unsigned char>(90 + k % 160), 200,
                                                static_cast<unsigned char>(250 - k % 200)));
    second[k] = k;
  }
  std::shuffle(second.begin(), second.end(), rng);
  for (const unsigned k : second) {
    const unsigned a = first_fin_vertex + 2 * k, b = a + 1;
    o.primitives.insert(CImg<unsigned int>::vector(0, b, a));
    o.colors.insert(o.colors[k]);  // the same colour: the drawing order within a pair is moot
  }
  return o;
}

render_check::camera fin_camera(unsigned int mode) {
  render_check::camera c;
  c.x = X;
  c.y = Y;
  c.mode = mode;
  c.light_x = light_x;
  c.light_y = light_y;
  c.light_z = light_z;
  return c;
}

void draw(bool ours, const object& o, unsigned int mode, bool with_zbuffer,
          CImg<unsigned char>& image, CImg<float>& zbuffer) {
  image.assign(width, height, 1, 3, 30);
  if (with_zbuffer) zbuffer.assign(width, height, 1, 1, 0);
  render_check::draw(ours, o.vertices, o.primitives, o.colors, fin_camera(mode), image, zbuffer);
}

// Double-sided, as the viewer draws: single-sided, no two visible faces at a vertex can have
// opposite normals, and the sum hides its order far better.
TEST(RendererNormals, SharedVertexSummedInPrimitiveOrderAsCImg) {
  const object o = fins(300);
  object reversed;
  reversed.vertices = o.vertices;
  for (unsigned int p = o.primitives.size(); p-- > 0;) {
    reversed.primitives.insert(o.primitives[p]);
    reversed.colors.insert(o.colors[p]);
  }
  for (const unsigned int mode : {4u, 5u})
    for (const bool with_zbuffer : {true, false}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (with_zbuffer ? ", z-buffer" : ""));
      CImg<unsigned char> theirs, theirs_reversed;
      CImg<float> ztheirs, ztheirs_reversed;
      draw(false, o, mode, with_zbuffer, theirs, ztheirs);
      // The fixture shows the fault: summed the other way round, the shared normal, and with
      // it CImg's own picture, changes; the depths and the drawing order do not.
      draw(false, reversed, mode, with_zbuffer, theirs_reversed, ztheirs_reversed);
      ASSERT_EQ(render_check::first_difference("z-buffer", ztheirs, ztheirs_reversed), "");
      ASSERT_NE(render_check::first_difference("image", theirs, theirs_reversed), "");

      for (const std::size_t threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const scoped_thread_limit limit(threads);
        CImg<unsigned char> ours;
        CImg<float> zours;
        draw(true, o, mode, with_zbuffer, ours, zours);
        EXPECT_EQ(render_check::first_difference("image", ours, theirs), "");
        EXPECT_EQ(render_check::first_difference("z-buffer", zours, ztheirs), "");
      }
    }
}

}  // namespace
