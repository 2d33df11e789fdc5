#include "visualisation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Truncation toward zero; values outside 0..255 (and NaN) cannot arise on the scale's bands,
// but a degenerate range must not turn into an out-of-range conversion.
unsigned char channel(float v) {
  if (v >= 255.0f) return 255;
  if (v > 0.0f) return static_cast<unsigned char>(static_cast<int>(v));
  return 0;
}

}  // namespace

void colorMap(CImg<unsigned char>& color, float value, float min, float max) {
  const float d = value - min;
  unsigned char r = 255, g = 0, b = 0;
  if (d < 0) {
    r = 0;
    b = 144;
  } else {
    const float range = max - min;
    const float q = range * 0.25f;
    const float q2 = q + q;
    const float q3 = q * 3;
    if (d < q) {
      r = 0;
      b = channel(144.0f + std::trunc((d * 111) / q));
    } else if (d < q2) {
      r = 0;
      g = channel(((d - q) * 255) / q);
      b = 255;
    } else if (d < q3) {
      r = channel(((d - q2) * 255) / q);
      g = 255;
      b = static_cast<unsigned char>(255 - r);
    } else if (d < range) {
      g = channel(255 - ((d - q3) * 255) / q);
    }
  }
  color[0] = r;
  color[1] = g;
  color[2] = b;
}

void weight_vertices(float x, float y, float z, float score, CImg<float>& vertices,
                     CImg<float>& weights) {
  if (vertices.height() < 3) return;
  const int n = vertices.width();
  const float* const vx = vertices.data(0, 0);
  const float* const vy = vertices.data(0, 1);
  const float* const vz = vertices.data(0, 2);
  float* const w = weights.data();
  for (int j = 0; j < n; ++j) {
    const float dx = vx[j] - x, dy = vy[j] - y, dz = vz[j] - z;
    const float s = (dx * dx + dy * dy) + dz * dz;
    if (s < heat_radius_squared && score > w[j]) w[j] = score;
  }
}

namespace {

double wide(float f) { return static_cast<double>(f); }

// A hypothesis as the heat map reads it.
struct scored_point {
  float x, y, z, score;
};

// The hypotheses that can raise a weight (score at least min_thres and above 0, finite
// position) in a uniform grid, each cell's list by descending score. The grid only rules out
// what cannot be within reach; every hit is decided by the same float test as weight_vertices.
class heat_grid {
 public:
  heat_grid(const std::vector<hypothesis>& list, float min_thres) {
    bool descending = true;
    float previous = 0;
    for (const hypothesis& h : list) {
      if (!(h.score >= min_thres && h.score > 0.0f)) continue;
      if (!std::isfinite(h.x) || !std::isfinite(h.y) || !std::isfinite(h.z)) continue;
      if (!points_.empty() && h.score > previous) descending = false;
      previous = h.score;
      points_.push_back({h.x, h.y, h.z, h.score});
    }
    if (points_.empty()) return;

    for (int a = 0; a < 3; ++a) lo_[a] = hi_[a] = coordinate(points_.front(), a);
    for (const scored_point& q : points_)
      for (int a = 0; a < 3; ++a) {
        lo_[a] = std::min(lo_[a], coordinate(q, a));
        hi_[a] = std::max(hi_[a], coordinate(q, a));
      }
    // Cells of the radius; wider where the hypotheses spread so far that the grid would
    // outgrow them.
    const double cell_limit = std::max(4096.0, 2.0 * static_cast<double>(points_.size()));
    cell_ = 500;
    for (;;) {
      double cells = 1;
      for (int a = 0; a < 3; ++a)
        cells *= std::floor((wide(hi_[a]) - wide(lo_[a])) / cell_) + 1;
      if (cells <= cell_limit) break;
      cell_ *= 2;
    }
    for (int a = 0; a < 3; ++a)
      count_[a] = static_cast<int>(std::floor((wide(hi_[a]) - wide(lo_[a])) / cell_)) + 1;
    const std::size_t cells = static_cast<std::size_t>(count_[0]) * count_[1] * count_[2];

    // A stable counting sort keeps a descending list descending within each cell.
    std::vector<std::uint32_t> cell_of(points_.size());
    start_.assign(cells + 1, 0);
    for (std::size_t k = 0; k < points_.size(); ++k) {
      const scored_point& q = points_[k];
      cell_of[k] = static_cast<std::uint32_t>(
          (static_cast<std::size_t>(index(q.z, 2)) * count_[1] + index(q.y, 1)) * count_[0] +
          index(q.x, 0));
      ++start_[cell_of[k] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    std::vector<scored_point> sorted(points_.size());
    {
      std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
      for (std::size_t k = 0; k < points_.size(); ++k) sorted[next[cell_of[k]]++] = points_[k];
    }
    points_.swap(sorted);
    if (!descending)
      parallel_for(cells, 64, [this](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c)
          std::sort(points_.begin() + start_[c], points_.begin() + start_[c + 1],
                    [](const scored_point& u, const scored_point& v) { return u.score > v.score; });
      });

    boxes_.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      box& b = boxes_[c];
      if (start_[c] == start_[c + 1]) continue;
      const scored_point& first = points_[start_[c]];
      b.top = first.score;
      for (int a = 0; a < 3; ++a) b.lo[a] = b.hi[a] = coordinate(first, a);
      for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k)
        for (int a = 0; a < 3; ++a) {
          b.lo[a] = std::min(b.lo[a], coordinate(points_[k], a));
          b.hi[a] = std::max(b.hi[a], coordinate(points_[k], a));
        }
    }
  }

  bool empty() const { return points_.empty(); }

  // The vertex weight: the largest score within reach, or 0.
  float weight(float vx, float vy, float vz) const {
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) return 0;
    const float v[3] = {vx, vy, vz};
    if (!may_reach(lo_, hi_, v)) return 0;
    int first[3], last[3];
    for (int a = 0; a < 3; ++a) {
      first[a] = clamped_index(wide(v[a]) - reach, a);
      last[a] = clamped_index(wide(v[a]) + reach, a);
    }
    // Cells that may hold a hit, strongest first.
    std::pair<float, std::uint32_t> near[64];
    int found = 0;
    for (int iz = first[2]; iz <= last[2]; ++iz)
      for (int iy = first[1]; iy <= last[1]; ++iy)
        for (int ix = first[0]; ix <= last[0]; ++ix) {
          const std::size_t c =
              (static_cast<std::size_t>(iz) * count_[1] + iy) * count_[0] + ix;
          if (start_[c] == start_[c + 1] || !may_reach(boxes_[c].lo, boxes_[c].hi, v)) continue;
          std::pair<float, std::uint32_t> e{boxes_[c].top, static_cast<std::uint32_t>(c)};
          int k = found++;
          for (; k > 0 && near[k - 1].first < e.first; --k) near[k] = near[k - 1];
          near[k] = e;
        }
    float best = 0;
    for (int k = 0; k < found && near[k].first > best; ++k) {
      const std::uint32_t c = near[k].second;
      for (std::uint32_t j = start_[c]; j < start_[c + 1]; ++j) {
        const scored_point& q = points_[j];
        if (!(q.score > best)) break;
        const float dx = vx - q.x, dy = vy - q.y, dz = vz - q.z;
        const float s = (dx * dx + dy * dy) + dz * dz;
        if (s < heat_radius_squared) {
          best = q.score;
          break;
        }
      }
    }
    return best;
  }

 private:
  struct box {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    float top = 0;
  };

  // Beyond the radius by far more than float rounding of the squared distance can make up.
  static constexpr double reach = 500.5;
  static constexpr double reach_squared_bound = 250000.0 * (1 + 1e-5);

  static float coordinate(const scored_point& q, int a) { return a == 0 ? q.x : a == 1 ? q.y : q.z; }

  // Whether any point of the box could pass the float test: the exact distance to the box is
  // a lower bound of every point's, and the float sum exceeds the exact one by a few ulps only.
  static bool may_reach(const float lo[3], const float hi[3], const float v[3]) {
    double d = 0;
    for (int a = 0; a < 3; ++a) {
      const double g = std::max({wide(lo[a]) - wide(v[a]), wide(v[a]) - wide(hi[a]), 0.0});
      d += g * g;
    }
    return d < reach_squared_bound;
  }

  int index(float value, int a) const {
    const double i = std::floor((wide(value) - wide(lo_[a])) / cell_);
    return static_cast<int>(std::min(i, static_cast<double>(count_[a] - 1)));
  }
  int clamped_index(double value, int a) const {
    const double i = std::floor((value - wide(lo_[a])) / cell_);
    return static_cast<int>(std::max(0.0, std::min(i, static_cast<double>(count_[a] - 1))));
  }

  std::vector<scored_point> points_;
  std::vector<std::uint32_t> start_;
  std::vector<box> boxes_;
  float lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  double cell_ = 500;
  int count_[3] = {1, 1, 1};
};

}  // namespace

void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                    CImgList<unsigned char>& colors) {
  const unsigned int n = n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
  std::vector<float> weights(n, 0.0f);
  if (n && vertices.width() >= n_vertices && vertices.height() >= 3 &&
      list.size() < std::numeric_limits<std::uint32_t>::max()) {
    const heat_grid grid(list, min_thres);
    if (!grid.empty()) {
      const float* const vx = vertices.data(0, 0);
      const float* const vy = vertices.data(0, 1);
      const float* const vz = vertices.data(0, 2);
      parallel_for(n, 4096, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) weights[j] = grid.weight(vx[j], vy[j], vz[j]);
      });
    }
  } else if (n && vertices.width() >= n_vertices) {
    CImg<float> image(n, 1, 1, 1, 0);
    for (auto h = list.rbegin(); h != list.rend(); ++h)
      if (h->score >= min_thres) weight_vertices(h->x, h->y, h->z, h->score, vertices, image);
    std::copy(image.begin(), image.end(), weights.begin());
  }

  const unsigned int count = primitives.size() < colors.size() ? primitives.size() : colors.size();
  parallel_for(count, 16384, [&](std::size_t first, std::size_t last) {
    // Neighbouring primitives mostly share a weight; its colour is worked out once.
    float cached = 0;
    unsigned char rgb[3];
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, cached, min_thres, max_thres);
    std::copy(color.begin(), color.end(), rgb);
    for (std::size_t i = first; i < last; ++i) {
      const CImg<unsigned int>& p = primitives[static_cast<unsigned int>(i)];
      const unsigned int k_end = p.size() < 3 ? static_cast<unsigned int>(p.size()) : 3;
      float m = 0;
      bool first_index = true;
      for (unsigned int k = 0; k < k_end; ++k) {
        const unsigned int index = p[k];
        if (index >= n) continue;
        if (first_index || weights[index] > m) m = weights[index];
        first_index = false;
      }
      if (std::memcmp(&m, &cached, sizeof m) != 0) {
        colorMap(color, m, min_thres, max_thres);
        std::copy(color.begin(), color.end(), rgb);
        cached = m;
      }
      colors[static_cast<unsigned int>(i)].assign(rgb, 3, 1, 1, 1);
    }
  });
}

CImg<float> make_pose(const hypothesis& h) {
  const float half = h.angle * 0.5f;
  float sn = 0, cs = 0;
  sincosf(half, &sn, &cs);
  // The unit quaternion (X, Y, Z, W) of a turn about y; written out in full so that every
  // entry is rounded exactly as the general formula rounds it.
  const float X = 0, Y = sn, Z = 0, W = cs;
  const CImg<float> rotation = CImg<float>::matrix(
      1 - 2 * (Y * Y + Z * Z), 2 * (X * Y + Z * W), 2 * (X * Z - Y * W),
      2 * (X * Y - Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z + X * W),
      2 * (X * Z + Y * W), 2 * (Y * Z - X * W), 1 - 2 * (X * X + Y * Y));
  CImg<float> pose(4, 4, 1, 1, 0);
  for (int i = 0; i < 4; ++i) pose(i, i) = 1;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) pose(k, i) = rotation(k, i);
  pose(3, 0) = h.x;
  pose(3, 1) = h.y;
  pose(3, 2) = h.z;
  return pose;
}

void transform_mesh(CImg<float>& pose, CImg<float>& source, CImg<float>& destination) {
  if (pose.width() < 4 || pose.height() < 3 || source.height() < 3 || destination.height() < 3)
    return;
  const int n = source.width() < destination.width() ? source.width() : destination.width();
  const float* const P = pose.data();
  const long ps = pose.width(), ss = source.width(), ds = destination.width();
  const float* const src = source.data();
  float* const dst = destination.data();
  for (int j = 0; j < n; ++j) {
    const float vx = src[j], vy = src[j + ss], vz = src[j + 2 * ss];
    float out[3];
    for (long i = 0; i < 3; ++i) {
      const float* const row = P + i * ps;
      out[i] = ((row[0] * vx + row[1] * vy) + row[2] * vz) + row[3] * 1.0f;
    }
    dst[j] = out[0];
    dst[j + ds] = out[1];
    dst[j + 2 * ds] = out[2];
  }
}

void transform(CImg<float>& pose, CImg<float>& point, CImg<float>& result) {
  const float* const P = pose.data();
  const long ps = pose.width();
  const float p0 = point[0], p1 = point[1], p2 = point[2], p3 = point[3];
  float out[3];
  for (long i = 0; i < 3; ++i) {
    const float* const row = P + i * ps;
    out[i] = ((row[0] * p0 + row[1] * p1) + row[2] * p2) + row[3] * p3;
  }
  for (int i = 0; i < 3; ++i) result[i] = out[i];
}

std::array<int, 3> human_extents(const CImg<float>& vertices) {
  std::array<int, 3> extents{-10000, -10000, -10000};
  if (vertices.height() < 3) return extents;
  for (int axis = 0; axis < 3; ++axis) {
    int& e = extents[static_cast<std::size_t>(axis)];
    const float* const row = vertices.data(0, axis);
    for (int j = 0; j < vertices.width(); ++j) {
      const float v = row[j];
      if (v > static_cast<float>(e))
        // Saturate where truncation to 32 bits would overflow.
        e = v >= 2147483648.0f ? INT_MAX : static_cast<int>(v);
    }
  }
  return extents;
}

namespace {

bool within_reach(const hypothesis& e, const hypothesis& h, const double tolerance[3]) {
  return static_cast<double>(std::fabs(e.x - h.x)) <= tolerance[0] &&
         static_cast<double>(std::fabs(e.y - h.y)) <= tolerance[1] &&
         static_cast<double>(std::fabs(e.z - h.z)) <= tolerance[2] &&
         static_cast<double>(std::fabs(e.angle - h.angle)) <= angle_tolerance;
}

}  // namespace

void select_candidates(std::vector<hypothesis>& list, CImg<float>& human_vertices,
                       CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                       float min_thres, float max_thres, float cand_thres,
                       const std::array<int, 3>& tenths, CImg<float>& vertices,
                       CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  const double tolerance[3] = {0.5 * tenths[0] * 10, 0.5 * tenths[1] * 10, 0.5 * tenths[2] * 10};
  const float c = cand_thres;
  for (long i = 0; i < static_cast<long>(list.size()) && list[static_cast<std::size_t>(i)].score >= c;
       ++i) {
    const hypothesis h = list[static_cast<std::size_t>(i)];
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
    for (long j = static_cast<long>(list.size()) - 1; j > i; --j)
      if (within_reach(list[static_cast<std::size_t>(j)], h, tolerance))
        list.erase(list.begin() + j);
  }
}
