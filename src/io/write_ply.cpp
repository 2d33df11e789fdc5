/*
 * Turns a display object into a header and packed rows. The primitives are counted first, because
 * the header announces how many rows of each element follow, and the loops must then emit exactly
 * those rows in the header's order. Rows gather in a byte block that goes to the stream as it
 * fills and once more at the end.
 */
#include "io/write_ply.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "io/byte_block.h"
#include "io/primitive_kinds.h"

using cimg_library::CImg;
using cimg_library::CImgList;

void write_ply(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
               const CImgList<unsigned char>& colors, std::ostream& out) {
  const primitive_counts counts = count_primitives(vertices, primitives, colors);
  const auto n = static_cast<std::size_t>(vertices.width());
  if (n > static_cast<std::size_t>(INT_MAX))
    throw std::invalid_argument("the object has more vertices than a PLY int can index");

  std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment written by ombrelo-render\n"
      "element vertex " +
      std::to_string(n) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "element face " +
      std::to_string(counts.triangles + counts.quadrangles) +
      "\nproperty list uchar int vertex_indices\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  if (counts.segments > 0)
    header += "element edge " + std::to_string(counts.segments) +
              "\nproperty int vertex1\nproperty int vertex2\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  header += "end_header\n";
  out.write(header.data(), static_cast<std::streamsize>(header.size()));

  byte_block b;
  // Rows of the 3 × N image are x, y and z: a vertex is one value from each.
  const float* const x = vertices.data();
  // With n = 2 the data run x0 x1 y0 y1 z0 z1, so vertex 1 is read at offsets 1, 3 and 5.
  const float* const y = x + n;
  const float* const z = y + n;
  for (std::size_t i = 0; i < n; ++i) {
    b.put(x[i]);
    b.put(y[i]);
    b.put(z[i]);
    b.write_if_full(out);
  }

  const auto put_rgb = [&](unsigned int p) {
    for (const unsigned char c : primitive_rgb(colors[p])) b.put(c);
  };
  for (unsigned int p = 0; p < primitives.size(); ++p) {
    const CImg<unsigned int>& primitive = primitives[p];
    // Must accept the same sizes the header's face count covers. A triangle's row takes 1 + 3 × 4
    // + 3 = 16 bytes, a quadrangle's 20.
    if (primitive.size() != 3 && primitive.size() != 4) continue;
    b.put(static_cast<unsigned char>(primitive.size()));
    for (const unsigned int index : primitive) b.put(static_cast<std::int32_t>(index));
    put_rgb(p);
    b.write_if_full(out);
  }
  // A second pass, since PLY needs every face row before the first edge row.
  if (counts.segments > 0)
    for (unsigned int p = 0; p < primitives.size(); ++p) {
      const CImg<unsigned int>& primitive = primitives[p];
      if (primitive.size() != 2) continue;
      b.put(static_cast<std::int32_t>(primitive[0]));
      b.put(static_cast<std::int32_t>(primitive[1]));
      put_rgb(p);
      b.write_if_full(out);
    }
  // Sends the rows gathered since the last full block.
  b.write(out);
}
