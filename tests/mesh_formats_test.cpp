// The OFF, PLY and OBJ files of one mesh make the same display object, and that object is the
// one CImg's own OFF reader makes of the OFF file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/read_mesh.h"
#include "io/read_obj.h"
#include "io/read_off.h"
#include "io/read_ply.h"
#include "mesh_writers.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The three containers read_mesh_file fills. They are kept together so that a file's result and
// CImg's own can be compared as one value.
struct display_object {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

// The containers start empty for each file, so nothing from an earlier read can hide a difference.
// GoogleTest allows one stderr capture at a time, so a caller must end its own capture before
// coming here.
display_object read_file(const std::string& path, face_index_rule indices) {
  display_object d;
  testing::internal::CaptureStderr();  // the warning for faces CImg skips
  read_mesh_file(path.c_str(), indices, d.vertices, d.primitives, d.colors);
  testing::internal::GetCapturedStderr();
  return d;
}

// The sizes are asserted before the loop because b is indexed with a's count. A failed ASSERT
// returns from this function only, so the calling test still goes on to its remaining files.
void expect_same(const display_object& a, const display_object& b) {
  ASSERT_EQ(a.vertices.width(), b.vertices.width());
  // Floats are compared for exact equality, with no tolerance: a coordinate that changes in its
  // last bit on the way through a text or binary format fails here.
  EXPECT_EQ(std::vector<float>(a.vertices.begin(), a.vertices.end()),
            std::vector<float>(b.vertices.begin(), b.vertices.end()));
  ASSERT_EQ(a.primitives.size(), b.primitives.size());
  ASSERT_EQ(a.colors.size(), b.colors.size());
  for (unsigned int p = 0; p < a.primitives.size(); ++p) {
    EXPECT_EQ(std::vector<unsigned int>(a.primitives[p].begin(), a.primitives[p].end()),
              std::vector<unsigned int>(b.primitives[p].begin(), b.primitives[p].end()))
        << "primitive " << p;
    EXPECT_EQ(std::vector<unsigned char>(a.colors[p].begin(), a.colors[p].end()),
              std::vector<unsigned char>(b.colors[p].begin(), b.colors[p].end()))
        << "colour " << p;
  }
}

// A mesh with faces of 2 to 9 corners (9: skipped by every format alike), vertices no face
// uses, and coordinates of every magnitude; fixed seed.
writers::mesh random_mesh(std::size_t vertices, std::size_t faces, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-20, 20), corners(2, 9);
  writers::mesh m;
  // Each coordinate is a value in [-1, 1) scaled by a power of two from 2^-20 to 2^20, so sizes
  // reach about a million and many values need a float's full precision in text.
  for (std::size_t i = 0; i < 3 * vertices; ++i)
    m.xyz.push_back(std::ldexp(unit(random), exponent(random)));
  for (std::size_t f = 0; f < faces; ++f) {
    std::vector<unsigned int> face(static_cast<std::size_t>(corners(random)));
    // The modulus keeps the last three vertices out of every face: with 10 vertices the indices
    // run from 0 to 6. It needs more than 3 vertices, since 3 would give a zero divisor and fewer
    // would wrap around. Corners may repeat within a face, and must when 9 are drawn from 7.
    for (unsigned int& i : face) i = static_cast<unsigned int>(random() % (vertices - 3));
    m.faces.push_back(face);
  }
  return m;
}

}  // namespace

TEST(MeshFormats, OffPlyAndObjOfOneMeshGiveOneDisplayObject) {
  // Two random meshes, small and large, and a unit square written by hand with a quad and a
  // triangle. The triangle 0, 2, 1 runs the opposite way round to the quad, so a reader that
  // reorders corners is noticed.
  const writers::mesh meshes[] = {
      random_mesh(10, 12, 1),
      random_mesh(3000, 5000, 2),
      {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}, {0, 2, 1}}},
  };
  for (const writers::mesh& m : meshes) {
    SCOPED_TRACE(std::to_string(m.xyz.size() / 3) + " vertices");
    fixtures::TempDir dir;
    const std::string off = dir.write("m.off", writers::off_of(m));
    // CImg's own reader is the oracle for the OFF file.
    display_object oracle;
    testing::internal::CaptureStderr();
    oracle.vertices.load_off(oracle.primitives, oracle.colors, off.c_str());
    testing::internal::GetCapturedStderr();
    // Both index rules must give the same object, because each index in these meshes is below the
    // vertex count.
    for (const face_index_rule indices :
         {face_index_rule::any, face_index_rule::below_vertex_count}) {
      expect_same(read_file(off, indices), oracle);
      for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        // The name m.ply is used again for each format; read_file has finished with the previous
        // contents by then.
        expect_same(read_file(dir.write("m.ply", writers::ply_of(m, format)), indices), oracle);
      }
      for (const char* form : {"v", "v/vt", "v//vn", "v/vt/vn"})
        for (const bool negative : {false, true}) {
          // A negative OBJ index counts back from the latest vertex, so after 4 vertices -4 names
          // the first and -1 the last. Both ways of writing a face must lead to the same corners.
          SCOPED_TRACE(std::string(form) + (negative ? " negative" : ""));
          expect_same(read_file(dir.write("m.obj", writers::obj_of(m, form, negative)), indices),
                      oracle);
        }
    }
  }
}

// Calls the three readers directly on text in memory. The OFF result is first checked against the
// mesh itself and then serves as the reference for the PLY and OBJ variants.
TEST(MeshFormats, OffPlyAndObjOfOneMeshListTheSameVerticesAndFaces) {
  // Before the primitives: the faces CImg's layout drops (9 corners) must agree too.
  const writers::mesh m = random_mesh(500, 800, 3);
  using reader =
      void (*)(const char*, const char*, std::size_t, face_index_rule, CImg<float>&, face_list&);
  auto read = [](reader r, const std::string& text, CImg<float>& vertices, face_list& faces) {
    // The copy is a temporary that lives until the end of this statement, which is long enough for
    // the reader's call. The length is passed separately, so the reader has to stop by size.
    r("m", fixtures::exact_copy(text).get(), text.size(), face_index_rule::below_vertex_count,
      vertices, faces);
  };
  CImg<float> vertices;
  face_list faces;
  read(read_off, writers::off_of(m), vertices, faces);
  ASSERT_EQ(vertices.size(), m.xyz.size());
  std::vector<unsigned int> corners;
  // Puts the corners of all faces end to end, the layout of face_list's indices, with the 9-corner
  // faces included.
  for (const auto& f : m.faces) corners.insert(corners.end(), f.begin(), f.end());
  EXPECT_EQ(std::vector<unsigned int>(faces.indices.begin(), faces.indices.end()), corners);
  struct variant {
    std::string name, text;
    reader r;
  };
  std::vector<variant> variants;
  for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"})
    variants.push_back({format, writers::ply_of(m, format), read_ply});
  for (const char* form : {"v", "v/vt", "v//vn", "v/vt/vn"})
    for (const bool negative : {false, true})
      variants.push_back({std::string(form) + (negative ? " negative" : ""),
                          writers::obj_of(m, form, negative), read_obj});
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    CImg<float> other_vertices;
    face_list other_faces;
    read(v.r, v.text, other_vertices, other_faces);
    EXPECT_EQ(std::vector<float>(other_vertices.begin(), other_vertices.end()),
              std::vector<float>(vertices.begin(), vertices.end()));
    // The indices alone don't show where faces end: faces of 2 and 4 corners flatten to the same
    // length as two of 3. The starts settle that.
    EXPECT_EQ(other_faces.starts, faces.starts);
    EXPECT_EQ(other_faces.indices, faces.indices);
  }
}
