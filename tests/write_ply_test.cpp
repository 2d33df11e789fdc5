/*
 * Writes objects with write_ply and reads the bytes back with read_ply, a strict parser for this
 * one layout, then compares them with the object. read_ply takes the counts from the header,
 * rebuilds the full header from them and walks the body with take, which moves a shared offset;
 * bytes missing or left over throw. expect_holds then sorts the object's primitives into faces and
 * edges and compares them in order. Further tests make the stream run full and feed malformed
 * objects to count_primitives and write_ply.
 */
#include "io/write_ply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "compare.h"
#include "export_objects.h"
#include "helpers.h"
#include "io/primitive_kinds.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// What a PLY file as write_ply lays it out holds, read back independently of the writer: the
// header is checked line by line against the one PLY layout the writer promises.
struct ply_file {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<std::int32_t>> faces;
  std::vector<std::array<unsigned char, 3>> face_rgb;
  std::vector<std::array<std::int32_t, 2>> edges;
  std::vector<std::array<unsigned char, 3>> edge_rgb;
};

// Reads a T at offset at and moves the offset past it. The bytes are taken in host order, so the
// little-endian file needs a little-endian host.
template <typename T>
T take(const std::string& data, std::size_t& at) {
  if (at + sizeof(T) > data.size()) throw std::runtime_error("PLY body ends early");
  T value;
  std::memcpy(&value, data.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

ply_file read_ply(const std::string& data) {
  std::istringstream in(data);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line) && line != "end_header") header.push_back(line);
  // getline has consumed the newline after end_header, so this is the offset of the first body
  // byte, or data.size() when there are no elements.
  std::size_t at = static_cast<std::size_t>(in.tellg());
  std::size_t vertices = 0, faces = 0, edges = 0;
  std::vector<std::string> expected{"ply", "format binary_little_endian 1.0",
                                    "comment written by ombrelo-render"};
  // sscanf leaves its target alone when the literal text does not match, so each line can be tried
  // against the three patterns, and a missing edge element leaves edges at 0.
  for (const std::string& h : header) {
    std::sscanf(h.c_str(), "element vertex %zu", &vertices);
    std::sscanf(h.c_str(), "element face %zu", &faces);
    std::sscanf(h.c_str(), "element edge %zu", &edges);
  }
  const std::vector<std::string> rgb{"property uchar red", "property uchar green",
                                     "property uchar blue"};
  expected.push_back("element vertex " + std::to_string(vertices));
  for (const char* p : {"property float x", "property float y", "property float z"})
    expected.push_back(p);
  expected.push_back("element face " + std::to_string(faces));
  expected.push_back("property list uchar int vertex_indices");
  expected.insert(expected.end(), rgb.begin(), rgb.end());
  // The edge element is declared only when there are edges, while a face count of 0 is still
  // written.
  if (edges > 0) {
    expected.push_back("element edge " + std::to_string(edges));
    expected.push_back("property int vertex1");
    expected.push_back("property int vertex2");
    expected.insert(expected.end(), rgb.begin(), rgb.end());
  }
  if (header != expected) throw std::runtime_error("unexpected PLY header");

  ply_file f;
  // A braced list evaluates its items left to right, which keeps x, y and z in file order;
  // function arguments would give no such promise.
  for (std::size_t i = 0; i < vertices; ++i)
    f.vertices.push_back({take<float>(data, at), take<float>(data, at), take<float>(data, at)});
  for (std::size_t i = 0; i < faces; ++i) {
    // One count byte, that many 4-byte indices, then three colour bytes: a triangle takes 16 bytes
    // and a quadrangle 20.
    const auto n = take<unsigned char>(data, at);
    std::vector<std::int32_t> face;
    for (unsigned int k = 0; k < n; ++k) face.push_back(take<std::int32_t>(data, at));
    f.faces.push_back(face);
    f.face_rgb.push_back({take<unsigned char>(data, at), take<unsigned char>(data, at),
                          take<unsigned char>(data, at)});
  }
  for (std::size_t i = 0; i < edges; ++i) {
    f.edges.push_back({take<std::int32_t>(data, at), take<std::int32_t>(data, at)});
    f.edge_rgb.push_back({take<unsigned char>(data, at), take<unsigned char>(data, at),
                          take<unsigned char>(data, at)});
  }
  if (at != data.size()) throw std::runtime_error("bytes after the last PLY element");
  return f;
}

using fixtures::bits;

// Checks the file against the object, element by element, in the order the writer promises;
// a fault that spoils every element is reported at its first few.
void expect_holds(const ply_file& f, const export_objects::object& o) {
  ASSERT_EQ(f.vertices.size(), static_cast<std::size_t>(o.vertices.width()));
  // k runs over single coordinates: k = 7 is vertex 2, axis 1. The size check above has to come
  // first, or the lambdas could index out of range.
  EXPECT_TRUE(fixtures::all_same(
      3 * f.vertices.size(),
      [&](std::size_t k) {
        return bits(f.vertices[k / 3][k % 3]) ==
               bits(o.vertices(static_cast<int>(k / 3), static_cast<int>(k % 3)));
      },
      [&](std::size_t k) {
        std::ostringstream out;
        // Nine significant digits tell any two different finite floats apart.
        out.precision(9);
        out << "vertex " << k / 3 << " axis " << k % 3 << ": " << f.vertices[k / 3][k % 3]
            << " vs expected " << o.vertices(static_cast<int>(k / 3), static_cast<int>(k % 3));
        return out.str();
      }));
  ply_file expected;
  for (unsigned int p = 0; p < o.primitives.size(); ++p) {
    const CImg<unsigned int>& primitive = o.primitives[p];
    const std::array<unsigned char, 3> rgb{o.colors[p][0], o.colors[p][1], o.colors[p][2]};
    // Sizes other than 2, 3 and 4 are left out, as the file has no element for them.
    // expected.vertices stays empty, since the vertices were compared above.
    if (primitive.size() == 3 || primitive.size() == 4) {
      expected.faces.emplace_back(primitive.begin(), primitive.end());
      expected.face_rgb.push_back(rgb);
    } else if (primitive.size() == 2) {
      expected.edges.push_back(
          {static_cast<std::int32_t>(primitive[0]), static_cast<std::int32_t>(primitive[1])});
      expected.edge_rgb.push_back(rgb);
    }
  }
  EXPECT_TRUE(fixtures::same_elements(f.faces, expected.faces)) << "faces";
  EXPECT_TRUE(fixtures::same_elements(f.face_rgb, expected.face_rgb)) << "face colours";
  EXPECT_TRUE(fixtures::same_elements(f.edges, expected.edges)) << "edges";
  EXPECT_TRUE(fixtures::same_elements(f.edge_rgb, expected.edge_rgb)) << "edge colours";
}

std::string ply_text(const export_objects::object& o) {
  std::ostringstream out(std::ios::binary);
  write_ply(o.vertices, o.primitives, o.colors, out);
  EXPECT_TRUE(out.good());
  return out.str();
}

// Takes limit bytes, then fails every write, as a full disk does.
class full_after : public std::streambuf {
 public:
  explicit full_after(std::size_t limit) : limit_(limit) {}

 protected:
  // No put area is ever set, so single characters arrive here one at a time. not_eof keeps the
  // success value from being mistaken for eof.
  int_type overflow(int_type c) override {
    if (taken_ >= limit_) return traits_type::eof();
    ++taken_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    // taken_ never passes limit_, so the subtraction cannot wrap. A short count tells the ostream
    // that the write failed: with limit 10, a write of 100 takes 10, returns 10 and sets badbit.
    const std::size_t room = limit_ - taken_;
    const std::size_t took = std::min(room, static_cast<std::size_t>(n));
    taken_ += took;
    return static_cast<std::streamsize>(took);
  }

 private:
  std::size_t limit_, taken_ = 0;
};

}  // namespace

TEST(WritePly, HoldsEveryVertexFaceAndEdgeWithItsColour) {
  const export_objects::object o = export_objects::mixed();
  const ply_file f = read_ply(ply_text(o));
  expect_holds(f, o);
  // The quadrangle stays one face of four; the point and the sphere have no element.
  ASSERT_EQ(f.faces.size(), 2u);
  EXPECT_EQ(f.faces[1].size(), 4u);
  EXPECT_EQ(f.edges.size(), 1u);
}

TEST(WritePly, ARandomObjectOverManyBlocks) {
  const export_objects::object o = export_objects::random(100000, 7);
  const std::string data = ply_text(o);
  ASSERT_GT(data.size(), std::size_t{2} << 20);
  expect_holds(read_ply(data), o);
}

TEST(WritePly, AnObjectWithoutFacesOrVertices) {
  export_objects::object o;
  // With no elements the body is empty, but read_ply still checks the whole header.
  const ply_file f = read_ply(ply_text(o));
  EXPECT_TRUE(f.vertices.empty());
  EXPECT_TRUE(f.faces.empty());
}

TEST(WritePly, AFailedWriteLeavesTheStreamBad) {
  const export_objects::object o = export_objects::random(50000, 3);
  // The size is measured on a good stream first, so that size - 1 refuses just the last byte. The
  // smaller limits fail at the first byte, early in the header and further into the data.
  const std::size_t size = ply_text(o).size();
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{10}, std::size_t{1} << 20, size - 1}) {
    SCOPED_TRACE(limit);
    full_after buffer(limit);
    std::ostream out(&buffer);
    write_ply(o.vertices, o.primitives, o.colors, out);
    EXPECT_TRUE(out.bad());
  }
}

TEST(CountPrimitives, CountsKindsAndRejectsWhatCannotBeWritten) {
  const export_objects::object o = export_objects::mixed();
  const primitive_counts c = count_primitives(o.vertices, o.primitives, o.colors);
  EXPECT_EQ(c.points, 1u);
  EXPECT_EQ(c.segments, 1u);
  EXPECT_EQ(c.triangles, 1u);
  EXPECT_EQ(c.quadrangles, 1u);
  EXPECT_EQ(c.others, 1u);

  // Each spoil changes a fresh mixed object, which has 6 vertices and 5 primitives: index 6 is one
  // past the last, and removing colour 4 leaves 4 colours.
  const struct {
    const char* why;
    void (*spoil)(export_objects::object&);
    const char* message;
  } cases[] = {
      {"an index one past the last vertex",
       [](export_objects::object& b) { b.primitives[1][3] = 6; }, "primitive 1 names vertex 6"},
      {"a colour of two values", [](export_objects::object& b) { b.colors[2].assign(2, 1); },
       "primitive 2 has a colour"},
      {"fewer colours than primitives", [](export_objects::object& b) { b.colors.remove(4); },
       "4 colours"},
      {"vertices that are not 3 x N", [](export_objects::object& b) { b.vertices.resize(6, 2); },
       "3 x N"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    export_objects::object bad = export_objects::mixed();
    k.spoil(bad);
    // The exception is caught by hand so that its message can be searched; one of another type
    // would leave the block and fail the test.
    try {
      count_primitives(bad.vertices, bad.primitives, bad.colors);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    // Nothing is written for an object that cannot be written whole.
    std::ostringstream out;
    EXPECT_THROW(write_ply(bad.vertices, bad.primitives, bad.colors, out), std::invalid_argument);
    EXPECT_TRUE(out.str().empty());
  }
}
