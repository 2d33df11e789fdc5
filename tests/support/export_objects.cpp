/*
 * Builds display objects in memory, one from literal values and one from a seeded generator. Both
 * fill the vertices first and then append through add, which inserts one primitive and one colour
 * per call, so the two lists stay in step by position. Indices are not checked against the
 * vertices.
 */
#include "export_objects.h"

#include <array>
#include <limits>
#include <random>
#include <vector>

using cimg_library::CImg;
using cimg_library::CImgList;

namespace export_objects {

namespace {

void add(object& o, std::vector<unsigned int> indices, std::array<unsigned char, 3> rgb,
         bool column = false) {
  CImg<unsigned int> p(1, static_cast<unsigned int>(indices.size()));
  for (std::size_t k = 0; k < indices.size(); ++k) p[k] = indices[k];
  o.primitives.insert(p);
  CImg<unsigned char> c = column ? CImg<unsigned char>(1, 3) : CImg<unsigned char>(3, 1);
  // Written by linear offset, so the 1 × 3 and the 3 × 1 image hold the same bytes and differ only
  // in their dimensions.
  for (unsigned int k = 0; k < 3; ++k) c[k] = rgb[k];
  o.colors.insert(c);
}

}  // namespace

object mixed() {
  object o;
  const float v[6][3] = {{0, 0, 0},
                         {1.5f, -0.0f, 2},
                         {std::numeric_limits<float>::denorm_min(), 3, -4},
                         {1e30f, -1e-30f, 0.1f},
                         {-7.25f, 8, 9},
                         {10, 11, -12.125f}};
  o.vertices.assign(6, 3);
  for (int i = 0; i < 6; ++i)
    for (int a = 0; a < 3; ++a) o.vertices(i, a) = v[i][a];
  add(o, {0, 1, 2}, {255, 0, 0});
  add(o, {1, 2, 3, 4}, {0, 255, 0}, true);
  add(o, {4, 5}, {0, 0, 255});
  add(o, {5}, {255, 255, 0});
  add(o, {0, 1, 0, 0, 0}, {1, 2, 3});
  return o;
}

object random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  object o;
  o.vertices.assign(static_cast<unsigned int>(n), 3);
  std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
  for (float& value : o.vertices) value = coordinate(rng);
  // With n = 0 the bound wraps, but the loop below then makes no primitive, so nothing is drawn
  // from it.
  std::uniform_int_distribution<unsigned int> index(0, static_cast<unsigned int>(n - 1));
  std::uniform_int_distribution<int> size(1, 5), channel(0, 255), pick(0, 39);
  std::vector<std::array<unsigned char, 3>> palette(40);
  for (auto& c : palette)
    for (unsigned char& value : c) value = static_cast<unsigned char>(channel(rng));
  for (std::size_t p = 0; p < 2 * n; ++p) {
    // The order of draws (size, indices, palette entry) is part of the result: another order gives
    // another object for the same seed.
    const int s = size(rng);
    std::vector<unsigned int> indices;
    for (int k = 0; k < s; ++k) indices.push_back(index(rng));
    add(o, indices, palette[static_cast<std::size_t>(pick(rng))], p % 2 == 0);
  }
  return o;
}

}  // namespace export_objects
