#include "visualisation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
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
      const float rise = (d * 111) / q;
      b = static_cast<unsigned char>(144 + (rise >= 111.0f ? 111 : channel(rise)));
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
    const std::size_t n = list.size();
    auto qualifies = [min_thres](const hypothesis& h) {
      return h.score >= min_thres && h.score > 0.0f && std::isfinite(h.x) && std::isfinite(h.y) &&
             std::isfinite(h.z);
    };
    // Pass 1, by pieces of the list: how many qualify, their bounds, whether they descend.
    const std::size_t pieces = std::min(worker_count(), std::max<std::size_t>(1, n / 65536));
    struct piece_summary {
      std::size_t count = 0;
      float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
      float first = 0, last = 0;
      bool descending = true;
    };
    std::vector<piece_summary> summary(pieces);
    auto piece_range = [n, pieces](std::size_t k) {
      return std::make_pair(n * k / pieces, n * (k + 1) / pieces);
    };
    parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        piece_summary sm;
        const auto range = piece_range(k);
        for (std::size_t i = range.first; i < range.second; ++i) {
          const hypothesis& h = list[i];
          if (!qualifies(h)) continue;
          const float c[3] = {h.x, h.y, h.z};
          if (sm.count == 0) {
            for (int a = 0; a < 3; ++a) sm.lo[a] = sm.hi[a] = c[a];
            sm.first = h.score;
          } else {
            for (int a = 0; a < 3; ++a) {
              sm.lo[a] = std::min(sm.lo[a], c[a]);
              sm.hi[a] = std::max(sm.hi[a], c[a]);
            }
            if (h.score > sm.last) sm.descending = false;
          }
          sm.last = h.score;
          ++sm.count;
        }
        summary[k] = sm;
      }
    });
    std::size_t m = 0;
    bool descending = true;
    float previous = 0;
    for (const piece_summary& sm : summary) {
      if (!sm.count) continue;
      if (m == 0) {
        for (int a = 0; a < 3; ++a) {
          lo_[a] = sm.lo[a];
          hi_[a] = sm.hi[a];
        }
      } else {
        for (int a = 0; a < 3; ++a) {
          lo_[a] = std::min(lo_[a], sm.lo[a]);
          hi_[a] = std::max(hi_[a], sm.hi[a]);
        }
        if (sm.first > previous) descending = false;
      }
      descending = descending && sm.descending;
      previous = sm.last;
      m += sm.count;
    }
    if (m == 0) return;

    // Cells of half the radius, wider where the hypotheses spread so far that the grid would
    // outgrow them.
    const double cell_limit = std::max(4096.0, static_cast<double>(m) / 4);
    cell_ = 250;
    for (;;) {
      double cells = 1;
      for (int a = 0; a < 3; ++a) cells *= std::floor((wide(hi_[a]) - wide(lo_[a])) / cell_) + 1;
      if (cells <= cell_limit) break;
      cell_ *= 2;
    }
    for (int a = 0; a < 3; ++a)
      count_[a] = static_cast<int>(std::floor((wide(hi_[a]) - wide(lo_[a])) / cell_)) + 1;
    const std::size_t cells = static_cast<std::size_t>(count_[0]) * count_[1] * count_[2];

    // Pass 2: a counting sort by cell, stable, so that a descending list stays descending
    // within each cell; every piece counts its own and scatters into its own slots.
    std::vector<std::uint32_t> counts(pieces * cells, 0);
    parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        std::uint32_t* const mine = counts.data() + k * cells;
        const auto range = piece_range(k);
        for (std::size_t i = range.first; i < range.second; ++i)
          if (qualifies(list[i])) ++mine[cell_of(list[i])];
      }
    });
    start_.assign(cells + 1, 0);
    {
      std::uint32_t running = 0;
      for (std::size_t c = 0; c < cells; ++c) {
        start_[c] = running;
        for (std::size_t k = 0; k < pieces; ++k) {
          const std::uint32_t here = counts[k * cells + c];
          counts[k * cells + c] = running;
          running += here;
        }
      }
      start_[cells] = running;
    }
    points_.resize(m);
    parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        std::uint32_t* const next = counts.data() + k * cells;
        const auto range = piece_range(k);
        for (std::size_t i = range.first; i < range.second; ++i) {
          const hypothesis& h = list[i];
          if (qualifies(h)) points_[next[cell_of(h)]++] = {h.x, h.y, h.z, h.score};
        }
      }
    });

    boxes_.resize(cells);
    parallel_for(cells, 256, [&](std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        if (start_[c] == start_[c + 1]) continue;
        if (!descending)
          std::sort(points_.begin() + start_[c], points_.begin() + start_[c + 1],
                    [](const scored_point& u, const scored_point& v) { return u.score > v.score; });
        box& b = boxes_[c];
        const scored_point& top = points_[start_[c]];
        b.top = top.score;
        b.lo[0] = b.hi[0] = top.x;
        b.lo[1] = b.hi[1] = top.y;
        b.lo[2] = b.hi[2] = top.z;
        for (std::uint32_t k = start_[c] + 1; k < start_[c + 1]; ++k) {
          const scored_point& q = points_[k];
          b.lo[0] = std::min(b.lo[0], q.x);
          b.hi[0] = std::max(b.hi[0], q.x);
          b.lo[1] = std::min(b.lo[1], q.y);
          b.hi[1] = std::max(b.hi[1], q.y);
          b.lo[2] = std::min(b.lo[2], q.z);
          b.hi[2] = std::max(b.hi[2], q.z);
        }
      }
    });
  }

  bool empty() const { return points_.empty(); }

  // Whether point k lies within reach of v by weight_vertices' own test.
  bool reaches(std::uint32_t k, float vx, float vy, float vz) const {
    const scored_point& q = points_[k];
    const float dx = vx - q.x, dy = vy - q.y, dz = vz - q.z;
    const float s = (dx * dx + dy * dy) + dz * dz;
    return s < heat_radius_squared;
  }

  // The vertex weight: the largest score within reach, or 0. hint names a point that was the
  // answer for a nearby vertex and is tried first, and receives this vertex's answer.
  float weight(float vx, float vy, float vz, std::uint32_t& hint) const {
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) return 0;
    const float v[3] = {vx, vy, vz};
    if (!may_reach(lo_, hi_, v)) return 0;
    float best = 0;
    if (hint < points_.size() && reaches(hint, vx, vy, vz)) best = points_[hint].score;

    int first[3], last[3];
    for (int a = 0; a < 3; ++a) {
      first[a] = clamped_index(wide(v[a]) - reach, a);
      last[a] = clamped_index(wide(v[a]) + reach, a);
    }
    // Cells that may hold something better within reach, strongest first. Along each row of
    // cells only those the sphere of reach can touch are looked at.
    struct ranked {
      float top;
      std::uint32_t cell;
    };
    ranked near[216];  // left unset: filled before use
    int found = 0;
    for (int iz = first[2]; iz <= last[2]; ++iz) {
      const double gz = slab_gap(v[2], iz, 2);
      for (int iy = first[1]; iy <= last[1]; ++iy) {
        const double gy = slab_gap(v[1], iy, 1);
        const double rest = reach * reach - gy * gy - gz * gz;
        if (rest < 0) continue;
        const double half = std::sqrt(rest);
        const int x0 = std::max(first[0], clamped_index(wide(vx) - half, 0));
        const int x1 = std::min(last[0], clamped_index(wide(vx) + half, 0));
        const std::size_t row = (static_cast<std::size_t>(iz) * count_[1] + iy) * count_[0];
        for (int ix = x0; ix <= x1; ++ix) {
          const std::size_t c = row + ix;
          if (start_[c] == start_[c + 1] || !(boxes_[c].top > best) ||
              !may_reach(boxes_[c].lo, boxes_[c].hi, v))
            continue;
          const ranked e{boxes_[c].top, static_cast<std::uint32_t>(c)};
          int k = found++;
          for (; k > 0 && near[k - 1].top < e.top; --k) near[k] = near[k - 1];
          near[k] = e;
        }
      }
    }
    for (int k = 0; k < found && near[k].top > best; ++k) {
      const std::uint32_t c = near[k].cell;
      for (std::uint32_t j = start_[c]; j < start_[c + 1]; ++j) {
        if (!(points_[j].score > best)) break;
        if (reaches(j, vx, vy, vz)) {
          best = points_[j].score;
          hint = j;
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
  static constexpr float reach_squared_bound_f = 250000.0f * (1 + 1e-5f);

  // Whether any point of the box could pass the float test. The distance to the box bounds
  // every point's from below; the float test's sum and this one, both in float, each stray from
  // the exact value by a few ulps, far less than the bound's margin. (An overflow to infinity
  // happens only where the exact distance is beyond any float too.)
  static bool may_reach(const float lo[3], const float hi[3], const float v[3]) {
    float d = 0;
    for (int a = 0; a < 3; ++a) {
      const float g = std::max({lo[a] - v[a], v[a] - hi[a], 0.0f});
      d += g * g;
    }
    return d < reach_squared_bound_f;
  }

  // Distance from v to the slab of cells with index i along axis a, a little short of it so
  // that rounding in index() cannot put a point outside its slab. The last slab is open above.
  double slab_gap(float v, int i, int a) const {
    const double slack = cell_ * 1e-6 + (std::fabs(wide(lo_[a])) + std::fabs(wide(hi_[a]))) * 1e-12 + 1e-6;
    const double from = wide(lo_[a]) + cell_ * i - slack;
    if (wide(v) < from) return from - wide(v);
    if (i < count_[a] - 1) {
      const double to = wide(lo_[a]) + cell_ * (i + 1) + slack;
      if (wide(v) > to) return wide(v) - to;
    }
    return 0;
  }

  std::size_t cell_of(const hypothesis& h) const {
    return (static_cast<std::size_t>(index(h.z, 2)) * count_[1] + index(h.y, 1)) * count_[0] +
           index(h.x, 0);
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
  double cell_ = 250;
  int count_[3] = {1, 1, 1};
};

}  // namespace

void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                    CImgList<unsigned char>& colors) {
  const unsigned int n = n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
  // Every weight is written once below, by the thread that reads it first.
  const std::unique_ptr<float[]> weights(new float[n]);
  bool weighed = false;
  if (n && vertices.width() >= n_vertices && vertices.height() >= 3 &&
      list.size() < std::numeric_limits<std::uint32_t>::max()) {
    const heat_grid grid(list, min_thres);
    if (!grid.empty()) {
      const float* const vx = vertices.data(0, 0);
      const float* const vy = vertices.data(0, 1);
      const float* const vz = vertices.data(0, 2);
      parallel_blocks(n, 8192, [&](std::size_t first, std::size_t last) {
        // Neighbouring vertices mostly share their strongest hypothesis.
        std::uint32_t hint = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t j = first; j < last; ++j)
          weights[j] = grid.weight(vx[j], vy[j], vz[j], hint);
      });
      weighed = true;
    }
  } else if (n && vertices.width() >= n_vertices) {
    CImg<float> image(n, 1, 1, 1, 0);
    for (auto h = list.rbegin(); h != list.rend(); ++h)
      if (h->score >= min_thres) weight_vertices(h->x, h->y, h->z, h->score, vertices, image);
    std::copy(image.begin(), image.end(), weights.get());
    weighed = true;
  }
  if (!weighed)
    parallel_blocks(n, 65536, [&](std::size_t first, std::size_t last) {
      std::fill(weights.get() + first, weights.get() + last, 0.0f);
    });

  const unsigned int count = primitives.size() < colors.size() ? primitives.size() : colors.size();
  parallel_blocks(count, 16384, [&](std::size_t first, std::size_t last) {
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
      // Bitwise, so that the cache also holds for a NaN weight and never mixes -0 with +0.
      if (std::memcmp(&m, &cached, sizeof m) != 0) {  // NOLINT(bugprone-suspicious-memory-comparison)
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

namespace {

// pose × (v, 1) for the first n columns of a 3-row source, written at dst with row stride ds.
void pose_columns(const CImg<float>& pose, const CImg<float>& source, int n, float* dst, long ds) {
  const float* const P = pose.data();
  const long ps = pose.width(), ss = source.width();
  const float* const src = source.data();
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

}  // namespace

void transform_mesh(CImg<float>& pose, CImg<float>& source, CImg<float>& destination) {
  if (pose.width() < 4 || pose.height() < 3 || source.height() < 3 || destination.height() < 3)
    return;
  const int n = source.width() < destination.width() ? source.width() : destination.width();
  pose_columns(pose, source, n, destination.data(), destination.width());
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

bool is_finite(const hypothesis& h) {
  return std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z) && std::isfinite(h.angle);
}

// An entry as the suppression reads it: its place in the list and the fields reach compares.
struct placed {
  std::uint32_t index;
  float v[4];  // x, y, z, angle
};

float field(const hypothesis& h, int a) { return a == 0 ? h.x : a == 1 ? h.y : a == 2 ? h.z : h.angle; }

// within_reach on one axis: the float difference, its float magnitude, widened and compared.
bool near_on(float e, float h, double tolerance) {
  return static_cast<double>(std::fabs(e - h)) <= tolerance;
}

// A cell of the suppression grid: where its entries start, how many are still live, and the
// bounds of all it ever held.
struct reach_cell {
  std::uint32_t start = 0, live = 0;
  float lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
};

// Whether an entry of the cell can be within reach of h. A float difference grows with its
// operand, so an entry beyond a bound is at least as far as the bound: testing the bound the
// way within_reach tests an entry rules the cell out exactly, float rounding and all.
bool cell_may_reach(const reach_cell& cell, const float h[4], const double reach[4]) {
  for (int a = 0; a < 4; ++a) {
    if (cell.lo[a] > h[a] && !near_on(cell.lo[a], h[a], reach[a])) return false;
    if (cell.hi[a] < h[a] && !near_on(cell.hi[a], h[a], reach[a])) return false;
  }
  return true;
}

// The greedy suppression without erasing: the entries go into a grid over x, y, z and angle
// whose cells are one tolerance wide, so that everything within reach of a candidate lies in
// the cells next to its own. Suppressed entries are marked, and dropped from their cells with
// the entries at or before the candidate (which no later candidate can reach); the list is
// shortened once at the end, keeping its order. Returns the candidates in order.
std::vector<hypothesis> pick_candidates(std::vector<hypothesis>& list, float c,
                                        const double tolerance[3]) {
  std::vector<hypothesis> candidates;
  const std::size_t n = list.size();
  if (n == 0 || !(list[0].score >= c)) return candidates;
  const double reach[4] = {tolerance[0], tolerance[1], tolerance[2], angle_tolerance};
  if (!(reach[0] >= 0 && reach[1] >= 0 && reach[2] >= 0)) {
    // Nothing is ever within reach: every leading entry down to cand_thres is a candidate.
    for (std::size_t i = 0; i < n && list[i].score >= c; ++i) candidates.push_back(list[i]);
    return candidates;
  }

  // Bounds of the finite entries, by pieces of the list.
  const std::size_t pieces = std::min(worker_count(), std::max<std::size_t>(1, n / 65536));
  auto piece_range = [n, pieces](std::size_t k) {
    return std::make_pair(n * k / pieces, n * (k + 1) / pieces);
  };
  struct bounds {
    bool any = false;
    double lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  };
  std::vector<bounds> piece_bounds(pieces);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      bounds b;
      const auto range = piece_range(k);
      for (std::size_t j = range.first; j < range.second; ++j) {
        if (!is_finite(list[j])) continue;
        for (int a = 0; a < 4; ++a) {
          const double v = static_cast<double>(field(list[j], a));
          b.lo[a] = b.any ? std::min(b.lo[a], v) : v;
          b.hi[a] = b.any ? std::max(b.hi[a], v) : v;
        }
        b.any = true;
      }
      piece_bounds[k] = b;
    }
  });
  bounds all;
  for (const bounds& b : piece_bounds) {
    if (!b.any) continue;
    for (int a = 0; a < 4; ++a) {
      all.lo[a] = all.any ? std::min(all.lo[a], b.lo[a]) : b.lo[a];
      all.hi[a] = all.any ? std::max(all.hi[a], b.hi[a]) : b.hi[a];
    }
    all.any = true;
  }
  const double* const lo = all.lo;
  const double* const hi = all.hi;

  double cell[4];
  long count[4];
  const double cell_limit = std::max(4096.0, static_cast<double>(n) / 8);
  for (int a = 0; a < 4; ++a)
    cell[a] = reach[a] > 0 ? reach[a] : hi[a] > lo[a] ? (hi[a] - lo[a]) / 1024 : 1;
  for (;;) {
    double cells = 1;
    int widest = 0;
    double widest_count = 0;
    for (int a = 0; a < 4; ++a) {
      const double k = std::floor((hi[a] - lo[a]) / cell[a]) + 1;
      cells *= k;
      if (k > widest_count) {
        widest_count = k;
        widest = a;
      }
    }
    if (cells <= cell_limit) break;
    cell[widest] *= 2;
  }
  for (int a = 0; a < 4; ++a) count[a] = static_cast<long>(std::floor((hi[a] - lo[a]) / cell[a])) + 1;
  auto index = [&](double v, int a) {
    const double i = std::floor((v - lo[a]) / cell[a]);
    return static_cast<long>(std::max(0.0, std::min(i, static_cast<double>(count[a] - 1))));
  };
  auto cell_of_index = [&](const long i[4]) {
    return static_cast<std::size_t>(((i[3] * count[2] + i[2]) * count[1] + i[1]) * count[0] + i[0]);
  };
  auto cell_of = [&](const hypothesis& h) {
    long i[4];
    for (int a = 0; a < 4; ++a) i[a] = index(static_cast<double>(field(h, a)), a);
    return cell_of_index(i);
  };
  const std::size_t cells = static_cast<std::size_t>(count[0] * count[1] * count[2] * count[3]);

  // A stable counting sort by cell, each piece counting and scattering its own.
  std::vector<std::uint32_t> counts(pieces * cells, 0);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      std::uint32_t* const mine = counts.data() + k * cells;
      const auto range = piece_range(k);
      for (std::size_t j = range.first; j < range.second; ++j)
        if (is_finite(list[j])) ++mine[cell_of(list[j])];
    }
  });
  std::vector<reach_cell> grid(cells);
  std::uint32_t running = 0;
  for (std::size_t q = 0; q < cells; ++q) {
    grid[q].start = running;
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::uint32_t here = counts[k * cells + q];
      counts[k * cells + q] = running;
      running += here;
    }
    grid[q].live = running - grid[q].start;
  }
  std::vector<placed> entries(running);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      std::uint32_t* const next = counts.data() + k * cells;
      const auto range = piece_range(k);
      for (std::size_t j = range.first; j < range.second; ++j) {
        const hypothesis& h = list[j];
        if (is_finite(h)) entries[next[cell_of(h)]++] = {static_cast<std::uint32_t>(j), {h.x, h.y, h.z, h.angle}};
      }
    }
  });
  counts.clear();
  counts.shrink_to_fit();
  parallel_for(cells, 1024, [&](std::size_t first, std::size_t last) {
    for (std::size_t q = first; q < last; ++q) {
      reach_cell& g = grid[q];
      if (!g.live) continue;
      for (int a = 0; a < 4; ++a) g.lo[a] = g.hi[a] = entries[g.start].v[a];
      for (std::uint32_t r = g.start + 1; r < g.start + g.live; ++r)
        for (int a = 0; a < 4; ++a) {
          g.lo[a] = std::min(g.lo[a], entries[r].v[a]);
          g.hi[a] = std::max(g.hi[a], entries[r].v[a]);
        }
    }
  });

  std::vector<unsigned char> suppressed(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (suppressed[i]) continue;
    const hypothesis h = list[i];
    if (!(h.score >= c)) break;
    candidates.push_back(h);
    if (!is_finite(h)) continue;
    const float hv[4] = {h.x, h.y, h.z, h.angle};
    long first[4], last[4];
    bool outside = false;
    for (int a = 0; a < 4; ++a) {
      // Float rounding of a difference within reach can carry it a few ulps past the
      // tolerance; the cells looked at allow for far more than that.
      const double v = static_cast<double>(hv[a]), margin = reach[a] * 1e-6 + 1e-30;
      if (v + reach[a] + margin < lo[a] || v - reach[a] - margin > hi[a]) outside = true;
      first[a] = index(v - reach[a] - margin, a);
      last[a] = index(v + reach[a] + margin, a);
    }
    if (outside) continue;
    long k[4];
    for (k[3] = first[3]; k[3] <= last[3]; ++k[3])
      for (k[2] = first[2]; k[2] <= last[2]; ++k[2])
        for (k[1] = first[1]; k[1] <= last[1]; ++k[1])
          for (k[0] = first[0]; k[0] <= last[0]; ++k[0]) {
            reach_cell& g = grid[cell_of_index(k)];
            if (!g.live || !cell_may_reach(g, hv, reach)) continue;
            placed* const e = entries.data() + g.start;
            std::uint32_t kept = 0;
            for (std::uint32_t r = 0; r < g.live; ++r) {
              const std::uint32_t j = e[r].index;
              if (j <= i || suppressed[j]) continue;
              if (near_on(e[r].v[0], hv[0], reach[0]) && near_on(e[r].v[1], hv[1], reach[1]) &&
                  near_on(e[r].v[2], hv[2], reach[2]) && near_on(e[r].v[3], hv[3], reach[3])) {
                suppressed[j] = 1;
                continue;
              }
              e[kept++] = e[r];
            }
            g.live = kept;
          }
  }

  std::size_t w = 0;
  for (std::size_t j = 0; j < n; ++j)
    if (!suppressed[j]) list[w++] = list[j];
  list.resize(w);
  return candidates;
}

bool is_vertex_set(const CImg<float>& v) {
  return v.height() == 3 && v.depth() <= 1 && v.spectrum() <= 1;
}

// Whether transform_mesh writes anything, its pose being 4 × 4.
bool pose_applies(const CImg<float>& source, const CImg<float>& destination) {
  return source.height() >= 3 && destination.height() >= 3;
}

// One append and one erase at a time, for the inputs the grids do not cover.
void select_one_by_one(std::vector<hypothesis>& list, CImg<float>& human_vertices,
                       CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                       float min_thres, float max_thres, float c, const double tolerance[3],
                       CImg<float>& vertices, CImgList<unsigned int>& primitives,
                       CImgList<unsigned char>& colors) {
  for (std::size_t i = 0; i < list.size() && list[i].score >= c; ++i) {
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
    for (std::size_t j = list.size() - 1; j > i; --j)
      if (within_reach(list[j], h, tolerance)) list.erase(list.begin() + static_cast<long>(j));
  }
}


// CImg's append_object3d raises these indices of a primitive by the vertex offset, by its size.
void shift_primitive(CImg<unsigned int>& p, unsigned int offset) {
  unsigned int raised = 0;
  switch (p.size()) {
    case 1: raised = 1; break;
    case 2: case 5: case 6: raised = 2; break;
    case 3: case 9: raised = 3; break;
    case 4: case 12: raised = 4; break;
    default: break;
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
  const unsigned int k = static_cast<unsigned int>(candidates.size());
  const unsigned int width = working_copy.width(), P = human_primitives.size();
  // An object without vertices takes the first copy's primitives in place of its own.
  const bool fresh = vertices.is_empty();
  const unsigned int base_vertices = fresh ? 0 : vertices.width();
  const unsigned int base_primitives = fresh ? 0 : primitives.size();
  const unsigned int base_colors = !vertices ? 0 : colors.size();
  const bool posed = pose_applies(human_vertices, working_copy);
  const int n_posed = posed ? std::min(human_vertices.width(), working_copy.width()) : 0;

  CImg<float> grown(base_vertices + k * width, 3, 1, 1);
  const long stride = grown.width();
  for (int r = 0; r < 3; ++r) {
    if (base_vertices) std::memcpy(grown.data(0, r), vertices.data(0, r), base_vertices * sizeof(float));
    // Columns the pose does not reach keep the working copy's values in every copy.
    if (n_posed < static_cast<int>(width))
      for (unsigned int m = 0; m < k; ++m)
        std::memcpy(grown.data(base_vertices + m * width + static_cast<unsigned int>(n_posed), r),
                    working_copy.data(n_posed, r), (width - static_cast<unsigned int>(n_posed)) * sizeof(float));
  }
  CImgList<unsigned int> grown_primitives(base_primitives + k * P);
  for (unsigned int i = 0; i < base_primitives; ++i) grown_primitives[i].swap(primitives[i]);
  CImgList<unsigned char> grown_colors(base_colors + k * P);
  for (unsigned int i = 0; i < base_colors; ++i) grown_colors[i].swap(colors[i]);

  parallel_for(k, 16, [&](std::size_t first, std::size_t last) {
    CImg<unsigned char> color(3, 1, 1, 1);
    for (std::size_t m = first; m < last; ++m) {
      const unsigned int copy = static_cast<unsigned int>(m);
      const hypothesis& h = candidates[m];
      if (posed) {
        const CImg<float> pose = make_pose(h);
        pose_columns(pose, human_vertices, n_posed, grown.data(base_vertices + copy * width, 0), stride);
      }
      colorMap(color, h.score, min_thres, max_thres);
      const unsigned int offset = base_vertices + copy * width;
      for (unsigned int t = 0; t < P; ++t) {
        CImg<unsigned int>& p = grown_primitives[base_primitives + copy * P + t];
        p.assign(human_primitives[t]);
        shift_primitive(p, offset);
        grown_colors[base_colors + copy * P + t].assign(color.data(), 3, 1, 1, 1);
      }
    }
  });
  vertices.swap(grown);
  primitives.swap(grown_primitives);
  colors.swap(grown_colors);
}

}  // namespace

void select_candidates(std::vector<hypothesis>& list, CImg<float>& human_vertices,
                       CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                       float min_thres, float max_thres, float cand_thres,
                       const std::array<int, 3>& tenths, CImg<float>& vertices,
                       CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  const double tolerance[3] = {0.5 * tenths[0] * 10, 0.5 * tenths[1] * 10, 0.5 * tenths[2] * 10};
  const float c = cand_thres;
  const bool appends = working_copy && human_primitives;
  const bool unusual =
      (appends && (!is_vertex_set(working_copy) || (vertices && !is_vertex_set(vertices)))) ||
      &working_copy == &human_vertices || &vertices == &working_copy ||
      &vertices == &human_vertices || &primitives == &human_primitives ||
      list.size() >= std::numeric_limits<std::uint32_t>::max();
  if (unusual) {
    // Objects append_object3d rejects (it throws at the first candidate) and shared storage
    // take the one-candidate-at-a-time path.
    select_one_by_one(list, human_vertices, human_primitives, working_copy, min_thres,
                      max_thres, c, tolerance, vertices, primitives, colors);
    return;
  }
  const std::vector<hypothesis> candidates = pick_candidates(list, c, tolerance);
  if (candidates.empty()) return;
  if (appends) {
    const double total_vertices = static_cast<double>(vertices.is_empty() ? 0 : vertices.width()) +
                                  static_cast<double>(candidates.size()) * working_copy.width();
    const double total_primitives = static_cast<double>(primitives.size()) +
                                    static_cast<double>(candidates.size()) * human_primitives.size();
    if (std::max(total_vertices, total_primitives) >= 4294967295.0)
      throw std::length_error("view 3 would hold more than 2^32 vertices or primitives");
    place_copies(candidates, human_vertices, human_primitives, working_copy, min_thres,
                 max_thres, vertices, primitives, colors);
  }
  // The working copy ends as the last candidate's pose left it.
  CImg<float> pose = make_pose(candidates.back());
  transform_mesh(pose, human_vertices, working_copy);
}
