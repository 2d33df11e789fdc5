/*
 * Turns scored hypotheses into what the views show: a colour per scene primitive, and posed,
 * coloured copies of the human mesh. For the heat map, hypotheses become vertex weights, each
 * primitive takes a weight from its vertices, and the weight becomes a colour. For the copies, a
 * greedy walk picks candidates from the list, a size and memory check follows, and the display
 * object is then rebuilt once at its final size with the copies posed in parallel. A slower
 * one-candidate-at-a-time form handles shared storage and unusual shapes. Vertex images hold one
 * column per vertex, so the y and z of a vertex lie one and two strides after its x.
 */
#include "visualisation.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "colour_scale.h"
#include "image_lists.h"
#include "memory_budget.h"
#include "parallel.h"
#include "spatial_index.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// Keeps a running maximum, so calling this once per hypothesis in any order gives the same
// weights. A NaN score fails the comparison and leaves the weight alone, as does a score at or
// below the weight already there.
void weight_vertices(float x, float y, float z, float score, CImg<float>& vertices,
                     CImg<float>& weights, float radius) {
  const float radius_squared = radius * radius;
  if (vertices.height() < 3) return;
  const int n = vertices.width();
  const float* const vx = vertices.data(0, 0);
  const float* const vy = vertices.data(0, 1);
  const float* const vz = vertices.data(0, 2);
  float* const w = weights.data();
  for (int j = 0; j < n; ++j)
    if (within_radius(vx[j], vy[j], vz[j], x, y, z, radius_squared) && score > w[j]) w[j] = score;
}

// Fills all n weights by one of three routes: the spatial index, a plain walk over the hypotheses,
// or zeros. Callers pass uninitialised buffers, so every route has to write every element.
void heat_map_weights(const std::vector<hypothesis>& list, float min_thres, int n_vertices,
                      CImg<float>& vertices, float* weights, float radius) {
  assert(heat_radius_problem(radius).empty() && "a radius whose square is a normal float");
  const unsigned int n = n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
  // The index route reads three coordinate rows and n columns, so both are checked before any
  // pointer is taken. A list too long for the index, or vertices with fewer than three rows, goes
  // to the plain walk below.
  if (n && vertices.width() >= n_vertices && vertices.height() >= 3 &&
      list.size() <= index_max_entries) {
    const heat_index index(list, min_thres, radius * radius);
    if (!index.empty()) {
      const float* const vx = vertices.data(0, 0);
      const float* const vy = vertices.data(0, 1);
      const float* const vz = vertices.data(0, 2);
      // Each block writes only its own range of weights and keeps its own hint, so the threads
      // share nothing that changes.
      parallel_blocks(n, 8192, [&](std::size_t first, std::size_t last) {
        // Neighbouring vertices mostly share their strongest hypothesis.
        std::uint32_t hint = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t j = first; j < last; ++j)
          weights[j] = index.weight(vx[j], vy[j], vz[j], hint);
      });
      // Returning here matters: falling through would overwrite the weights with zeros.
      return;
    }
  } else if (n && vertices.width() >= n_vertices) {
    // The walk starts from zeros, so a vertex out of reach of every hypothesis ends at 0, as on
    // the other routes. With fewer than three rows weight_vertices does nothing and the zeros are
    // copied out.
    CImg<float> image(n, 1, 1, 1, 0);
    for (auto h = list.rbegin(); h != list.rend(); ++h)
      if (h->score >= min_thres)
        weight_vertices(h->x, h->y, h->z, h->score, vertices, image, radius);
    std::copy(image.begin(), image.end(), weights);
    return;
  }
  // Reached when the index came out empty or there are fewer than n columns. No vertex has a
  // weight then, but the caller's buffer still has to be set.
  parallel_blocks(n, 65536, [&](std::size_t first, std::size_t last) {
    std::fill(weights + first, weights + last, 0.0f);
  });
}

namespace {

// Colours the first count primitives by their weights: put(i, rgb) receives primitive i's.
template <typename Put>
void colour_by_weights(const CImgList<unsigned int>& primitives, unsigned int count,
                       const float* weights, unsigned int n, float min_thres, float max_thres,
                       const Put& put) {
  // The cache and the scratch image belong to one block, since colorMap writes into the image. put
  // is called from several threads at once, so it may touch only what belongs to primitive i.
  parallel_blocks(count, 16384, [&](std::size_t first, std::size_t last) {
    // Neighbouring primitives mostly share a weight; its colour is worked out once.
    float cached = 0;
    unsigned char rgb[3];
    CImg<unsigned char> color(3, 1, 1, 1);
    // The cache starts as a true pair, weight 0 with its colour, so a block that opens with
    // unweighted primitives needs no further colorMap call.
    colorMap(color, cached, min_thres, max_thres);
    std::copy(color.begin(), color.end(), rgb);
    for (std::size_t i = first; i < last; ++i) {
      const float m = primitive_weight(primitives[static_cast<unsigned int>(i)], weights, n);
      // Bitwise, so that the cache also holds for a NaN weight and never mixes -0 with +0.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      if (std::memcmp(&m, &cached, sizeof m) != 0) {
        colorMap(color, m, min_thres, max_thres);
        std::copy(color.begin(), color.end(), rgb);
        cached = m;
      }
      put(i, rgb);
    }
  });
}

unsigned int vertex_count(int n_vertices) {
  return n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
}

}  // namespace

// Weighs the vertices first and colours second: the second pass reads weights from any block of
// the first, so heat_map_weights must have finished before colouring begins.
void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                    CImgList<unsigned char>& colors, float radius) {
  const unsigned int n = vertex_count(n_vertices);
  // Every weight is written once, by the thread that reads it first.
  const std::unique_ptr<float[]> weights(new float[n]);
  heat_map_weights(list, min_thres, n_vertices, vertices, weights.get(), radius);
  // The two lists may differ in length. Stopping at the shorter one keeps both the index read and
  // the colour write in bounds.
  const unsigned int count = primitives.size() < colors.size() ? primitives.size() : colors.size();
  colour_by_weights(primitives, count, weights.get(), n, min_thres, max_thres,
                    [&](std::size_t i, const unsigned char* rgb) {
                      colors[static_cast<unsigned int>(i)].assign(rgb, 3, 1, 1, 1);
                    });
}

void heat_map_colours(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                      int n_vertices, CImg<float>& vertices,
                      const CImgList<unsigned int>& primitives, unsigned char* rgb, float radius) {
  const unsigned int n = vertex_count(n_vertices);
  const std::unique_ptr<float[]> weights(new float[n]);
  heat_map_weights(list, min_thres, n_vertices, vertices, weights.get(), radius);
  // Primitive i owns bytes 3i to 3i + 2, so primitive 5 writes bytes 15 to 17 and threads never
  // write the same byte.
  colour_by_weights(primitives, primitives.size(), weights.get(), n, min_thres, max_thres,
                    [&](std::size_t i, const unsigned char* c) { std::memcpy(rgb + 3 * i, c, 3); });
}

void max_weights(const CImg<float>& vertices, const std::vector<hypothesis>& list,
                 CImg<float>& weights, float radius) {
  const int n = vertices.width();
  // Zeroed before the early return, so the result has one value per vertex even when there is
  // nothing to weigh.
  weights.assign(static_cast<unsigned int>(n), 1, 1, 1, 0);
  if (n == 0 || vertices.height() < 3 || list.empty()) return;
  // With no lower bound every positive score at a finite position counts; the others can
  // never pass weight_vertices' test or raise a weight above 0.
  CImg<float> shared(vertices, true);
  // shared is a view on the caller's vertices, made because heat_map_weights takes a non-const
  // reference; it avoids both a cast and a copy of the mesh.
  heat_map_weights(list, -std::numeric_limits<float>::infinity(), n, shared, weights.data(),
                   radius);
}

// Builds the rotation from a half-angle quaternion. For an angle of pi / 2, sn and cs are both
// about 0.7071, so 2 · Y · W is about 1 and 1 - 2 · Y · Y about 0: the rows become (0, 0, -1), (0,
// 1, 0) and (1, 0, 0), and the point (1, 0, 0) turns to (0, 0, 1).
CImg<float> make_pose(const hypothesis& h) {
  const float half = h.angle * 0.5f;
  float sn = 0, cs = 0;
  sincosf(half, &sn, &cs);
  // The unit quaternion (X, Y, Z, W) of a turn about y; written out in full so that every
  // entry is rounded exactly as the general formula rounds it.
  const float X = 0, Y = sn, Z = 0, W = cs;
  const CImg<float> rotation =
      CImg<float>::matrix(1 - 2 * (Y * Y + Z * Z), 2 * (X * Y + Z * W), 2 * (X * Z - Y * W),
                          2 * (X * Y - Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z + X * W),
                          2 * (X * Z + Y * W), 2 * (Y * Z - X * W), 1 - 2 * (X * X + Y * Y));
  CImg<float> pose(4, 4, 1, 1, 0);
  // Starting from the identity leaves the bottom row at (0, 0, 0, 1); the loops after it overwrite
  // only the upper left 3 × 3 block.
  for (int i = 0; i < 4; ++i) pose(i, i) = 1;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) pose(k, i) = rotation(k, i);
  // CImg indexes by column first, so these set the fourth column, the translation added after the
  // turn.
  pose(3, 0) = h.x;
  pose(3, 1) = h.y;
  pose(3, 2) = h.z;
  return pose;
}

namespace {

// pose × (v, 1) for the first n columns of a 3-row source, written at dst with row stride ds.
void pose_columns(const CImg<float>& pose, const CImg<float>& source, int n, float* dst, long ds) {
  // The separate stride lets dst be a window in a wider image. In a display object 100 columns
  // wide, a copy starting at column 40 has its first x at 40, its y at 140 and its z at 240.
  const float* const P = pose.data();
  const long ps = pose.width(), ss = source.width();
  const float* const src = source.data();
  for (int j = 0; j < n; ++j) {
    // All three coordinates are read before any is written, so source and destination may be the
    // same image.
    const float vx = src[j], vy = src[j + ss], vz = src[j + 2 * ss];
    float out[3];
    for (long i = 0; i < 3; ++i) {
      const float* const row = P + i * ps;
      // The grouping fixes the order of the float additions, the same as in transform. Regrouping
      // the terms could change the last bits of the result.
      out[i] = ((row[0] * vx + row[1] * vy) + row[2] * vz) + row[3] * 1.0f;
    }
    dst[j] = out[0];
    dst[j + ds] = out[1];
    dst[j + 2 * ds] = out[2];
  }
}

}  // namespace

void transform_mesh(CImg<float>& pose, CImg<float>& source, CImg<float>& destination) {
  if (pose.width() < 4 || pose.height() < 3 || source.height() < 3 || destination.height() < 3)
    return;
  // Limits the work to the columns both images have; further destination columns keep their old
  // values.
  const int n = source.width() < destination.width() ? source.width() : destination.width();
  pose_columns(pose, source, n, destination.data(), destination.width());
}

void transform(CImg<float>& pose, CImg<float>& point, CImg<float>& result) {
  const float* const P = pose.data();
  const long ps = pose.width();
  // The point is copied out first, and the results are gathered in out, so result may be the same
  // image as point.
  const float p0 = point[0], p1 = point[1], p2 = point[2], p3 = point[3];
  float out[3];
  for (long i = 0; i < 3; ++i) {
    const float* const row = P + i * ps;
    out[i] = ((row[0] * p0 + row[1] * p1) + row[2] * p2) + row[3] * p3;
  }
  for (int i = 0; i < 3; ++i) result[i] = out[i];
}

std::array<int, 3> human_extents(const CImg<float>& vertices) {
  // The start value doubles as the answer for no vertices, for fewer than three rows, and for an
  // axis whose coordinates are all NaN or at most -10000.
  std::array<int, 3> extents{-10000, -10000, -10000};
  if (vertices.height() < 3) return extents;
  for (int axis = 0; axis < 3; ++axis) {
    int& e = extents[static_cast<std::size_t>(axis)];
    const float* const row = vertices.data(0, axis);
    for (int j = 0; j < vertices.width(); ++j) {
      const float v = row[j];
      // Compares with the maximum already truncated: after 12.7 gives 12, a later 12.3 passes the
      // test too but truncates to 12 again, so the result does not depend on the order. NaN fails
      // the test.
      if (v > static_cast<float>(e))
        // Saturate where truncation to 32 bits would overflow.
        e = v >= 2147483648.0f ? INT_MAX : static_cast<int>(v);
    }
  }
  return extents;
}

std::array<int, 3> human_tenths(const CImg<float>& vertices) {
  const std::array<int, 3> extents = human_extents(vertices);
  // Integer division truncates again, so 865 becomes 86. The start value -10000 becomes -1000,
  // which later gives a negative tolerance and so switches suppression off.
  return {extents[0] / 10, extents[1] / 10, extents[2] / 10};
}

namespace {

bool is_vertex_set(const CImg<float>& v) {
  return v.height() == 3 && v.depth() <= 1 && v.spectrum() <= 1;
}

// Whether transform_mesh writes anything, its pose being 4 × 4.
bool pose_applies(const CImg<float>& source, const CImg<float>& destination) {
  return source.height() >= 3 && destination.height() >= 3;
}

// CImg's append_object3d raises these indices of a primitive by the vertex offset, by its size.
void shift_primitive(CImg<unsigned int>& p, unsigned int offset) {
  unsigned int raised = 0;
  switch (p.size()) {
    case 1:
      raised = 1;
      break;
    case 2:
    case 5:
    case 6:
      raised = 2;
      break;
    case 3:
    case 9:
      raised = 3;
      break;
    case 4:
    case 12:
      raised = 4;
      break;
    default:
      break;
  }
  for (unsigned int k = 0; k < raised; ++k) p[k] += offset;
}

// What one append_object3d and one colour insert per candidate would leave, built at once:
// the vertices, primitives and colours of the grown display object are sized once, and the
// copies are posed and filled on several threads. The scene's own entries move over without
// being copied.
void place_copies(const std::vector<hypothesis>& candidates, CImg<float>& human_vertices,
                  CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                  float min_thres, float max_thres, CImg<float>& vertices,
                  CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  // Counts are 32-bit here and the products below would wrap silently, so callers must have
  // checked the totals first, as add_candidate_copies and place_figures do.
  const unsigned int k = static_cast<unsigned int>(candidates.size());
  const unsigned int width = working_copy.width(), P = human_primitives.size();
  // An object without vertices takes the first copy's primitives in place of its own.
  const bool fresh = vertices.is_empty();
  const unsigned int base_vertices = fresh ? 0 : vertices.width();
  const unsigned int base_primitives = fresh ? 0 : primitives.size();
  const unsigned int base_colors = !vertices ? 0 : colors.size();
  const bool posed = pose_applies(human_vertices, working_copy);
  // Stays 0 when no pose applies; every copy is then filled entirely from the working copy.
  const int n_posed = posed ? std::min(human_vertices.width(), working_copy.width()) : 0;

  // The new image is not initialised. The base columns, the columns copied from working_copy and
  // the posed columns together cover all of it, so a change to one of these ranges must keep the
  // three adjoining.
  CImg<float> grown(base_vertices + k * width, 3, 1, 1);
  CImgList<unsigned int> grown_primitives;
  assign_empty_images_exactly(grown_primitives, base_primitives + k * P);
  CImgList<unsigned char> grown_colors;
  assign_empty_images_exactly(grown_colors, base_colors + k * P);
  const long stride = grown.width();
  parallel_for(base_vertices, 1 << 16, [&](std::size_t first, std::size_t last) {
    for (int r = 0; r < 3; ++r)
      std::memcpy(grown.data(0, r) + first, vertices.data(0, r) + first,
                  (last - first) * sizeof(float));
  });
  // One loop serves both lists, which may differ in length, so each inner loop is cut off at its
  // own list's size. Swapping hands over the pixel buffers and leaves empty images in the old
  // lists.
  parallel_for(
      std::max(base_primitives, base_colors), 1 << 16, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < std::min<std::size_t>(last, base_primitives); ++i)
          grown_primitives[static_cast<unsigned int>(i)].swap(
              primitives[static_cast<unsigned int>(i)]);
        for (std::size_t i = first; i < std::min<std::size_t>(last, base_colors); ++i)
          grown_colors[static_cast<unsigned int>(i)].swap(colors[static_cast<unsigned int>(i)]);
      });

  // Copy m owns fixed ranges of columns, primitives and colours, so copies can be made in any
  // order without locks. With 100 base vertices and a width of 40, copy 2 fills columns 180 to
  // 219.
  parallel_for(k, 16, [&](std::size_t first, std::size_t last) {
    CImg<unsigned char> color(3, 1, 1, 1);
    for (std::size_t m = first; m < last; ++m) {
      const unsigned int copy = static_cast<unsigned int>(m);
      const hypothesis& h = candidates[m];
      // Columns the pose does not reach keep the working copy's values in every copy.
      if (n_posed < static_cast<int>(width))
        for (int r = 0; r < 3; ++r)
          std::memcpy(
              grown.data(base_vertices + copy * width + static_cast<unsigned int>(n_posed), r),
              working_copy.data(n_posed, r),
              (width - static_cast<unsigned int>(n_posed)) * sizeof(float));
      if (posed) {
        const CImg<float> pose = make_pose(h);
        pose_columns(pose, human_vertices, n_posed, grown.data(base_vertices + copy * width, 0),
                     stride);
      }
      colorMap(color, h.score, min_thres, max_thres);
      const unsigned int offset = base_vertices + copy * width;
      for (unsigned int t = 0; t < P; ++t) {
        CImg<unsigned int>& p = grown_primitives[base_primitives + copy * P + t];
        // A fresh copy of the human's primitive is taken before the shift, so human_primitives
        // keeps its own indices for the next copy.
        p.assign(human_primitives[t]);
        shift_primitive(p, offset);
        grown_colors[base_colors + copy * P + t].assign(color.data(), 3, 1, 1, 1);
      }
    }
  });
  // The old arrays end up in the local variables and are freed on return. Until then both sets
  // exist side by side, which candidate_copies_bytes counts.
  vertices.swap(grown);
  primitives.swap(grown_primitives);
  colors.swap(grown_colors);
}

// The suppression tolerances of x, y, z (half the human's extents, from their tenths) and
// of the heading.
}  // namespace

void suppression_tolerances(const std::array<int, 3>& tenths, double tolerance[4]) {
  // The truncation in the tenths carries through: an extent of 865 has tenths of 86 and gives 0.5
  // · 86 · 10 = 430, not 432.5.
  for (int a = 0; a < 3; ++a) tolerance[a] = 0.5 * tenths[static_cast<std::size_t>(a)] * 10;
  tolerance[3] = angle_tolerance;
}

std::size_t leading_at_or_above(const std::vector<hypothesis>& list, float c) {
  std::size_t k = 0;
  while (k < list.size() && list[k].score >= c) ++k;
  return k;
}

std::vector<hypothesis> pick_candidates(std::vector<hypothesis>& list, float c,
                                        const double tolerance[4]) {
  return pick_candidates(list, c, tolerance, index_max_entries);
}

// Only entries that are still standing suppress others. With an x tolerance of 430, equal other
// axes, and scores 9, 8 and 7 at x = 0, 300 and 600, the first removes the second; the third
// stays, because it is 600 from the first and the second no longer counts.
std::vector<hypothesis> pick_candidates(std::vector<hypothesis>& list, float c,
                                        const double tolerance[4], std::size_t index_limit) {
  const std::size_t n = list.size();
  // Written as a negated >= so that a NaN score, or a NaN c, also ends here with no candidates and
  // the list unchanged.
  if (n == 0 || !(list[0].score >= c)) return {};
  // The negated form catches NaN as well as negative tolerances.
  if (!(tolerance[0] >= 0 && tolerance[1] >= 0 && tolerance[2] >= 0 && tolerance[3] >= 0))
    // Nothing is ever within the tolerances: the list stays whole and leads with its candidates.
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(leading_at_or_above(list, c))};
  std::optional<suppression_index> index;
  if (n <= index_limit) index.emplace(list, tolerance);
  // Suppressed entries are marked, and the list is shortened once at the end.
  std::vector<unsigned char> suppressed(n, 0);
  std::vector<hypothesis> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    // Runs at the first entry and every 4096 after it. The list itself is not modified until this
    // loop is over.
    if (i % 4096 == 0) check_cancelled();
    if (suppressed[i]) continue;
    const hypothesis h = list[i];
    // Ends the walk, not the list: later entries that are not marked stay in it, although they are
    // no candidates.
    if (!(h.score >= c)) break;
    candidates.push_back(h);
    if (index) {
      index->suppress(i, h, suppressed);
    } else {
      for (std::size_t j = i + 1; j < n; ++j)
        if (!suppressed[j] && within_tolerance(list[j], h, tolerance)) suppressed[j] = 1;
    }
  }
  // Closes the gaps in order. Flags 0, 1, 0, 1, 0 move entries 0, 2 and 4 to places 0, 1 and 2. As
  // w never passes j, no entry is overwritten before it is read.
  std::size_t w = 0;
  for (std::size_t j = 0; j < n; ++j)
    if (!suppressed[j]) list[w++] = list[j];
  list.resize(w);
  return candidates;
}

void select_candidates_one_by_one(std::vector<hypothesis>& list, CImg<float>& human_vertices,
                                  CImgList<unsigned int>& human_primitives,
                                  CImg<float>& working_copy, float min_thres, float max_thres,
                                  float cand_thres, const std::array<int, 3>& tenths,
                                  CImg<float>& vertices, CImgList<unsigned int>& primitives,
                                  CImgList<unsigned char>& colors) {
  double tolerance[4];
  suppression_tolerances(tenths, tolerance);
  // The size is read anew on each turn because the body erases entries; whatever still stands at i
  // has survived all earlier candidates.
  for (std::size_t i = 0; i < list.size() && list[i].score >= cand_thres; ++i) {
    const hypothesis h = list[i];
    CImg<float> pose = make_pose(h);
    transform_mesh(pose, human_vertices, working_copy);
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, h.score, min_thres, max_thres);
    if (working_copy && human_primitives) {
      // append_object3d replaces the primitives of an object without vertices; the colours
      // must follow, or they would no longer line up with the primitives.
      if (!vertices) colors.assign();
      vertices.append_object3d(primitives, working_copy, human_primitives);
      const CImgList<unsigned char> copies(human_primitives.size(), color);
      colors.insert(copies);
    }
    // Walks from the back so that an erase shifts only entries already tested. Going down to i + 1
    // keeps the candidate itself.
    for (std::size_t j = list.size() - 1; j > i; --j)
      if (within_tolerance(list[j], h, tolerance)) list.erase(list.begin() + static_cast<long>(j));
  }
}

void select_candidates(std::vector<hypothesis>& list, CImg<float>& human_vertices,
                       CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                       float min_thres, float max_thres, float cand_thres,
                       const std::array<int, 3>& tenths, CImg<float>& vertices,
                       CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  const bool appends = working_copy && human_primitives;
  // place_copies assumes three-row images and separate buffers. Shapes matter only if something
  // will be appended, but aliasing is checked regardless, since the posing writes to working_copy
  // either way.
  const bool unusual =
      (appends && (!is_vertex_set(working_copy) || (vertices && !is_vertex_set(vertices)))) ||
      &working_copy == &human_vertices || &vertices == &working_copy ||
      &vertices == &human_vertices || &primitives == &human_primitives;
  if (unusual) {
    // Objects append_object3d rejects (it throws at the first candidate) and shared storage.
    select_candidates_one_by_one(list, human_vertices, human_primitives, working_copy, min_thres,
                                 max_thres, cand_thres, tenths, vertices, primitives, colors);
    return;
  }
  double tolerance[4];
  suppression_tolerances(tenths, tolerance);
  // The list is already shortened when add_candidate_copies makes its checks, so a throw from
  // there leaves the display object as it was but not the list.
  add_candidate_copies(pick_candidates(list, cand_thres, tolerance), human_vertices,
                       human_primitives, working_copy, min_thres, max_thres, vertices, primitives,
                       colors);
}

void add_candidate_copies(const std::vector<hypothesis>& candidates, CImg<float>& human_vertices,
                          CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                          float min_thres, float max_thres, CImg<float>& vertices,
                          CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  // Without candidates even the working copy stays untouched; this also keeps candidates.back()
  // below valid.
  if (candidates.empty()) return;
  if (working_copy && human_primitives) {
    // Summed in double, because the 32-bit products used in place_copies could wrap and slip under
    // the limit.
    const double total_vertices = static_cast<double>(vertices.is_empty() ? 0 : vertices.width()) +
                                  static_cast<double>(candidates.size()) * working_copy.width();
    const double total_primitives =
        static_cast<double>(primitives.size()) +
        static_cast<double>(candidates.size()) * human_primitives.size();
    if (std::max(total_vertices, total_primitives) >= 4294967295.0)
      throw std::length_error("view 3 would hold more than 2^32 vertices or primitives");
    // Comes before place_copies because that moves the scene's primitives and colours out of the
    // old lists as it goes.
    require_memory(
        "view 3", with_arena_slack(candidate_copies_bytes(candidates.size(), vertices, primitives,
                                                          colors, working_copy, human_primitives)));
    place_copies(candidates, human_vertices, human_primitives, working_copy, min_thres, max_thres,
                 vertices, primitives, colors);
  }
  // The working copy ends as the last candidate's pose left it.
  CImg<float> pose = make_pose(candidates.back());
  // place_copies only reads the working copy, so the state the one-by-one form would leave is set
  // here. It happens even when nothing was appended.
  transform_mesh(pose, human_vertices, working_copy);
}

// Estimates a peak and allocates nothing. The base counts follow place_copies, where an object
// without vertices contributes no primitives or colours of its own; the two must change together.
double candidate_copies_bytes(std::size_t candidates, const CImg<float>& vertices,
                              const CImgList<unsigned int>& primitives,
                              const CImgList<unsigned char>& colors,
                              const CImg<float>& working_copy,
                              const CImgList<unsigned int>& human_primitives) {
  const double k = static_cast<double>(candidates);
  const double base_vertices = vertices.is_empty() ? 0 : vertices.width();
  const double base_primitives = vertices.is_empty() ? 0 : primitives.size();
  const double base_colors = !vertices ? 0 : colors.size();
  const double total_vertices = base_vertices + k * working_copy.width();
  const double total_primitives = base_primitives + k * human_primitives.size();
  // place_copies makes the grown object beside the old one, then frees the old vertices and
  // header arrays (the images move over); the frame comes after.
  double grown = heap_block_bytes(3 * sizeof(float) * total_vertices) +
                 list_header_bytes(total_primitives) +
                 list_header_bytes(base_colors + k * human_primitives.size());
  // Each copy needs one index block and one 3-byte colour block per primitive, counted as separate
  // heap blocks.
  for (const CImg<unsigned int>& p : human_primitives)
    grown += k * (heap_block_bytes(static_cast<double>(p.size() * sizeof(unsigned int))) +
                  heap_block_bytes(3));
  const double freed =
      (vertices.is_empty()
           ? 0
           : heap_block_bytes(static_cast<double>(vertices.size() * sizeof(float)))) +
      list_header_bytes(primitives.size()) + list_header_bytes(colors.size());
  // The frame can reuse what was freed, so only its excess counts. With 500 MB grown, 200 MB freed
  // and a 300 MB frame the peak is 600 MB; with a 150 MB frame it stays at 500 MB.
  return grown + std::max(0.0, frame_bytes(total_vertices, total_primitives) - freed);
}

void survivors(const std::vector<hypothesis>& list, const std::array<int, 3>& tenths,
               std::vector<hypothesis>& result) {
  // pick_candidates shortens the list it walks, so it gets a copy and the caller's list stays
  // whole.
  std::vector<hypothesis> walked(list);
  double tolerance[4];
  suppression_tolerances(tenths, tolerance);
  result = pick_candidates(walked, -std::numeric_limits<float>::infinity(), tolerance);
}

void place_figures(const std::vector<hypothesis>& figures, const std::vector<unsigned char>& rgb,
                   const char* view, CImg<float>& human_vertices,
                   CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                   CImg<float>& vertices, CImgList<unsigned int>& primitives,
                   CImgList<unsigned char>& colors) {
  if (figures.empty() || !working_copy || !human_primitives) return;
  const double copies = static_cast<double>(figures.size());
  const double total_vertices = static_cast<double>(vertices.is_empty() ? 0 : vertices.width()) +
                                copies * working_copy.width();
  const double total_primitives =
      static_cast<double>(primitives.size()) + copies * human_primitives.size();
  if (std::max(total_vertices, total_primitives) >= 4294967295.0)
    throw std::length_error(std::string(view) +
                            " would hold more than 2^32 vertices or primitives");
  require_memory(
      view, with_arena_slack(candidate_copies_bytes(figures.size(), vertices, primitives, colors,
                                                    working_copy, human_primitives)));
  // The copies as view 3 places them, coloured by the scale; then each takes its own colour.
  const std::size_t base = !vertices ? 0 : colors.size(), P = human_primitives.size();
  // The zero scale ends have no effect on the outcome, since every colour made from them is
  // overwritten below.
  place_copies(figures, human_vertices, human_primitives, working_copy, 0, 0, vertices, primitives,
               colors);
  // Relies on place_copies' order, all primitives of one figure after another, and on its 3-byte
  // colour images. With base 10 and P = 4, primitive 1 of figure 2 is entry 10 + 8 + 1 = 19 and
  // takes bytes 6 to 8 of rgb.
  parallel_for(figures.size(), 16, [&](std::size_t first, std::size_t last) {
    for (std::size_t m = first; m < last; ++m)
      for (std::size_t t = 0; t < P; ++t)
        std::memcpy(colors[static_cast<unsigned int>(base + m * P + t)].data(), &rgb[3 * m], 3);
  });
}
