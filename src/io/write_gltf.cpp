#include "io/write_gltf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/byte_block.h"
#include "io/primitive_kinds.h"
#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The glTF modes of the three kinds kept, in the order their primitives are written.
constexpr std::array<int, 3> modes{4, 1, 0};  // triangles, lines, points
constexpr std::uint32_t left_out = std::numeric_limits<std::uint32_t>::max();

// The kind (index into modes) of a CImg primitive of this size, or -1.
int kind_of(std::size_t size) {
  return size == 3 || size == 4 ? 0 : size == 2 ? 1 : size == 1 ? 2 : -1;
}

// The corners of a CImg primitive as glTF indices take them, in drawing order.
const std::vector<unsigned int>& corners(std::size_t size) {
  static const std::vector<unsigned int> none, point{0}, segment{0, 1}, triangle{0, 1, 2},
      quadrangle{0, 1, 2, 0, 2, 3};
  switch (size) {
    case 1:
      return point;
    case 2:
      return segment;
    case 3:
      return triangle;
    case 4:
      return quadrangle;
    default:
      return none;
  }
}

// One glTF primitive: the CImg primitives of one kind and one colour.
struct group {
  int kind = 0;
  std::size_t material = 0;
  std::size_t vertices = 0;  // distinct object vertices its primitives name
  std::size_t indices = 0;   // corners, as drawn
  std::array<float, 3> min{}, max{};
};

// JSON numbers that parse back to the float's exact value, as validators compare them.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string triple(const std::array<float, 3>& v) {
  return "[" + number(static_cast<double>(v[0])) + "," + number(static_cast<double>(v[1])) + "," +
         number(static_cast<double>(v[2])) + "]";
}

// glTF colour factors are linear; the viewer's bytes are sRGB-encoded, as a glTF viewer's
// output is (IEC 61966-2-1).
double linear(unsigned char channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

template <typename T>
void put_u32(std::ostream& out, T value) {
  const auto v = static_cast<std::uint32_t>(value);
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// The kept primitives grouped: groups in the order kind, then first appearance of the colour
// within the kind; order lists each group's primitives in primitive order, group g's from
// start[g] to start[g + 1].
struct grouping {
  std::vector<group> groups;
  std::vector<std::array<unsigned char, 3>> material_rgb;  // by material number
  std::vector<std::size_t> start;
  std::vector<std::uint32_t> order;
};

grouping group_primitives(const CImgList<unsigned int>& primitives,
                          const CImgList<unsigned char>& colors) {
  grouping out;
  std::vector<group>& groups = out.groups;
  std::vector<std::uint32_t> group_of(primitives.size(), left_out);
  std::unordered_map<std::uint32_t, std::size_t> materials;
  for (int kind = 0; kind < 3; ++kind) {
    std::unordered_map<std::uint32_t, std::uint32_t> of_colour;
    std::uint32_t last_key = left_out, last_group = 0;
    for (unsigned int p = 0; p < primitives.size(); ++p) {
      if (kind_of(primitives[p].size()) != kind) continue;
      const std::array<unsigned char, 3> rgb = primitive_rgb(colors[p]);
      const std::uint32_t key = static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
      if (key != last_key) {
        const auto found = of_colour.emplace(key, static_cast<std::uint32_t>(groups.size()));
        if (found.second) {
          group g;
          g.kind = kind;
          const auto material = materials.emplace(key, materials.size());
          if (material.second) out.material_rgb.push_back(rgb);
          g.material = material.first->second;
          groups.push_back(g);
        }
        last_key = key;
        last_group = found.first->second;
      }
      group_of[p] = last_group;
    }
  }
  // Each piece counts for every group: with a colour per primitive, pieces of 16 primitives
  // per group keep the counters to a sixteenth of the primitives.
  const std::size_t grain = std::max<std::size_t>(65536, 16 * groups.size());
  counting_sort(
      group_of.size(), groups.size(), grain,
      [&](std::size_t p, auto&& emit) {
        if (group_of[p] != left_out) emit(group_of[p]);
      },
      [&](std::size_t total) { out.order.resize(total); },
      [&](std::size_t p, std::size_t slot) { out.order[slot] = static_cast<std::uint32_t>(p); },
      out.start);
  return out;
}

// The JSON chunk, padded to 4 bytes; binary receives the binary chunk's length.
std::string gltf_json(const std::vector<group>& groups,
                      const std::vector<std::array<unsigned char, 3>>& material_rgb,
                      std::uint64_t& binary) {
  std::string json_primitives, accessors, views, json_materials;
  binary = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const group& gr = groups[g];
    const std::uint64_t positions = gr.vertices * 12, indices = gr.indices * 4;
    const std::string a = std::to_string(2 * g), b = std::to_string(2 * g + 1);
    const char* const comma = g == 0 ? "" : ",";
    views += comma + ("{\"buffer\":0,\"byteOffset\":" + std::to_string(binary) +
                      ",\"byteLength\":" + std::to_string(positions) + ",\"target\":34962}," +
                      "{\"buffer\":0,\"byteOffset\":" + std::to_string(binary + positions) +
                      ",\"byteLength\":" + std::to_string(indices) + ",\"target\":34963}");
    accessors += comma + ("{\"bufferView\":" + a +
                          ",\"componentType\":5126,\"count\":" + std::to_string(gr.vertices) +
                          ",\"type\":\"VEC3\",\"min\":" + triple(gr.min) +
                          ",\"max\":" + triple(gr.max) + "}," + "{\"bufferView\":" + b +
                          ",\"componentType\":5125,\"count\":" + std::to_string(gr.indices) +
                          ",\"type\":\"SCALAR\"}");
    json_primitives += comma + ("{\"attributes\":{\"POSITION\":" + a + "},\"indices\":" + b +
                                ",\"material\":" + std::to_string(gr.material) + ",\"mode\":" +
                                std::to_string(modes[static_cast<std::size_t>(gr.kind)]) + "}");
    binary += positions + indices;
  }
  for (std::size_t m = 0; m < material_rgb.size(); ++m) {
    const std::array<unsigned char, 3>& c = material_rgb[m];
    json_materials += (m == 0 ? "" : ",") +
                      ("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[" + number(linear(c[0])) +
                       "," + number(linear(c[1])) + "," + number(linear(c[2])) +
                       ",1],\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true}");
  }

  std::string json =
      "{\"asset\":{\"version\":\"2.0\",\"generator\":\"ombrelo-render\"},\"scene\":0,";
  if (groups.empty()) {
    // An empty scene still names a node: some readers require a scene's node list.
    json += "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"rotation\":[1,0,0,0]}]}";
  } else {
    json +=
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"rotation\":[1,0,0,0]}],"
        "\"meshes\":[{\"primitives\":[" +
        json_primitives + "]}],\"materials\":[" + json_materials + "],\"accessors\":[" + accessors +
        "],\"bufferViews\":[" + views + "],\"buffers\":[{\"byteLength\":" + std::to_string(binary) +
        "}]}";
  }
  json.append((4 - json.size() % 4) % 4, ' ');  // chunks are 4-byte aligned
  return json;
}

}  // namespace

void write_glb(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
               const CImgList<unsigned char>& colors, std::ostream& out) {
  count_primitives(vertices, primitives, colors);
  const auto n = static_cast<std::size_t>(vertices.width());
  const float* const x = vertices.data();
  const float* const y = x + n;
  const float* const z = y + n;
  if (primitives.size() >= left_out)
    throw std::invalid_argument("the object has too many primitives for the GLB writer");
  grouping grouped = group_primitives(primitives, colors);
  std::vector<group>& groups = grouped.groups;
  const std::vector<std::size_t>& start = grouped.start;
  const std::vector<std::uint32_t>& order = grouped.order;

  // Each group's vertices are the object's vertices it names, numbered in the order its
  // corners first name them; stamp tells which vertices the current group has numbered.
  std::vector<std::uint32_t> stamp(n, 0), local(n, 0);
  std::uint32_t current = 0;
  const auto visit = [&](std::size_t g, auto&& on_new_vertex) {
    ++current;
    std::uint32_t count = 0;
    for (std::size_t k = start[g]; k < start[g + 1]; ++k)
      for (const unsigned int i : primitives[order[k]])
        if (stamp[i] != current) {
          stamp[i] = current;
          local[i] = count++;
          on_new_vertex(i);
        }
    return count;
  };

  // First pass: sizes and bounds, which the JSON gives ahead of the data.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    group& gr = groups[g];
    gr.min.fill(std::numeric_limits<float>::infinity());
    gr.max.fill(-std::numeric_limits<float>::infinity());
    gr.vertices = visit(g, [&](unsigned int i) {
      const std::array<float, 3> p{x[i], y[i], z[i]};
      for (std::size_t a = 0; a < 3; ++a) {
        if (!std::isfinite(p[a]))
          throw std::invalid_argument("vertex " + std::to_string(i) +
                                      " is not finite: glTF cannot bound it");
        gr.min[a] = std::min(gr.min[a], p[a]);
        gr.max[a] = std::max(gr.max[a], p[a]);
      }
    });
    for (std::size_t k = start[g]; k < start[g + 1]; ++k)
      gr.indices += corners(primitives[order[k]].size()).size();
  }

  std::uint64_t binary = 0;
  const std::string json = gltf_json(groups, grouped.material_rgb, binary);
  // Positions and indices are 4-byte values: the binary chunk needs no padding.
  const std::uint64_t total = 12 + 8 + json.size() + (binary > 0 ? 8 + binary : 0);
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

  // Second pass: the same numbering, now writing each group's positions, then its indices.
  byte_block block;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    visit(g, [&](unsigned int i) {
      block.put(x[i]);
      block.put(y[i]);
      block.put(z[i]);
      block.write_if_full(out);
    });
    for (std::size_t k = start[g]; k < start[g + 1]; ++k) {
      const CImg<unsigned int>& primitive = primitives[order[k]];
      for (const unsigned int c : corners(primitive.size())) block.put(local[primitive[c]]);
      block.write_if_full(out);
    }
  }
  block.write(out);
}
