/*
 * Writes a display object as a GLB stream: a 12-byte header, a JSON chunk, then a binary chunk
 * with the vertex data. write_glb walks the same groups in the same order three times, first for
 * counts and bounds, then for the JSON's offsets, last for the bytes themselves. corners() decides
 * in the first and last passes which primitives belong to a group, so the sizes promised in the
 * JSON match the data that follows. The checks that throw come before the first write.
 */
#include "write_gltf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "byte_block.h"
#include "primitive_kinds.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// One glTF primitive per kind: its mode, and which CImg primitive sizes feed it.
enum class group { triangles, lines, points };
// This order is the layout of both the JSON and the binary chunk. Each enumerator's value also
// indexes write_glb's bound array, so a new group needs a place here and a larger array size.
constexpr std::array<group, 3> groups{group::triangles, group::lines, group::points};
constexpr std::size_t position_bytes = 12;  // float x, y, z
constexpr std::size_t color_bytes = 4;      // unsigned byte red, green, blue, alpha

int gltf_mode(group g) { return g == group::triangles ? 4 : g == group::lines ? 1 : 0; }

// The corners a CImg primitive of this size contributes to the group, in drawing order.
const std::vector<unsigned int>& corners(group g, std::size_t size) {
  // Static because a reference is returned. An empty list means that the primitive has no part in
  // the group, which is how sizes above 4 drop out of all three.
  static const std::vector<unsigned int> none, triangle{0, 1, 2}, quadrangle{0, 1, 2, 0, 2, 3},
      segment{0, 1}, point{0};
  switch (g) {
    case group::triangles:
      return size == 3 ? triangle : size == 4 ? quadrangle : none;
    case group::lines:
      return size == 2 ? segment : none;
    case group::points:
      return size == 1 ? point : none;
  }
  return none;
}

// min and max mean something only when count is above zero.
struct bounds {
  std::size_t count = 0;  // glTF vertices
  std::array<float, 3> min{}, max{};
};

// JSON numbers that parse back to the float's exact value, as validators compare them.
std::string number(float value) {
  // Seventeen significant digits, a sign, a point and an exponent fit in 32 characters. An
  // infinity or NaN would print as a word that JSON does not allow, so callers pass finite values
  // only.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
  return text;
}

std::string triple(const std::array<float, 3>& v) {
  return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]";
}

template <typename T>
void put_u32(std::ostream& out, T value) {
  // The narrowing loses nothing: write_glb has already checked the total against the 32-bit limit,
  // and each chunk length is smaller than the total.
  const auto v = static_cast<std::uint32_t>(value);
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

void write_glb(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
               const CImgList<unsigned char>& colors, std::ostream& out) {
  // Its result is dropped: the call is here for the exceptions it throws, which must come before
  // any output.
  count_primitives(vertices, primitives, colors);
  const auto n = static_cast<std::size_t>(vertices.width());
  // CImg stores the rows one after another, so with width n all x come first, then all y, then all
  // z.
  const float* const x = vertices.data();
  const float* const y = x + n;
  const float* const z = y + n;

  // First pass: each group's vertex count and position bounds, which the JSON precedes the
  // data with.
  std::array<bounds, 3> bound;
  for (const group g : groups) {
    bounds& b = bound[static_cast<std::size_t>(g)];
    // Starting from the opposite infinities lets the first vertex set both bounds.
    b.min.fill(std::numeric_limits<float>::infinity());
    b.max.fill(-std::numeric_limits<float>::infinity());
    for (const CImg<unsigned int>& primitive : primitives) {
      const std::vector<unsigned int>& c = corners(g, primitive.size());
      if (c.empty()) continue;
      // Counts the corners written, not those stored: a quadrangle adds 6, though the loop below
      // visits its 4 vertices once, since repeats cannot change the bounds.
      b.count += c.size();
      for (std::size_t k = 0; k < primitive.size(); ++k) {
        const unsigned int i = primitive[k];
        const std::array<float, 3> p{x[i], y[i], z[i]};
        for (std::size_t a = 0; a < 3; ++a) {
          // Needed for NaN above all, which std::min and std::max would pass over here without a
          // trace. A bad vertex that no written primitive uses is accepted.
          if (!std::isfinite(p[a]))
            throw std::invalid_argument("vertex " + std::to_string(i) +
                                        " is not finite: glTF cannot bound it");
          b.min[a] = std::min(b.min[a], p[a]);
          b.max[a] = std::max(b.max[a], p[a]);
        }
      }
    }
  }

  std::string json_primitives, accessors, views;
  std::uint64_t binary = 0;
  int accessor = 0;
  for (const group g : groups) {
    const bounds& b = bound[static_cast<std::size_t>(g)];
    if (b.count == 0) continue;
    const std::string count = std::to_string(b.count);
    const std::uint64_t positions = b.count * position_bytes, rgba = b.count * color_bytes;
    if (!views.empty()) {
      views += ",";
      accessors += ",";
      json_primitives += ",";
    }
    // Positions come first, colours directly after. With one triangle and one segment, the
    // triangle's views start at 0 and 36, the segment's at 48 and 72, and binary ends at 80.
    views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(binary) +
             ",\"byteLength\":" + std::to_string(positions) + ",\"target\":34962}," +
             "{\"buffer\":0,\"byteOffset\":" + std::to_string(binary + positions) +
             ",\"byteLength\":" + std::to_string(rgba) + ",\"target\":34962}";
    // Each view has exactly one accessor, so the same number names both.
    accessors += "{\"bufferView\":" + std::to_string(accessor) +
                 ",\"componentType\":5126,\"count\":" + count +
                 ",\"type\":\"VEC3\",\"min\":" + triple(b.min) + ",\"max\":" + triple(b.max) +
                 "}," + "{\"bufferView\":" + std::to_string(accessor + 1) +
                 ",\"componentType\":5121,\"normalized\":true,\"count\":" + count +
                 ",\"type\":\"VEC4\"}";
    json_primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(accessor) +
                       ",\"COLOR_0\":" + std::to_string(accessor + 1) +
                       "},\"material\":0,\"mode\":" + std::to_string(gltf_mode(g)) + "}";
    accessor += 2;
    binary += positions + rgba;
  }

  std::string json =
      "{\"asset\":{\"version\":\"2.0\",\"generator\":\"ombrelo-render\"},\"scene\":0,";
  if (binary == 0) {
    // An empty scene still names a node: some readers require a scene's node list.
    json += "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"rotation\":[1,0,0,0]}]}";
  } else {
    json +=
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"rotation\":[1,0,0,0]}],"
        "\"meshes\":[{\"primitives\":[" +
        json_primitives +
        "]}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],"
        "\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true}],"
        "\"accessors\":[" +
        accessors + "],\"bufferViews\":[" + views +
        "],\"buffers\":[{\"byteLength\":" + std::to_string(binary) + "}]}";
  }
  // The outer remainder turns a padding of 4 into 0: 1001 bytes get 3 spaces, 1004 get none. The
  // spaces count in the chunk's length.
  json.append((4 - json.size() % 4) % 4, ' ');  // chunks are 4-byte aligned
  // Every group's data is a multiple of 4 bytes already: the binary chunk needs no padding.
  const std::uint64_t total = 12 + 8 + json.size() + (binary > 0 ? 8 + binary : 0);
  // The total counts 12 bytes of file header and 8 for each chunk's length and type.
  if (total > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("the object is too large for a GLB file (over 4 GiB)");

  out.write("glTF", 4);
  put_u32(out, 2);
  put_u32(out, total);
  put_u32(out, json.size());
  out.write("JSON", 4);
  out.write(json.data(), static_cast<std::streamsize>(json.size()));
  if (binary == 0) return;
  put_u32(out, binary);
  out.write("BIN\0", 4);

  byte_block block;
  for (const group g : groups) {
    if (bound[static_cast<std::size_t>(g)].count == 0) continue;
    for (const CImg<unsigned int>& primitive : primitives) {
      // k is a place within the primitive, i the vertex found there. Shared vertices are written
      // again for each use, as the colours differ by primitive.
      for (const unsigned int k : corners(g, primitive.size())) {
        const unsigned int i = primitive[k];
        block.put(x[i]);
        block.put(y[i]);
        block.put(z[i]);
      }
      block.write_if_full(out);
    }
    // Colours follow only after all of the group's positions, as its two views state. The loop
    // runs by index because colors is parallel to primitives, and the one colour is repeated for
    // each corner.
    for (unsigned int p = 0; p < primitives.size(); ++p) {
      const std::size_t corner_count = corners(g, primitives[p].size()).size();
      if (corner_count == 0) continue;
      const std::array<unsigned char, 3> rgb = primitive_rgb(colors[p]);
      for (std::size_t k = 0; k < corner_count; ++k) {
        block.put(rgb[0]);
        block.put(rgb[1]);
        block.put(rgb[2]);
        block.put(static_cast<unsigned char>(255));
      }
      block.write_if_full(out);
    }
  }
  // Writes out what remains in the block after the last full one.
  block.write(out);
}
