/*
 * Writes objects with write_glb, reads the bytes back with tinygltf and checks them against a
 * simple regrouping of the same object. glb_bytes and load give the parsed model; expect_holds
 * walks its primitives beside the groups from grouped, using accessor_data to reach raw positions
 * and indices and srgb_byte to turn linear colours back into bytes. Corners are compared by
 * position, so the writer may renumber vertices. Other tests look at the container's header words,
 * an empty scene and vertices that are not finite.
 */
#include "io/write_gltf.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_objects.h"
#include "helpers.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

std::string glb_bytes(const export_objects::object& o) {
  std::ostringstream out(std::ios::binary);
  write_glb(o.vertices, o.primitives, o.colors, out);
  EXPECT_TRUE(out.good());
  return out.str();
}

// The file as another library reads it, with its checks of the required parts (all of them
// unless said otherwise: glTF itself makes accessors, buffers and meshes optional).
tinygltf::Model load(const std::string& data, unsigned int required = tinygltf::REQUIRE_ALL) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string error, warning;
  const bool ok = loader.LoadBinaryFromMemory(&model, &error, &warning,
                                              reinterpret_cast<const unsigned char*>(data.data()),
                                              static_cast<unsigned int>(data.size()), "", required);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(warning, "");
  return model;
}

// The bytes an accessor spans, after checking its layout is the tightly packed one given.
const unsigned char* accessor_data(const tinygltf::Model& m, int index, int component, int type,
                                   std::size_t element_bytes, std::size_t& count) {
  // tinygltf marks a missing reference with -1; cast to size_t it becomes huge, so at() throws
  // instead of reading out of range.
  const tinygltf::Accessor& a = m.accessors.at(static_cast<std::size_t>(index));
  EXPECT_EQ(a.componentType, component);
  EXPECT_EQ(a.type, type);
  const tinygltf::BufferView& v = m.bufferViews.at(static_cast<std::size_t>(a.bufferView));
  EXPECT_EQ(v.byteStride, 0u);
  // The view must hold this accessor's elements and nothing more: six 4-byte indices need a view
  // of exactly 24 bytes.
  EXPECT_EQ(v.byteLength, a.count * element_bytes);
  const tinygltf::Buffer& b = m.buffers.at(static_cast<std::size_t>(v.buffer));
  EXPECT_LE(v.byteOffset + v.byteLength, b.data.size());
  count = a.count;
  return b.data.data() + v.byteOffset + a.byteOffset;
}

using fixtures::bits;

// A linear colour factor back to the sRGB byte it encodes, after checking it is one.
unsigned char srgb_byte(double linear) {
  // Inverts the sRGB decoding, which is linear near black and a power curve above: 1.0 gives 1.055
  // - 0.055 = 1, and so byte 255.
  const double c = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  const double scaled = c * 255;
  // The tight tolerance shows that the factor kept double precision; one rounded to float could be
  // about 1e-5 away here.
  EXPECT_NEAR(scaled, std::round(scaled), 1e-9);
  return static_cast<unsigned char>(std::lround(scaled));
}

// One glTF primitive as the writer promises it: the object's primitives of one kind and one
// colour, in primitive order, each corner's position.
struct expected_group {
  int mode;
  std::array<unsigned char, 3> rgb;
  std::vector<std::array<float, 3>> corners;
};

// The straightforward grouping: kinds in the order triangles, lines, points; within a kind,
// colours in the order they first appear; quadrangles drawn as 0-1-2 and 0-2-3.
std::vector<expected_group> grouped(const export_objects::object& o) {
  // Indexed by the primitive's size, which the filter on kind.sizes keeps at 4 or less. A
  // quadrangle therefore adds six corners.
  static const std::vector<std::vector<unsigned int>> order{
      {}, {0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 0, 2, 3}};
  const struct {
    int mode;
    std::vector<std::size_t> sizes;
  } kinds[] = {
      {TINYGLTF_MODE_TRIANGLES, {3, 4}}, {TINYGLTF_MODE_LINE, {2}}, {TINYGLTF_MODE_POINTS, {1}}};
  std::vector<expected_group> groups;
  for (const auto& kind : kinds) {
    // Starts empty for each kind, so triangles and lines of the same colour form separate groups.
    std::map<std::array<unsigned char, 3>, std::size_t> of_colour;
    for (unsigned int p = 0; p < o.primitives.size(); ++p) {
      const CImg<unsigned int>& primitive = o.primitives[p];
      if (std::find(kind.sizes.begin(), kind.sizes.end(), primitive.size()) == kind.sizes.end())
        continue;
      const std::array<unsigned char, 3> rgb{o.colors[p][0], o.colors[p][1], o.colors[p][2]};
      if (!of_colour.count(rgb)) {
        // The size before push_back is the new group's index. Indices stay good when groups
        // reallocates, where pointers would not.
        of_colour[rgb] = groups.size();
        groups.push_back({kind.mode, rgb, {}});
      }
      for (const unsigned int k : order[primitive.size()]) {
        const unsigned int i = primitive[k];
        groups[of_colour[rgb]].corners.push_back(
            {o.vertices(i, 0), o.vertices(i, 1), o.vertices(i, 2)});
      }
    }
  }
  return groups;
}

// Checks each glTF primitive against the straightforward grouping of the object.
void expect_holds(const tinygltf::Model& m, const export_objects::object& o) {
  ASSERT_EQ(m.meshes.size(), 1u);
  const std::vector<expected_group> expected = grouped(o);
  const std::vector<tinygltf::Primitive>& primitives = m.meshes[0].primitives;
  ASSERT_EQ(primitives.size(), expected.size());
  std::set<std::array<unsigned char, 3>> colours;
  for (std::size_t g = 0; g < expected.size(); ++g) {
    SCOPED_TRACE("glTF primitive " + std::to_string(g));
    const tinygltf::Primitive& p = primitives[g];
    EXPECT_EQ(p.mode, expected[g].mode);
    const tinygltf::Material& material = m.materials.at(static_cast<std::size_t>(p.material));
    const std::vector<double>& factor = material.pbrMetallicRoughness.baseColorFactor;
    ASSERT_EQ(factor.size(), 4u);
    const std::array<unsigned char, 3> rgb{srgb_byte(factor[0]), srgb_byte(factor[1]),
                                           srgb_byte(factor[2])};
    EXPECT_EQ(rgb, expected[g].rgb);
    EXPECT_EQ(factor[3], 1.0);
    EXPECT_TRUE(material.doubleSided);
    // glTF takes a missing metallic factor as 1, so the writer has to state 0.
    EXPECT_EQ(material.pbrMetallicRoughness.metallicFactor, 0.0);
    colours.insert(rgb);

    std::size_t n_vertices = 0, n_indices = 0;
    const int position_accessor = p.attributes.at("POSITION");
    const unsigned char* positions = accessor_data(
        m, position_accessor, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 12, n_vertices);
    const unsigned char* indices = accessor_data(m, p.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                                 TINYGLTF_TYPE_SCALAR, 4, n_indices);
    ASSERT_EQ(n_indices, expected[g].corners.size());
    std::vector<bool> named(n_vertices, false);
    for (std::size_t k = 0; k < n_indices; ++k) {
      // The buffer holds raw bytes, so values are copied out with memcpy. The index is checked
      // before it is used as an offset: vertex 5, axis 2 lies at byte 12 * 5 + 4 * 2 = 68.
      std::uint32_t i;
      std::memcpy(&i, indices + 4 * k, 4);
      ASSERT_LT(i, n_vertices);
      named[i] = true;
      for (std::size_t a = 0; a < 3; ++a) {
        float value;
        std::memcpy(&value, positions + 12 * i + 4 * a, 4);
        ASSERT_EQ(bits(value), bits(expected[g].corners[k][a])) << "corner " << k;
      }
    }
    // Each primitive carries only the vertices it names, and the bounds are the floats
    // themselves, not decimals near them.
    EXPECT_EQ(std::count(named.begin(), named.end(), false), 0);
    // The bounds come from the expected corners. Widening a float to double is exact, so the
    // file's decimals must parse to precisely these doubles.
    std::array<double, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    for (const std::array<float, 3>& c : expected[g].corners)
      for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], static_cast<double>(c[a]));
        hi[a] = std::max(hi[a], static_cast<double>(c[a]));
      }
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(position_accessor)];
    EXPECT_EQ(a.minValues, std::vector<double>(lo.begin(), lo.end()));
    EXPECT_EQ(a.maxValues, std::vector<double>(hi.begin(), hi.end()));
  }
  // One material per colour.
  EXPECT_EQ(m.materials.size(), colours.size());
}

}  // namespace

TEST(WriteGlb, EveryCornerInItsPrimitivesColourGroupedByKindAndColour) {
  const export_objects::object o = export_objects::mixed();
  const tinygltf::Model m = load(glb_bytes(o));
  expect_holds(m, o);
  // Two colours of triangles (the quadrangle as two), a segment, a point; the sphere is out.
  ASSERT_EQ(m.meshes[0].primitives.size(), 4u);
  // The second group is the quadrangle: two triangles of three indices.
  EXPECT_EQ(m.accessors[static_cast<std::size_t>(m.meshes[0].primitives[1].indices)].count, 6u);
  ASSERT_EQ(m.nodes.size(), 1u);
  // The quaternion is x, y, z, w: a half turn about x, which maps (x, y, z) to (x, -y, -z). The
  // stored positions stay unturned, which lets expect_holds compare their bits.
  EXPECT_EQ(m.nodes[0].rotation, (std::vector<double>{1, 0, 0, 0}));
}

TEST(WriteGlb, ARandomObjectOverManyBlocks) {
  const export_objects::object o = export_objects::random(100000, 11);
  const std::string data = glb_bytes(o);
  ASSERT_GT(data.size(), std::size_t{3} << 20);
  expect_holds(load(data), o);
}

TEST(WriteGlb, ChunksAreAlignedAndTheLengthIsTheFiles) {
  for (const export_objects::object& o : {export_objects::mixed(), export_objects::object{}}) {
    const std::string data = glb_bytes(o);
    // Five 32-bit words: magic, version, total length, JSON chunk length and chunk type, the last
    // at byte 16. Copying them straight into integers relies on a little-endian host, as GLB is
    // little-endian.
    std::uint32_t header[5];
    ASSERT_GE(data.size(), sizeof header);
    std::memcpy(header, data.data(), sizeof header);
    EXPECT_EQ(data.compare(0, 4, "glTF"), 0);
    EXPECT_EQ(header[1], 2u);
    EXPECT_EQ(header[2], data.size());
    EXPECT_EQ(header[3] % 4, 0u);
    EXPECT_EQ(data.compare(16, 4, "JSON"), 0);
    EXPECT_EQ(data.size() % 4, 0u);
  }
}

TEST(WriteGlb, AnObjectWithoutPrimitivesIsAnEmptyScene) {
  export_objects::object o = export_objects::mixed();
  // The vertices stay, so this also shows that vertices no primitive names create no buffer.
  o.primitives.assign();
  o.colors.assign();
  const tinygltf::Model m =
      load(glb_bytes(o), tinygltf::REQUIRE_VERSION | tinygltf::REQUIRE_SCENE |
                             tinygltf::REQUIRE_SCENES | tinygltf::REQUIRE_NODES);
  EXPECT_TRUE(m.meshes.empty());
  EXPECT_TRUE(m.buffers.empty());
  ASSERT_EQ(m.scenes.size(), 1u);
}

TEST(WriteGlb, RejectsAVertexThatCannotBeBounded) {
  for (const float bad :
       {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    export_objects::object o = export_objects::mixed();
    // Vertex 3 is named by a primitive, so its value would enter the bounds, and JSON has no
    // number for NaN or infinity.
    o.vertices(3, 1) = bad;
    std::ostringstream out;
    EXPECT_THROW(write_glb(o.vertices, o.primitives, o.colors, out), std::invalid_argument);
    // The vertices have to be checked before the first byte is written.
    EXPECT_TRUE(out.str().empty());
    // A vertex that no primitive names is not written, and may be anything.
    o.vertices.resize(7, 3, 1, 1, 0);
    // The resize above, with interpolation 0, adds a seventh column and leaves the first six as
    // they were. Vertex 3 is made finite again so that only the unnamed vertex 6 is bad.
    o.vertices(3, 1) = 0;
    o.vertices(6, 0) = bad;
    EXPECT_NO_THROW(load(glb_bytes(o)));
  }
}
