#pragma once
// Spatial indexes over a hypothesis list: uniform grids filled by the parallel counting sort,
// each answering one query shape. They only rule out what cannot pass a test; every hit is
// decided by the same float test as the straightforward form (within_radius,
// within_tolerance), so an index never changes a result.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "hypotheses.h"
#include "parallel.h"

//! The heat map's test: whether the point v lies closer than the radius to the point h, by
//! the float sum (dx·dx + dy·dy) + dz·dz < radius_squared. Coordinates in scene units.
inline bool within_radius(float vx, float vy, float vz, float hx, float hy, float hz,
                          float radius_squared) {
  const float dx = vx - hx, dy = vy - hy, dz = vz - hz;
  return (dx * dx + dy * dy) + dz * dz < radius_squared;
}

//! The suppression's test on one axis: the float difference's magnitude, widened to double,
//! at most the tolerance (scene units, or radians for the heading).
inline bool within_tolerance(float e, float h, double tolerance) {
  return static_cast<double>(std::fabs(e - h)) <= tolerance;
}

//! Whether entry e lies within the suppression tolerances of h on x, y, z and heading.
//! \param tolerance  4 values: x, y, z in scene units, then the heading in radians.
inline bool within_tolerance(const hypothesis& e, const hypothesis& h, const double tolerance[4]) {
  return within_tolerance(e.x, h.x, tolerance[0]) && within_tolerance(e.y, h.y, tolerance[1]) &&
         within_tolerance(e.z, h.z, tolerance[2]) &&
         within_tolerance(e.angle, h.angle, tolerance[3]);
}

//! The longest list either index takes: entries are numbered and counted in 32-bit slots, and
//! UINT32_MAX stays free (heat_index's "no hint yet"). A longer list takes the straightforward
//! form instead.
constexpr std::size_t index_max_entries = std::numeric_limits<std::uint32_t>::max() - 1;

//! The pieces a pass over n entries is cut into: one per list_grain entries, at most
//! worker_count(), so that a list is split from 131072 entries on.
constexpr std::size_t list_grain = 65536;
inline std::size_t list_pieces(std::size_t n) { return pieces_for(n, list_grain); }

//! What one pass over the kept entries of a list finds: how many, their bounds on the first
//! axes of x, y, z, heading, and whether their scores never rise.
struct list_bounds {
  std::size_t count = 0;
  float lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  float first = 0, last = 0;  //!< scores of the first and last kept entry
  bool descending = true;
};

//! The bounds on x, y, z of the entries keep accepts, found on every core.
list_bounds position_bounds(const std::vector<hypothesis>& list, bool (*keep)(const hypothesis&));

//! A uniform grid's cells over `axes` axes: each cell edge starts at cell[a] (above 0) and the
//! edge of the axis with the most cells is doubled until the cells number at most cell_limit.
//! \param lo, hi  the bounds of what is indexed, per axis.
//! \param cell  updated: the cell edges.  \param count  receives the cells per axis.
void fit_grid(int axes, const double lo[], const double hi[], double cell_limit, double cell[],
              long count[]);

//! The cells of the grid heat_index(list, min_thres, radius_squared) makes; 0 when it holds
//! no hypothesis. For the memory the index will take, told before it is made.
std::size_t heat_index_cells(const std::vector<hypothesis>& list, float min_thres,
                             float radius_squared);

//! The hypotheses that can raise a heat-map weight (score at least min_thres and above 0,
//! finite position) in a uniform grid over x, y, z, each cell's entries by descending score.
//! Answers: the largest score closer than the radius to a point.
class heat_index {
 public:
  //! \param list  any order (a list sorted by descending score is indexed faster).
  //! \param radius_squared  the heat map's radius squared, in squared scene units, above 0.
  //! \pre list.size() <= index_max_entries.
  //! \throw std::bad_alloc
  heat_index(const std::vector<hypothesis>& list, float min_thres, float radius_squared);

  //! Whether no hypothesis was indexed.
  bool empty() const { return points_.empty(); }

  //! The largest indexed score s with within_radius(v, its position), or 0 when none.
  //! \param hint  an entry that was the answer for a nearby point, tried first; receives this
  //!   point's answer. Any value (e.g. UINT32_MAX) the first time.
  float weight(float vx, float vy, float vz, std::uint32_t& hint) const;

 private:
  struct scored_point {
    float x, y, z, score;
  };
  struct box {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    float top = 0;
  };
  bool point_within_radius(std::uint32_t k, float vx, float vy, float vz) const;
  bool box_within_radius(const float lo[3], const float hi[3], const float v[3]) const;
  double slab_gap(float v, int i, int a) const;
  std::size_t cell_of(const hypothesis& h) const;
  int index(float value, int a) const;
  int clamped_index(double value, int a) const;

  float radius_squared_;
  double search_radius_;  // the radius with a margin for float rounding, in scene units
  float box_bound_;       // radius_squared_ with the same margin
  std::vector<scored_point> points_;
  std::vector<std::uint32_t> start_;
  std::vector<box> boxes_;
  float lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  double cell_ = 0;  // cell edge, scene units
  int count_[3] = {1, 1, 1};
};

//! The finite entries of a list (x, y, z and heading finite) in a uniform grid over x, y, z
//! and heading, cells about one tolerance wide. Answers: mark the later entries within the
//! suppression tolerances of a candidate.
class suppression_index {
 public:
  //! \param tolerance  4 values, each at least 0: x, y, z in scene units, heading in radians.
  //! \pre list.size() <= index_max_entries; list stays unchanged while the index is used.
  //! \throw std::bad_alloc
  suppression_index(const std::vector<hypothesis>& list, const double tolerance[4]);

  //! Sets suppressed[j] for every entry j > i not yet suppressed with
  //! within_tolerance(list[j], h, tolerance), and drops those and the entries at or before i
  //! from the cells it looks at (no later candidate, which comes after i, can suppress them).
  //! \param h  list[i].  \param suppressed  one flag per list entry.
  //! \pre candidates are passed in increasing i.
  void suppress(std::size_t i, const hypothesis& h, std::vector<unsigned char>& suppressed);

 private:
  // An entry as the suppression reads it: its place in the list and the fields compared.
  struct placed {
    std::uint32_t index;
    float v[4];  // x, y, z, heading
  };
  // How many entries of a cell are still live, and the bounds of all it ever held.
  struct cell {
    std::uint32_t live = 0;
    float lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  };
  bool cell_within_tolerance(const cell& g, const float h[4]) const;
  long clamped_index(double v, int a) const;
  std::size_t cell_at(const long i[4]) const;

  double tolerance_[4];
  double lo_[4] = {0, 0, 0, 0}, hi_[4] = {0, 0, 0, 0};  // bounds of the indexed entries
  double cell_[4] = {1, 1, 1, 1};                       // cell edges per axis
  long count_[4] = {1, 1, 1, 1};
  std::vector<std::uint32_t> start_;
  std::vector<cell> cells_;
  std::vector<placed> entries_;
};
