/*
 * Sorts a display object's primitives by their number of indices, once the shapes of its lists are
 * checked, and throws at the first point, segment, triangle or quadrangle with a bad vertex index
 * or too short a colour. Counts are returned only when all of those pass.
 */
#include "io/primitive_kinds.h"

#include <stdexcept>
#include <string>

using cimg_library::CImg;
using cimg_library::CImgList;

primitive_counts count_primitives(const CImg<float>& vertices,
                                  const CImgList<unsigned int>& primitives,
                                  const CImgList<unsigned char>& colors) {
  if (!vertices.is_empty() &&
      (vertices.height() != 3 || vertices.depth() != 1 || vertices.spectrum() != 1))
    throw std::invalid_argument("the object's vertices are not 3 x N");
  // Spare colours are accepted; with fewer, colors[p] below would run past the list.
  if (colors.size() < primitives.size())
    throw std::invalid_argument("the object has " + std::to_string(primitives.size()) +
                                " primitives but " + std::to_string(colors.size()) + " colours");
  // Empty vertices skip the shape check and give n = 0, so that any index is then refused.
  const auto n = static_cast<unsigned long>(vertices.width());
  primitive_counts counts;
  for (unsigned int p = 0; p < primitives.size(); ++p) {
    const CImg<unsigned int>& primitive = primitives[p];
    const unsigned long size = primitive.size();
    // Counted before the checks below, so neither the values nor the colour of these are looked
    // at.
    if (size == 0 || size > 4) {
      ++counts.others;
      continue;
    }
    for (const unsigned int index : primitive)
      if (index >= n)
        throw std::invalid_argument("primitive " + std::to_string(p) + " names vertex " +
                                    std::to_string(index) + " of an object of " +
                                    std::to_string(n) + " vertices");
    if (colors[p].size() < 3)
      throw std::invalid_argument("primitive " + std::to_string(p) +
                                  " has a colour of fewer than 3 values");
    if (size == 1)
      ++counts.points;
    else if (size == 2)
      ++counts.segments;
    else if (size == 3)
      ++counts.triangles;
    else
      ++counts.quadrangles;
  }
  return counts;
}
