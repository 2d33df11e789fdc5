#include "verdict.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "parallel.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

double wide(float f) { return static_cast<double>(f); }

bool finite_position(const hypothesis& h) {
  return std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z);
}

// The annotations with a finite position in a uniform grid over x, y, z, cells at least the
// reach wide, so that a survivor looks at no more than 3 × 3 × 3 of them.
class annotation_grid {
 public:
  annotation_grid(const std::vector<hypothesis>& annotations, const match_tolerance& tolerance);

  //! How many of the nearest annotations within reach a survivor keeps from the search.
  static constexpr std::size_t kept = 4;

  // Before any is taken: the kept nearest annotations within reach of c, nearest first (ties
  // to the lowest index), into nearest[0, found); more tells whether others are within reach.
  // Reads the grid only, so that survivors are searched on several threads.
  void search(const hypothesis& c, std::uint32_t nearest[kept], unsigned char& found,
              bool& more) const;

  // Takes annotation j.
  void take(std::uint32_t j) { taken_[j] = 1; }
  bool taken(std::uint32_t j) const { return taken_[j] != 0; }

  // The nearest annotation not yet taken within reach of c (ties to the lowest index), now
  // taken; or no_annotation. Drops the taken annotations from the cells it looks at.
  std::int64_t take(const hypothesis& c);

 private:
  struct placed {
    std::uint32_t index;
    hypothesis a;
  };
  long clamped_index(double v, int a) const;
  // The cells that can hold an annotation within reach of c; false when there are none.
  bool cells_around(const hypothesis& c, long first[3], long last[3]) const;
  std::size_t cell_at(long kx, long ky, long kz) const {
    return static_cast<std::size_t>((kz * count_[1] + ky) * count_[0] + kx);
  }

  match_tolerance tolerance_;
  double reach_[3];                               // the tolerances with a margin for float rounding
  double lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};  // bounds of the indexed annotations
  double cell_[3] = {1, 1, 1};
  long count_[3] = {1, 1, 1};
  std::vector<std::uint32_t> start_, live_;
  std::vector<placed> entries_;
  std::vector<unsigned char> taken_;
};

annotation_grid::annotation_grid(const std::vector<hypothesis>& annotations,
                                 const match_tolerance& tolerance)
    : tolerance_(tolerance), taken_(annotations.size(), 0) {
  const double t[3] = {tolerance.x, tolerance.y, tolerance.z};
  const list_bounds bounds = position_bounds(annotations, finite_position);
  const std::size_t indexed = bounds.count;
  for (int a = 0; a < 3; ++a) {
    lo_[a] = wide(bounds.lo[a]);
    hi_[a] = wide(bounds.hi[a]);
  }
  for (int a = 0; a < 3; ++a) {
    // A float difference within the tolerance is the exact one rounded: at most 2^-24 of it
    // away, far less than this margin.
    assert(std::isfinite(t[a]) && t[a] >= 0 && "finite tolerances of at least 0");
    reach_[a] = t[a] * (1 + 1e-6) + 1e-30;
    cell_[a] = reach_[a] > 1e-30 ? reach_[a] : hi_[a] > lo_[a] ? (hi_[a] - lo_[a]) / 1024 : 1;
  }
  const double cell_limit = std::max(4096.0, 2.0 * static_cast<double>(indexed));
  fit_grid(3, lo_, hi_, cell_limit, cell_, count_);
  const std::size_t cells = static_cast<std::size_t>(count_[0] * count_[1] * count_[2]);
  const auto cell_of = [&](const hypothesis& h) {
    return cell_at(clamped_index(wide(h.x), 0), clamped_index(wide(h.y), 1),
                   clamped_index(wide(h.z), 2));
  };
  entries_.resize(indexed);
  counting_sort(
      annotations.size(), cells, list_grain,
      [&](std::size_t j, auto&& emit) {
        if (finite_position(annotations[j])) emit(cell_of(annotations[j]));
      },
      [](std::size_t) {},
      [&](std::size_t j, std::uint32_t slot) {
        entries_[slot] = {static_cast<std::uint32_t>(j), annotations[j]};
      },
      start_);
  live_.resize(cells);
  for (std::size_t q = 0; q < cells; ++q) live_[q] = start_[q + 1] - start_[q];
}

long annotation_grid::clamped_index(double v, int a) const {
  const double i = std::floor((v - lo_[a]) / cell_[a]);
  return static_cast<long>(std::max(0.0, std::min(i, static_cast<double>(count_[a] - 1))));
}

bool annotation_grid::cells_around(const hypothesis& c, long first[3], long last[3]) const {
  // With finite tolerances nothing is within reach of a position that is not finite.
  if (entries_.empty() || !finite_position(c)) return false;
  const double v[3] = {wide(c.x), wide(c.y), wide(c.z)};
  for (int a = 0; a < 3; ++a) {
    // An annotation within reach lies in [v - reach, v + reach], and rounding to double and
    // the cell's floor are monotonic: it falls in the cells these bounds fall in.
    if (v[a] + reach_[a] < lo_[a] || v[a] - reach_[a] > hi_[a]) return false;
    first[a] = clamped_index(v[a] - reach_[a], a);
    last[a] = clamped_index(v[a] + reach_[a], a);
  }
  return true;
}

// Whether (d, j) comes before (best_d, best): nearer, or as near and first in the file.
bool before(double d, std::uint32_t j, double best_d, std::uint32_t best) {
  return d < best_d || (d == best_d && j < best);
}

void annotation_grid::search(const hypothesis& c, std::uint32_t nearest[kept], unsigned char& found,
                             bool& more) const {
  found = 0;
  more = false;
  long first[3], last[3];
  if (!cells_around(c, first, last)) return;
  double distance[kept];
  for (long kz = first[2]; kz <= last[2]; ++kz)
    for (long ky = first[1]; ky <= last[1]; ++ky)
      for (long kx = first[0]; kx <= last[0]; ++kx) {
        const std::size_t q = cell_at(kx, ky, kz);
        for (std::uint32_t r = start_[q]; r < start_[q + 1]; ++r) {
          const placed& e = entries_[r];
          if (!within_reach(c, e.a, tolerance_)) continue;
          const double d = match_distance(c, e.a);
          // Insertion into the short sorted list; what falls off its end is only counted.
          std::size_t k = found;
          if (found == kept) {
            more = true;
            if (!before(d, e.index, distance[kept - 1], nearest[kept - 1])) continue;
            k = kept - 1;
          } else {
            ++found;
          }
          for (; k > 0 && before(d, e.index, distance[k - 1], nearest[k - 1]); --k) {
            distance[k] = distance[k - 1];
            nearest[k] = nearest[k - 1];
          }
          distance[k] = d;
          nearest[k] = e.index;
        }
      }
}

std::int64_t annotation_grid::take(const hypothesis& c) {
  long first[3], last[3];
  if (!cells_around(c, first, last)) return no_annotation;
  std::int64_t best = no_annotation;
  double best_distance = 0;
  for (long kz = first[2]; kz <= last[2]; ++kz)
    for (long ky = first[1]; ky <= last[1]; ++ky)
      for (long kx = first[0]; kx <= last[0]; ++kx) {
        const std::size_t q = cell_at(kx, ky, kz);
        placed* const e = entries_.data() + start_[q];
        std::uint32_t live = 0;
        for (std::uint32_t r = 0; r < live_[q]; ++r) {
          if (taken_[e[r].index]) continue;
          e[live++] = e[r];
          if (!within_reach(c, e[r].a, tolerance_)) continue;
          const double d = match_distance(c, e[r].a);
          if (best == no_annotation ||
              before(d, e[r].index, best_distance, static_cast<std::uint32_t>(best))) {
            best = e[r].index;
            best_distance = d;
          }
        }
        live_[q] = live;
      }
  if (best != no_annotation) taken_[static_cast<std::size_t>(best)] = 1;
  return best;
}

// The greedy pass on the grid. The search, which does nearly all the work, runs on every core
// before any annotation is taken; then each survivor in turn takes the first of its kept
// nearest that is not yet taken, which is its nearest not taken, since every annotation it
// did not keep is farther. Only when all those are taken and it had more within reach is the
// grid asked again.
void match_on_grid(const std::vector<hypothesis>& survivors,
                   const std::vector<hypothesis>& annotations, const match_tolerance& tolerance,
                   std::vector<std::int64_t>& taken) {
  constexpr std::size_t kept = annotation_grid::kept;
  annotation_grid grid(annotations, tolerance);
  const std::size_t n = survivors.size();
  std::vector<std::uint32_t> nearest(kept * n);
  std::vector<unsigned char> found(n), more(n);
  parallel_for(n, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      bool beyond = false;
      grid.search(survivors[i], nearest.data() + kept * i, found[i], beyond);
      more[i] = beyond;
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t* const mine = nearest.data() + kept * i;
    std::size_t k = 0;
    while (k < found[i] && grid.taken(mine[k])) ++k;
    if (k < found[i]) {
      grid.take(mine[k]);
      taken[i] = mine[k];
    } else if (more[i]) {
      taken[i] = grid.take(survivors[i]);
    }
  }
}

// Every candidate against every annotation, for tolerances the grid cannot take (infinite).
void match_every_pair(const std::vector<hypothesis>& survivors,
                      const std::vector<hypothesis>& annotations, const match_tolerance& tolerance,
                      std::vector<std::int64_t>& taken) {
  std::vector<unsigned char> used(annotations.size(), 0);
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    std::int64_t best = no_annotation;
    double best_distance = 0;
    for (std::size_t j = 0; j < annotations.size(); ++j) {
      if (used[j] || !within_reach(survivors[i], annotations[j], tolerance)) continue;
      const double d = match_distance(survivors[i], annotations[j]);
      if (best == no_annotation || d < best_distance) {
        best = static_cast<std::int64_t>(j);
        best_distance = d;
      }
    }
    if (best != no_annotation) used[static_cast<std::size_t>(best)] = 1;
    taken[i] = best;
  }
}

double ratio(std::size_t a, std::size_t b) {
  return static_cast<double>(a) / static_cast<double>(b);
}

}  // namespace

// The rows at the end of each run of equal scores, and the average precision and best F1
// over them.
void fill_metrics(const std::vector<hypothesis>& survivors, verdict& v) {
  const std::size_t n = survivors.size(), total = v.annotations;
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  const auto run_ends = [&](std::size_t i) {
    return i + 1 == n || !(survivors[i + 1].score == survivors[i].score);
  };
  std::size_t rows = 0;
  for (std::size_t i = 0; i < n; ++i) rows += run_ends(i);
  v.rows.reserve(rows);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (v.annotation[i] != no_annotation) ++matched;
    if (!run_ends(i)) continue;
    metrics_row row;
    row.cand_thres = survivors[i].score;
    row.candidates = i + 1;
    row.matched = matched;
    row.unmatched = row.candidates - matched;
    row.missed = total - matched;
    row.precision = ratio(matched, row.candidates);
    row.recall = total ? ratio(matched, total) : undefined;
    const double p = row.precision, r = row.recall;
    row.f1 = !total ? undefined : p + r == 0 ? 0 : 2 * p * r / (p + r);
    v.rows.push_back(row);
  }
  v.best = v.rows.size();
  if (!total) {
    v.average_precision = undefined;
    return;
  }
  // Precision interpolated from the right: the largest at this recall or any higher one.
  std::vector<double> top(v.rows.size());
  double highest = 0;
  for (std::size_t k = v.rows.size(); k-- > 0;)
    top[k] = highest = std::max(highest, v.rows[k].precision);
  double ap = 0, previous_recall = 0;
  for (std::size_t k = 0; k < v.rows.size(); ++k) {
    ap += (v.rows[k].recall - previous_recall) * top[k];
    previous_recall = v.rows[k].recall;
    if (v.best == v.rows.size() || v.rows[k].f1 > v.rows[v.best].f1) v.best = k;
  }
  v.average_precision = ap;
}

match_tolerance default_match_tolerance(const std::array<int, 3>& tenths) {
  double suppression[4];
  suppression_tolerances(tenths, suppression);
  match_tolerance t;
  t.x = suppression[0];
  t.y = suppression[1];
  t.z = suppression[2];
  return t;
}

void match_survivors(const std::vector<hypothesis>& survivors,
                     const std::vector<hypothesis>& annotations, const match_tolerance& tolerance,
                     std::vector<std::int64_t>& taken) {
  taken.assign(survivors.size(), no_annotation);
  const double t[3] = {tolerance.x, tolerance.y, tolerance.z};
  // A tolerance below 0 or NaN: nothing passes within_tolerance on that axis.
  if (!(t[0] >= 0 && t[1] >= 0 && t[2] >= 0) || annotations.empty()) return;
  if (std::isinf(t[0]) || std::isinf(t[1]) || std::isinf(t[2])) {
    match_every_pair(survivors, annotations, tolerance, taken);
    return;
  }
  match_on_grid(survivors, annotations, tolerance, taken);
}

void evaluate(const std::vector<hypothesis>& survivors, const std::vector<hypothesis>& annotations,
              const match_tolerance& tolerance, verdict& result) {
  result = verdict{};
  result.annotations = annotations.size();
  match_survivors(survivors, annotations, tolerance, result.annotation);
  fill_metrics(survivors, result);
}

std::size_t candidates_at(const std::vector<hypothesis>& survivors, float cand_thres) {
  std::size_t k = 0;
  while (k < survivors.size() && survivors[k].score >= cand_thres) ++k;
  return k;
}

void missed_annotations(const verdict& v, std::size_t candidates,
                        std::vector<std::size_t>& missed) {
  std::vector<unsigned char> taken(v.annotations, 0);
  for (std::size_t i = 0; i < candidates; ++i)
    if (v.annotation[i] != no_annotation) taken[static_cast<std::size_t>(v.annotation[i])] = 1;
  missed.clear();
  for (std::size_t j = 0; j < v.annotations; ++j)
    if (!taken[j]) missed.push_back(j);
}

void place_verdict(const std::vector<hypothesis>& survivors,
                   const std::vector<hypothesis>& annotations, const verdict& v, float cand_thres,
                   CImg<float>& human_vertices, CImgList<unsigned int>& human_primitives,
                   CImg<float>& working_copy, CImg<float>& vertices,
                   CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  const std::size_t k = candidates_at(survivors, cand_thres);
  std::vector<std::size_t> missed;
  missed_annotations(v, k, missed);
  std::vector<hypothesis> figures(survivors.begin(),
                                  survivors.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<unsigned char> rgb;
  rgb.reserve(3 * (k + missed.size()));
  for (std::size_t i = 0; i < k; ++i) {
    const unsigned char* c = v.annotation[i] != no_annotation ? matched_colour : unmatched_colour;
    rgb.insert(rgb.end(), c, c + 3);
  }
  for (const std::size_t j : missed) {
    figures.push_back(annotations[j]);
    rgb.insert(rgb.end(), missed_colour, missed_colour + 3);
  }
  place_figures(figures, rgb, "view 4", human_vertices, human_primitives, working_copy, vertices,
                primitives, colors);
}
