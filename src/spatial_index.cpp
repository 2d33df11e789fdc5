#include "spatial_index.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

double wide(float f) { return static_cast<double>(f); }

float field(const hypothesis& h, int a) {
  return a == 0 ? h.x : a == 1 ? h.y : a == 2 ? h.z : h.angle;
}

// The pass on list_pieces pieces; the pieces' findings are joined in list order.
template <typename Keep>
list_bounds bounds_of(const std::vector<hypothesis>& list, int axes, Keep&& keep) {
  const std::size_t n = list.size(), pieces = list_pieces(n);
  std::vector<list_bounds> found(pieces);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      list_bounds b;
      const auto range = piece_range(n, pieces, k);
      for (std::size_t i = range.first; i < range.second; ++i) {
        const hypothesis& h = list[i];
        if (!keep(h)) continue;
        if (b.count == 0) {
          for (int a = 0; a < axes; ++a) b.lo[a] = b.hi[a] = field(h, a);
          b.first = h.score;
        } else {
          for (int a = 0; a < axes; ++a) {
            b.lo[a] = std::min(b.lo[a], field(h, a));
            b.hi[a] = std::max(b.hi[a], field(h, a));
          }
          if (h.score > b.last) b.descending = false;
        }
        b.last = h.score;
        ++b.count;
      }
      found[k] = b;
    }
  });
  list_bounds all;
  for (const list_bounds& b : found) {
    if (!b.count) continue;
    if (all.count == 0) {
      all = b;
      continue;
    }
    for (int a = 0; a < axes; ++a) {
      all.lo[a] = std::min(all.lo[a], b.lo[a]);
      all.hi[a] = std::max(all.hi[a], b.hi[a]);
    }
    all.descending = all.descending && b.descending && !(b.first > all.last);
    all.last = b.last;
    all.count += b.count;
  }
  return all;
}

bool is_finite(const hypothesis& h) {
  return std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z) && std::isfinite(h.angle);
}

// The hypotheses a heat index holds: those that can raise a weight above 0.
auto heat_qualifies(float min_thres) {
  return [min_thres](const hypothesis& h) {
    return h.score >= min_thres && h.score > 0.0f && std::isfinite(h.x) && std::isfinite(h.y) &&
           std::isfinite(h.z);
  };
}

// The heat index's cell edge over these bounds, and its cells per axis in count: cells of half
// the radius, wider where the hypotheses spread so far that the grid would outgrow them.
double heat_grid(const list_bounds& bounds, double radius, int count[3]) {
  const double cell_limit = std::max(4096.0, static_cast<double>(bounds.count) / 4);
  double cell = radius / 2;
  for (;;) {
    double cells = 1;
    for (int a = 0; a < 3; ++a)
      cells *= std::floor((wide(bounds.hi[a]) - wide(bounds.lo[a])) / cell) + 1;
    if (cells <= cell_limit) break;
    cell *= 2;
  }
  for (int a = 0; a < 3; ++a)
    count[a] = static_cast<int>(std::floor((wide(bounds.hi[a]) - wide(bounds.lo[a])) / cell)) + 1;
  return cell;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Heat map

std::size_t heat_index_cells(const std::vector<hypothesis>& list, float min_thres,
                             float radius_squared) {
  const list_bounds bounds = bounds_of(list, 3, heat_qualifies(min_thres));
  if (bounds.count == 0) return 0;
  int count[3];
  heat_grid(bounds, std::sqrt(wide(radius_squared)), count);
  return static_cast<std::size_t>(count[0]) * count[1] * count[2];
}

heat_index::heat_index(const std::vector<hypothesis>& list, float min_thres, float radius_squared)
    : radius_squared_(radius_squared) {
  assert(radius_squared > 0 && "a radius to search");
  const double radius = std::sqrt(wide(radius_squared));
  // Beyond the radius by far more than float rounding of the squared distance can make up.
  search_radius_ = radius + radius / 1000;
  box_bound_ = radius_squared * (1 + 1e-5f);
  const auto qualifies = heat_qualifies(min_thres);
  const list_bounds bounds = bounds_of(list, 3, qualifies);
  if (bounds.count == 0) return;
  std::copy(bounds.lo, bounds.lo + 3, lo_);
  std::copy(bounds.hi, bounds.hi + 3, hi_);
  cell_ = heat_grid(bounds, radius, count_);
  const std::size_t cells = static_cast<std::size_t>(count_[0]) * count_[1] * count_[2];

  // Stable, so that a descending list stays descending within each cell.
  points_.resize(bounds.count);
  counting_sort(
      list.size(), cells, list_grain,
      [&](std::size_t i, auto&& emit) {
        if (qualifies(list[i])) emit(cell_of(list[i]));
      },
      [](std::size_t) {},
      [&](std::size_t i, std::uint32_t slot) {
        const hypothesis& h = list[i];
        points_[slot] = {h.x, h.y, h.z, h.score};
      },
      start_);
  assert(start_[cells] == bounds.count && "every qualifying hypothesis placed once");

  boxes_.resize(cells);
  const bool descending = bounds.descending;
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

bool heat_index::point_within_radius(std::uint32_t k, float vx, float vy, float vz) const {
  const scored_point& q = points_[k];
  return within_radius(vx, vy, vz, q.x, q.y, q.z, radius_squared_);
}

float heat_index::weight(float vx, float vy, float vz, std::uint32_t& hint) const {
  if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) return 0;
  const float v[3] = {vx, vy, vz};
  if (!box_within_radius(lo_, hi_, v)) return 0;
  float best = 0;
  if (hint < points_.size() && point_within_radius(hint, vx, vy, vz)) best = points_[hint].score;

  int first[3], last[3];
  for (int a = 0; a < 3; ++a) {
    first[a] = clamped_index(wide(v[a]) - search_radius_, a);
    last[a] = clamped_index(wide(v[a]) + search_radius_, a);
  }
  // Cells that may hold something better closer than the radius, strongest first. Along each
  // row of cells only those the sphere of the search radius can touch are looked at.
  struct ranked {
    float top;
    std::uint32_t cell;
  };
  // Cells are at least half the radius wide: at most 6 of them per axis span the search.
  constexpr int most = 216;
  ranked near[most];  // left unset: filled before use
  int found = 0;
  for (int iz = first[2]; iz <= last[2]; ++iz) {
    const double gz = slab_gap(v[2], iz, 2);
    for (int iy = first[1]; iy <= last[1]; ++iy) {
      const double gy = slab_gap(v[1], iy, 1);
      const double rest = search_radius_ * search_radius_ - gy * gy - gz * gz;
      if (rest < 0) continue;
      const double half = std::sqrt(rest);
      const int x0 = std::max(first[0], clamped_index(wide(vx) - half, 0));
      const int x1 = std::min(last[0], clamped_index(wide(vx) + half, 0));
      const std::size_t row = (static_cast<std::size_t>(iz) * count_[1] + iy) * count_[0];
      for (int ix = x0; ix <= x1; ++ix) {
        const std::size_t c = row + ix;
        if (start_[c] == start_[c + 1] || !(boxes_[c].top > best) ||
            !box_within_radius(boxes_[c].lo, boxes_[c].hi, v))
          continue;
        assert(found < most && "no more cells than the search spans");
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
      if (point_within_radius(j, vx, vy, vz)) {
        best = points_[j].score;
        hint = j;
        break;
      }
    }
  }
  return best;
}

// Whether any point of the box could pass the float test. The distance to the box bounds every
// point's from below; the float test's sum and this one, both in float, each stray from the
// exact value by a few ulps, far less than the bound's margin. (An overflow to infinity
// happens only where the exact distance is beyond any float too.)
bool heat_index::box_within_radius(const float lo[3], const float hi[3], const float v[3]) const {
  float d = 0;
  for (int a = 0; a < 3; ++a) {
    const float g = std::max({lo[a] - v[a], v[a] - hi[a], 0.0f});
    d += g * g;
  }
  return d < box_bound_;
}

// Distance from v to the slab of cells with index i along axis a, a little short of it so
// that rounding in index() cannot put a point outside its slab. The last slab is open above.
double heat_index::slab_gap(float v, int i, int a) const {
  const double slack =
      cell_ * 1e-6 + (std::fabs(wide(lo_[a])) + std::fabs(wide(hi_[a]))) * 1e-12 + 1e-6;
  const double from = wide(lo_[a]) + cell_ * i - slack;
  if (wide(v) < from) return from - wide(v);
  if (i < count_[a] - 1) {
    const double to = wide(lo_[a]) + cell_ * (i + 1) + slack;
    if (wide(v) > to) return wide(v) - to;
  }
  return 0;
}

std::size_t heat_index::cell_of(const hypothesis& h) const {
  return (static_cast<std::size_t>(index(h.z, 2)) * count_[1] + index(h.y, 1)) * count_[0] +
         index(h.x, 0);
}

int heat_index::index(float value, int a) const {
  const double i = std::floor((wide(value) - wide(lo_[a])) / cell_);
  // Rounding is monotonic: a value within the bounds falls in the cells the bounds span.
  assert(i >= 0 && i < count_[a] && "an indexed hypothesis lies within the bounds");
  return static_cast<int>(i);
}

int heat_index::clamped_index(double value, int a) const {
  const double i = std::floor((value - wide(lo_[a])) / cell_);
  return static_cast<int>(std::max(0.0, std::min(i, static_cast<double>(count_[a] - 1))));
}

list_bounds position_bounds(const std::vector<hypothesis>& list, bool (*keep)(const hypothesis&)) {
  return bounds_of(list, 3, keep);
}

void fit_grid(int axes, const double lo[], const double hi[], double cell_limit, double cell[],
              long count[]) {
  for (;;) {
    double cells = 1;
    int widest = 0;
    double widest_count = 0;
    for (int a = 0; a < axes; ++a) {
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
  for (int a = 0; a < axes; ++a)
    count[a] = static_cast<long>(std::floor((hi[a] - lo[a]) / cell[a])) + 1;
}

// ---------------------------------------------------------------------------------------------
// Candidate selection

suppression_index::suppression_index(const std::vector<hypothesis>& list,
                                     const double tolerance[4]) {
  for (int a = 0; a < 4; ++a) {
    assert(tolerance[a] >= 0 && "tolerances of at least 0");
    tolerance_[a] = tolerance[a];
  }
  const std::size_t n = list.size();
  const list_bounds bounds = bounds_of(list, 4, is_finite);
  for (int a = 0; a < 4; ++a) {
    lo_[a] = wide(bounds.lo[a]);
    hi_[a] = wide(bounds.hi[a]);
  }

  const double cell_limit = std::max(4096.0, static_cast<double>(n) / 8);
  for (int a = 0; a < 4; ++a)
    cell_[a] = tolerance_[a] > 0 ? tolerance_[a] : hi_[a] > lo_[a] ? (hi_[a] - lo_[a]) / 1024 : 1;
  fit_grid(4, lo_, hi_, cell_limit, cell_, count_);
  const std::size_t cells = static_cast<std::size_t>(count_[0] * count_[1] * count_[2] * count_[3]);

  auto cell_of = [&](const hypothesis& h) {
    long i[4];
    for (int a = 0; a < 4; ++a) {
      i[a] = clamped_index(wide(field(h, a)), a);
      assert(i[a] == static_cast<long>(std::floor((wide(field(h, a)) - lo_[a]) / cell_[a])) &&
             "an indexed entry lies within the bounds");
    }
    return cell_at(i);
  };
  entries_.resize(bounds.count);
  counting_sort(
      n, cells, list_grain,
      [&](std::size_t j, auto&& emit) {
        if (is_finite(list[j])) emit(cell_of(list[j]));
      },
      [](std::size_t) {},
      [&](std::size_t j, std::uint32_t slot) {
        const hypothesis& h = list[j];
        entries_[slot] = {static_cast<std::uint32_t>(j), {h.x, h.y, h.z, h.angle}};
      },
      start_);
  assert(start_[cells] == bounds.count && "every finite entry placed once");

  cells_.resize(cells);
  parallel_for(cells, 1024, [&](std::size_t first, std::size_t last) {
    for (std::size_t q = first; q < last; ++q) {
      cell& g = cells_[q];
      g.live = start_[q + 1] - start_[q];
      if (!g.live) continue;
      for (int a = 0; a < 4; ++a) g.lo[a] = g.hi[a] = entries_[start_[q]].v[a];
      for (std::uint32_t r = start_[q] + 1; r < start_[q + 1]; ++r)
        for (int a = 0; a < 4; ++a) {
          g.lo[a] = std::min(g.lo[a], entries_[r].v[a]);
          g.hi[a] = std::max(g.hi[a], entries_[r].v[a]);
        }
    }
  });
}

void suppression_index::suppress(std::size_t i, const hypothesis& h,
                                 std::vector<unsigned char>& suppressed) {
  // Nothing is within the tolerances of a position or heading that is not finite.
  if (!is_finite(h)) return;
  const float hv[4] = {h.x, h.y, h.z, h.angle};
  long first[4], last[4];
  for (int a = 0; a < 4; ++a) {
    // Float rounding of a difference within the tolerance can carry it a few ulps past it;
    // the cells looked at allow for far more than that.
    const double v = wide(hv[a]), t = tolerance_[a], margin = t * 1e-6 + 1e-30;
    if (v + t + margin < lo_[a] || v - t - margin > hi_[a]) return;
    first[a] = clamped_index(v - t - margin, a);
    last[a] = clamped_index(v + t + margin, a);
  }
  long k[4];
  for (k[3] = first[3]; k[3] <= last[3]; ++k[3])
    for (k[2] = first[2]; k[2] <= last[2]; ++k[2])
      for (k[1] = first[1]; k[1] <= last[1]; ++k[1])
        for (k[0] = first[0]; k[0] <= last[0]; ++k[0]) {
          const std::size_t q = cell_at(k);
          cell& g = cells_[q];
          if (!g.live || !cell_within_tolerance(g, hv)) continue;
          placed* const e = entries_.data() + start_[q];
          std::uint32_t kept = 0;
          for (std::uint32_t r = 0; r < g.live; ++r) {
            const std::uint32_t j = e[r].index;
            if (j <= i || suppressed[j]) continue;
            if (within_tolerance(e[r].v[0], hv[0], tolerance_[0]) &&
                within_tolerance(e[r].v[1], hv[1], tolerance_[1]) &&
                within_tolerance(e[r].v[2], hv[2], tolerance_[2]) &&
                within_tolerance(e[r].v[3], hv[3], tolerance_[3])) {
              suppressed[j] = 1;
              continue;
            }
            e[kept++] = e[r];
          }
          g.live = kept;
        }
}

// Whether an entry of the cell can be within the tolerances of h. A float difference grows
// with its operand, so an entry beyond a bound is at least as far as the bound: testing the
// bound the way within_tolerance tests an entry rules the cell out exactly, rounding and all.
bool suppression_index::cell_within_tolerance(const cell& g, const float h[4]) const {
  for (int a = 0; a < 4; ++a) {
    if (g.lo[a] > h[a] && !within_tolerance(g.lo[a], h[a], tolerance_[a])) return false;
    if (g.hi[a] < h[a] && !within_tolerance(g.hi[a], h[a], tolerance_[a])) return false;
  }
  return true;
}

long suppression_index::clamped_index(double v, int a) const {
  const double i = std::floor((v - lo_[a]) / cell_[a]);
  return static_cast<long>(std::max(0.0, std::min(i, static_cast<double>(count_[a] - 1))));
}

std::size_t suppression_index::cell_at(const long i[4]) const {
  return static_cast<std::size_t>(((i[3] * count_[2] + i[2]) * count_[1] + i[1]) * count_[0] +
                                  i[0]);
}
