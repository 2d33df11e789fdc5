#include "write_gltf.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_objects.h"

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
  const tinygltf::Accessor& a = m.accessors.at(static_cast<std::size_t>(index));
  EXPECT_EQ(a.componentType, component);
  EXPECT_EQ(a.type, type);
  const tinygltf::BufferView& v = m.bufferViews.at(static_cast<std::size_t>(a.bufferView));
  EXPECT_EQ(v.byteStride, 0u);
  EXPECT_EQ(v.byteLength, a.count * element_bytes);
  const tinygltf::Buffer& b = m.buffers.at(static_cast<std::size_t>(v.buffer));
  EXPECT_LE(v.byteOffset + v.byteLength, b.data.size());
  count = a.count;
  return b.data.data() + v.byteOffset + a.byteOffset;
}

std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// Checks each glTF primitive against the straightforward expansion of the object.
void expect_holds(const tinygltf::Model& m, const export_objects::object& o) {
  ASSERT_EQ(m.meshes.size(), 1u);
  const struct {
    int kind, mode;
  } groups[] = {{3, TINYGLTF_MODE_TRIANGLES}, {2, TINYGLTF_MODE_LINE}, {1, TINYGLTF_MODE_POINTS}};
  std::size_t next = 0;
  for (const auto& g : groups) {
    const std::vector<export_objects::corner> expected = export_objects::expanded(o, g.kind);
    if (expected.empty()) continue;
    SCOPED_TRACE("mode " + std::to_string(g.mode));
    ASSERT_LT(next, m.meshes[0].primitives.size());
    const tinygltf::Primitive& p = m.meshes[0].primitives[next++];
    EXPECT_EQ(p.mode, g.mode);
    EXPECT_EQ(p.indices, -1);
    EXPECT_EQ(p.material, 0);
    std::size_t n = 0, n_colours = 0;
    const unsigned char* positions = accessor_data(
        m, p.attributes.at("POSITION"), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 12, n);
    const int colour_accessor = p.attributes.at("COLOR_0");
    EXPECT_TRUE(m.accessors[static_cast<std::size_t>(colour_accessor)].normalized);
    const unsigned char* rgba =
        accessor_data(m, colour_accessor, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4,
                      4, n_colours);
    ASSERT_EQ(n, expected.size());
    ASSERT_EQ(n_colours, expected.size());
    std::array<double, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t a = 0; a < 3; ++a) {
        float value;
        std::memcpy(&value, positions + 12 * i + 4 * a, 4);
        ASSERT_EQ(bits(value), bits(expected[i].position[a])) << "corner " << i;
        lo[a] = std::min(lo[a], static_cast<double>(value));
        hi[a] = std::max(hi[a], static_cast<double>(value));
        ASSERT_EQ(rgba[4 * i + a], expected[i].rgb[a]) << "corner " << i;
      }
      ASSERT_EQ(rgba[4 * i + 3], 255) << "corner " << i;
    }
    // The bounds are the floats themselves, not decimals near them.
    const tinygltf::Accessor& a =
        m.accessors[static_cast<std::size_t>(p.attributes.at("POSITION"))];
    EXPECT_EQ(a.minValues, std::vector<double>(lo.begin(), lo.end()));
    EXPECT_EQ(a.maxValues, std::vector<double>(hi.begin(), hi.end()));
  }
  EXPECT_EQ(next, m.meshes[0].primitives.size());
}

}  // namespace

TEST(WriteGlb, EveryCornerInItsPrimitivesColour) {
  const export_objects::object o = export_objects::mixed();
  const tinygltf::Model m = load(glb_bytes(o));
  expect_holds(m, o);
  // The quadrangle is split as the viewer draws it: one triangle, then two.
  EXPECT_EQ(m.accessors[0].count, 9u);
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_TRUE(m.materials[0].doubleSided);
  EXPECT_EQ(m.materials[0].pbrMetallicRoughness.metallicFactor, 0.0);
  ASSERT_EQ(m.nodes.size(), 1u);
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
    o.vertices(3, 1) = bad;
    std::ostringstream out;
    EXPECT_THROW(write_glb(o.vertices, o.primitives, o.colors, out), std::invalid_argument);
    EXPECT_TRUE(out.str().empty());
    // A vertex that no primitive names is not written, and may be anything.
    o.vertices.resize(7, 3, 1, 1, 0);
    o.vertices(3, 1) = 0;
    o.vertices(6, 0) = bad;
    EXPECT_NO_THROW(load(glb_bytes(o)));
  }
}
