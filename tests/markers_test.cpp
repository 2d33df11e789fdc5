/*
 * Checks that insert_voxel, insert_dot and insert_box append a cuboid of eight vertices, six
 * four-cornered faces and six colours to a mesh. A table row builds a target, runs deferred calls
 * on it, and compares the result with with_marker, which models the append on its own. Rows
 * without an expected result demand an exception and an unchanged target. A second test works out
 * face normals from the finished mesh and checks which way they point.
 */
#include "markers.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using cimg_library::CImg;
using cimg_library::CImgInstanceException;
using cimg_library::CImgList;

namespace {

using Triangles = std::vector<CGAL::Triangle_3<marker_kernel>>;

// vertices holds one vertex per column with x, y and z in its rows, and primitives refer to those
// columns by number.
struct Mesh {
  CImgList<unsigned int> primitives;
  CImg<float> vertices;
  CImgList<unsigned char> colors;
};

// box3d's faces, as indices into its corner numbering.
constexpr int kFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                              {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

// The eight corners of a marker in box3d's numbering, given the coordinate that vertex 0 takes
// on each axis (a*) and the one the opposite corner, vertex 6, takes (b*).
CImg<float> corners(float ax, float bx, float ay, float by, float az, float bz) {
  CImg<float> v(8, 3);
  for (int k = 0; k < 8; ++k) {
    // Vertex 0 is near on all three axes and vertex 6 far on all three. corners(-4, 6, -3, 7, -2,
    // 8) gives vertex 1 = (6, -3, -2) and vertex 6 = (6, 7, 8).
    const bool far_x = k == 1 || k == 2 || k == 5 || k == 6;
    const bool far_y = k == 2 || k == 3 || k == 6 || k == 7;
    const bool far_z = k >= 4;
    v(k, 0) = far_x ? bx : ax;
    v(k, 1) = far_y ? by : ay;
    v(k, 2) = far_z ? bz : az;
  }
  return v;
}

// A column of three values, where rgb_row makes a row: voxels and boxes are expected with the
// first shape, dots with the second, and expect_same_list tells the shapes apart.
CImg<unsigned char> gray() { return CImg<unsigned char>(1, 3, 1, 1, 160); }

CImg<unsigned char> rgb_row(unsigned char r, unsigned char g, unsigned char b) {
  return CImg<unsigned char>(3, 1, 1, 1, r, g, b);
}

// What a target must hold after one marker was appended to before.
Mesh with_marker(const Mesh& before, const CImg<float>& marker, const CImg<unsigned char>& color) {
  Mesh m = before;
  // New faces count from the vertices already there: with 3 of them, face 0 3 2 1 becomes 3 6 5 4.
  const int p = before.vertices.is_empty() ? 0 : before.vertices.width();
  if (before.vertices.is_empty()) {
    // Without vertices the old primitives are dropped but the old colours stay: starting from two
    // of each, the result has 6 primitives and 8 colours.
    m.primitives.assign();
    m.vertices = marker;
  } else {
    m.vertices.append(marker, 'x');
  }
  for (const auto& f : kFaces)
    m.primitives.insert(CImg<unsigned int>(1, 4, 1, 1, f[0] + p, f[1] + p, f[2] + p, f[3] + p));
  for (int k = 0; k < 6; ++k) m.colors.insert(color);
  return m;
}

triangle_box make_box(std::array<double, 3> lo, std::array<double, 3> hi) {
  // Static so that the iterator handed to the returned box still points at a live element after
  // the function ends.
  static Triangles triangles(1);  // the handle must point somewhere; it is never read
  return triangle_box(lo.data(), hi.data(), triangles.begin());
}

// A target with three vertices, a triangle, a segment and colours of both shapes.
Mesh small_mesh() {
  Mesh m;
  // CImg fills along x first, so 1 2 3 are the three x coordinates and vertex 0 is (1, 4, 7).
  m.vertices.assign(3, 3, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  m.primitives.insert(CImg<unsigned int>(1, 3, 1, 1, 0, 1, 2));
  m.primitives.insert(CImg<unsigned int>(1, 2, 1, 1, 2, 0));
  m.colors.insert(CImg<unsigned char>(1, 3, 1, 1, 10, 20, 30));
  m.colors.insert(rgb_row(40, 50, 60));
  return m;
}

// Primitives but no vertices: append_object3d replaces the primitive list.
Mesh primitives_without_vertices() {
  Mesh m = small_mesh();
  m.vertices.assign();
  return m;
}

Mesh with_vertices(CImg<float> v) {
  Mesh m = small_mesh();
  m.vertices = std::move(v);
  return m;
}

void expect_same_image(const CImg<float>& actual, const CImg<float>& expected) {
  // The sizes are asserted first, because the loop runs over expected's coordinates and reads
  // actual at the same places.
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  ASSERT_EQ(actual.depth(), expected.depth());
  ASSERT_EQ(actual.spectrum(), expected.spectrum());
  cimg_forXYZC(expected, x, y, z, c) {
    EXPECT_EQ(actual(x, y, z, c), expected(x, y, z, c))
        << "at (" << x << ", " << y << ", " << z << ", " << c << ")";
  }
}

template <typename T>
void expect_same_list(const CImgList<T>& actual, const CImgList<T>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (unsigned int i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(i));
    const CImg<T>& a = actual[i];
    const CImg<T>& e = expected[i];
    ASSERT_TRUE(a.is_sameXYZC(e)) << a.width() << "x" << a.height() << " instead of " << e.width()
                                  << "x" << e.height();
    // The unary plus promotes unsigned char to int, so a failure prints a number instead of a
    // character.
    for (unsigned long j = 0; j < e.size(); ++j) EXPECT_EQ(+a[j], +e[j]) << "value " << j;
  }
}

void expect_same_mesh(const Mesh& actual, const Mesh& expected) {
  {
    SCOPED_TRACE("vertices");
    expect_same_image(actual.vertices, expected.vertices);
  }
  expect_same_list(actual.primitives, expected.primitives, "primitive");
  expect_same_list(actual.colors, expected.colors, "color");
}

using Build = std::function<void(Mesh&)>;

// Captures by value and runs later, so the table can hold calls before their target exists.
Build voxel(float x, float y, float z, int edge) {
  return [=](Mesh& m) { insert_voxel(x, y, z, edge, m.primitives, m.vertices, m.colors); };
}
Build dot(float x, float y, float z, float value, float min, float max) {
  return [=](Mesh& m) { insert_dot(x, y, z, value, min, max, m.primitives, m.vertices, m.colors); };
}
Build box(std::array<double, 3> lo, std::array<double, 3> hi) {
  return [=](Mesh& m) {
    const triangle_box b = make_box(lo, hi);
    insert_box(b, m.primitives, m.vertices, m.colors);
  };
}

// before is called twice per row, for the target and for the untouched reference, so it has to
// build the same mesh both times. calls run in order on one target.
struct MarkerCase {
  const char* name;
  std::function<Mesh()> before;
  std::vector<Build> calls;
  // Null when the calls must throw CImgInstanceException and leave the target as it was.
  std::function<Mesh(const Mesh&)> after;
};

// Edge 10 reaches 5 to each side of the centre: on x, 1 - 5 = -4 and 1 + 5 = 6.
const CImg<float> voxel_10_at_123 = corners(-4, 6, -3, 7, -2, 8);
// A dot reaches 2.5 to each side of its centre; insert_dot takes no size.
const CImg<float> dot_at_origin = corners(-2.5f, 2.5f, -2.5f, 2.5f, -2.5f, 2.5f);

// A dot's colour depends on where the value lies in its range: -0.125 on -1..0 is at 0.875 and
// gives 255 127 0. Values outside take an end colour, 0 0 144 below and 255 0 0 above. The last
// three rows each break one dimension of the vertex image: height, depth or spectrum.
const MarkerCase kMarkerCases[] = {
    {"voxel of edge 10 at (1, 2, 3) into an empty target",
     [] { return Mesh{}; },
     {voxel(1, 2, 3, 10)},
     [](const Mesh& b) { return with_marker(b, voxel_10_at_123, gray()); }},
    {"voxel of edge 0 collapses onto its centre",
     [] { return Mesh{}; },
     {voxel(1, 2, 3, 0)},
     [](const Mesh& b) { return with_marker(b, corners(1, 1, 2, 2, 3, 3), gray()); }},
    {"voxel of edge -10 mirrors the corners through the centre",
     [] { return Mesh{}; },
     {voxel(1, 2, 3, -10)},
     [](const Mesh& b) { return with_marker(b, corners(6, -4, 7, -3, 8, -2), gray()); }},
    {"voxel into a target with 3 vertices: indices shifted by 3",
     small_mesh,
     {voxel(1, 2, 3, 10)},
     [](const Mesh& b) { return with_marker(b, voxel_10_at_123, gray()); }},
    {"dot at the origin, value in band 2",
     [] { return Mesh{}; },
     {dot(0, 0, 0, 0.375f, 0, 1)},
     [](const Mesh& b) { return with_marker(b, dot_at_origin, rgb_row(0, 127, 255)); }},
    // Value, lower and upper bound taken in any other order would give the bottom colour.
    {"dot at the origin on the range -1..0",
     [] { return Mesh{}; },
     {dot(0, 0, 0, -0.125f, -1, 0)},
     [](const Mesh& b) { return with_marker(b, dot_at_origin, rgb_row(255, 127, 0)); }},
    {"dot above its range keeps its size",
     [] { return Mesh{}; },
     {dot(0, 0, 0, 7, 0, 1)},
     [](const Mesh& b) { return with_marker(b, dot_at_origin, rgb_row(255, 0, 0)); }},
    {"dot then voxel on an empty target",
     [] { return Mesh{}; },
     {dot(10, 20, 30, -1, 0, 1), voxel(1, 2, 3, 10)},
     [](const Mesh& b) {
       // Built in the order of the calls: the dot fills vertices 0 to 7, so the voxel's faces
       // start counting at 8.
       const Mesh first =
           with_marker(b, corners(7.5f, 12.5f, 17.5f, 22.5f, 27.5f, 32.5f), rgb_row(0, 0, 144));
       return with_marker(first, voxel_10_at_123, gray());
     }},
    {"box (0,0,0)-(2,4,6) spans exactly the box",
     [] { return Mesh{}; },
     {box({0, 0, 0}, {2, 4, 6})},
     [](const Mesh& b) { return with_marker(b, corners(0, 2, 0, 4, 0, 6), gray()); }},
    {"box with y upper bound below its lower bound mirrors y",
     [] { return Mesh{}; },
     {box({0, 4, 0}, {2, 0, 6})},
     [](const Mesh& b) { return with_marker(b, corners(0, 2, 4, 0, 0, 6), gray()); }},
    // In float, 16777217 would round to 16777216 before the subtraction and the sum, and vertex 0
    // would land at 0.5; in double the marker starts at 1 and its far side rounds to 2^24.
    {"box bounds are combined in double before rounding",
     [] { return Mesh{}; },
     {box({1, 0, 0}, {16777217, 2, 2})},
     [](const Mesh& b) { return with_marker(b, corners(1, 16777216, 0, 2, 0, 2), gray()); }},
    {"box into a target with 3 vertices",
     small_mesh,
     {box({0, 0, 0}, {2, 4, 6})},
     [](const Mesh& b) { return with_marker(b, corners(0, 2, 0, 4, 0, 6), gray()); }},
    {"voxel beside primitives without vertices replaces the primitive list",
     primitives_without_vertices,
     {voxel(1, 2, 3, 10)},
     [](const Mesh& b) { return with_marker(b, voxel_10_at_123, gray()); }},
    {"vertices of height 2 are refused by voxel",
     [] { return with_vertices(CImg<float>(3, 2, 1, 1, 0.f)); },
     {voxel(1, 2, 3, 10)},
     nullptr},
    {"vertices of depth 2 are refused by dot",
     [] { return with_vertices(CImg<float>(3, 3, 2, 1, 0.f)); },
     {dot(0, 0, 0, 0.5f, 0, 1)},
     nullptr},
    {"vertices of spectrum 2 are refused by box",
     [] { return with_vertices(CImg<float>(3, 3, 1, 2, 0.f)); },
     {box({0, 0, 0}, {1, 1, 1})},
     nullptr},
};

TEST(Markers, AppendTheCuboidAndLeaveEarlierContentAlone) {
  for (const MarkerCase& c : kMarkerCases) {
    SCOPED_TRACE(c.name);
    const Mesh before = c.before();
    Mesh target = c.before();
    if (c.after) {
      for (const Build& call : c.calls) call(target);
      expect_same_mesh(target, c.after(before));
    } else {
      // Throwing is not enough: the comparison after this loop also fails if a refused call has
      // appended part of its marker.
      for (const Build& call : c.calls) EXPECT_THROW(call(target), CImgInstanceException);
      expect_same_mesh(target, before);
    }
  }
}

// The face list only reads as outward-facing when the edge lengths are positive: a mirrored
// marker turns every face inside out.
TEST(Markers, NegativeEdgesTurnEveryFaceInsideOut) {
  struct WindingCase {
    const char* name;
    Build build;
    // Both negative rows mirror an odd number of axes, three for the voxel and one for the box;
    // mirroring two would turn the faces outwards again.
    float sign;  // of (face normal) · (face centre - marker centre)
  } const cases[] = {
      {"voxel of edge 10", voxel(1, 2, 3, 10), 1},
      {"voxel of edge -10", voxel(1, 2, 3, -10), -1},
      {"box with an inverted y axis", box({0, 4, 0}, {2, 0, 6}), -1},
  };
  for (const WindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    c.build(m);
    ASSERT_EQ(m.vertices.width(), 8);
    ASSERT_EQ(m.primitives.size(), 6u);
    float centre[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k)
      for (int d = 0; d < 3; ++d) centre[d] += m.vertices(k, d) / 8;
    for (const CImg<unsigned int>& f : m.primitives) {
      float p[4][3];
      for (int i = 0; i < 4; ++i)
        for (int d = 0; d < 3; ++d) p[i][d] = m.vertices(f[i], d);
      float u[3], v[3], out = 0;
      for (int d = 0; d < 3; ++d) {
        u[d] = p[1][d] - p[0][d];
        v[d] = p[2][d] - p[0][d];
      }
      // The cross product of u and v. For the voxel of edge 10, face 0 3 2 1 has u = (0, 10, 0)
      // and v = (10, 10, 0), so n = (0, 0, -100); the face centre lies at (0, 0, -5) from the
      // marker's centre, and out becomes 500.
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                          u[0] * v[1] - u[1] * v[0]};
      for (int d = 0; d < 3; ++d)
        out += n[d] * ((p[0][d] + p[1][d] + p[2][d] + p[3][d]) / 4 - centre[d]);
      EXPECT_GT(out * c.sign, 0) << "face " << f[0] << f[1] << f[2] << f[3];
    }
  }
}

}  // namespace
