/*
 * Builds synthetic inputs for benchmarks: a noisy room scan, a closed-sided ellipsoid standing in
 * for a person, and lists of scored poses, one of which can be written out as text. The two meshes
 * are first sized from the requested vertex count, then filled through one flat vertex numbering
 * that the triangles reuse. Pose lists come from floor grids in the same millimetre frame as the
 * room. Random values come from locally seeded generators, so calls share no state and may run in
 * any order.
 */
#include "workload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

using cimg_library::CImg;
using cimg_library::CImgList;

namespace workload {

namespace {

constexpr float room_x = 12000, room_y = 3000, room_z = 9000;

// An axis-aligned rectangle to be covered with vertices: origin plus two edge vectors.
struct patch {
  // The edges must be perpendicular, since area() multiplies their lengths.
  float o[3], u[3], v[3];
  double area() const {
    const double ul = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
    const double vl = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    return ul * vl;
  }
};

// The box stands on the floor at y = 0, so it gets no bottom: five patches per box.
void add_box(std::vector<patch>& patches, float x0, float z0, float sx, float sz, float h) {
  const float x1 = x0 + sx, z1 = z0 + sz;
  patches.push_back({{x0, h, z0}, {sx, 0, 0}, {0, 0, sz}});  // top
  patches.push_back({{x0, 0, z0}, {sx, 0, 0}, {0, h, 0}});   // sides
  patches.push_back({{x0, 0, z1}, {sx, 0, 0}, {0, h, 0}});
  patches.push_back({{x0, 0, z0}, {0, 0, sz}, {0, h, 0}});
  patches.push_back({{x1, 0, z0}, {0, 0, sz}, {0, h, 0}});
}

}  // namespace

mesh room(std::size_t n) {
  std::vector<patch> patches = {
      {{0, 0, 0}, {room_x, 0, 0}, {0, 0, room_z}},       // floor
      {{0, room_y, 0}, {room_x, 0, 0}, {0, 0, room_z}},  // ceiling
      {{0, 0, 0}, {room_x, 0, 0}, {0, room_y, 0}},       // walls
      {{0, 0, room_z}, {room_x, 0, 0}, {0, room_y, 0}}, {{0, 0, 0}, {0, 0, room_z}, {0, room_y, 0}},
      {{room_x, 0, 0}, {0, 0, room_z}, {0, room_y, 0}},
  };
  std::mt19937 rng(1234);
  // A corner is at most 2300 short of the far wall and a side at most 2000, so boxes stay 300
  // clear of the walls. They may overlap each other.
  std::uniform_real_distribution<float> ux(300, room_x - 2300), uz(300, room_z - 2300),
      size(400, 2000), height(400, 1200);
  for (int k = 0; k < 24; ++k)
    add_box(patches, ux(rng), uz(rng), size(rng), size(rng), height(rng));

  double area = 0;
  for (const patch& p : patches) area += p.area();
  std::vector<std::array<std::size_t, 2>> grid;
  std::size_t total = 0, faces = 0;
  for (const patch& p : patches) {
    // The share cancels out of the step, which becomes sqrt(area / n) for every patch, so vertex
    // density is even across the scene.
    const double share = double(n) * p.area() / area;
    const double ul =
        std::sqrt(double(p.u[0]) * p.u[0] + double(p.u[1]) * p.u[1] + double(p.u[2]) * p.u[2]);
    const double vl =
        std::sqrt(double(p.v[0]) * p.v[0] + double(p.v[1]) * p.v[1] + double(p.v[2]) * p.v[2]);
    const double step = std::sqrt(ul * vl / share);
    // A side of k intervals needs k + 1 points: 12000 at step 100 gives 121. The minimum of 2
    // keeps the divisions by a - 1 and b - 1 below valid, so even a tiny n yields 126 patches of 4
    // vertices, 504 in all.
    const std::size_t a = std::max<std::size_t>(2, std::size_t(std::lround(ul / step)) + 1);
    const std::size_t b = std::max<std::size_t>(2, std::size_t(std::lround(vl / step)) + 1);
    grid.push_back({a, b});
    total += a * b;
    faces += 2 * (a - 1) * (b - 1);
  }

  mesh m;
  m.vertices.assign(static_cast<unsigned int>(total), 3);
  m.primitives.assign(static_cast<unsigned int>(faces));
  m.colors.assign(static_cast<unsigned int>(faces));
  // Continues the generator that placed the boxes, so changing the number of draws above also
  // changes the noise.
  std::normal_distribution<float> noise(0, 1);
  std::size_t base = 0, f = 0;
  for (std::size_t k = 0; k < patches.size(); ++k) {
    const patch& p = patches[k];
    const std::size_t a = grid[k][0], b = grid[k][1];
    for (std::size_t j = 0; j < b; ++j)
      for (std::size_t i = 0; i < a; ++i) {
        const float s = float(i) / float(a - 1), t = float(j) / float(b - 1);
        // Vertices run along u first. The triangles below depend on this order and on base
        // counting the vertices of earlier patches.
        const int c = static_cast<int>(base + j * a + i);
        for (int axis = 0; axis < 3; ++axis)
          m.vertices(c, axis) = p.o[axis] + s * p.u[axis] + t * p.v[axis] + noise(rng);
      }
    for (std::size_t j = 0; j + 1 < b; ++j)
      for (std::size_t i = 0; i + 1 < a; ++i) {
        const auto at = [&](std::size_t ii, std::size_t jj) {
          return static_cast<unsigned int>(base + jj * a + ii);
        };
        // Each cell is split along one diagonal: with a = 3 and base = 0, the first cell gives 0 1
        // 4 and 0 4 3.
        m.primitives[static_cast<unsigned int>(f++)] =
            CImg<unsigned int>::vector(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        m.primitives[static_cast<unsigned int>(f++)] =
            CImg<unsigned int>::vector(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
    base += a * b;
  }
  for (unsigned int i = 0; i < m.colors.size(); ++i) m.colors[i].assign(3, 1, 1, 1, 160);
  return m;
}

mesh human(std::size_t n) {
  // About twice as many points around as rings: n = 2000 gives 31 rings of 64, 1984 vertices.
  // Below 9, n still gives 3 × 3.
  const std::size_t rings = std::max<std::size_t>(3, std::size_t(std::sqrt(double(n) / 2)));
  const std::size_t around = std::max<std::size_t>(3, n / rings);
  mesh m;
  m.vertices.assign(static_cast<unsigned int>(rings * around), 3);
  for (std::size_t r = 0; r < rings; ++r) {
    // The half-ring offset keeps every ring off the poles, where its points would coincide; the
    // small end holes stay open.
    const double phi = 3.141592653589793 * (double(r) + 0.5) / double(rings);
    for (std::size_t k = 0; k < around; ++k) {
      const double theta = 2 * 3.141592653589793 * double(k) / double(around);
      const int c = static_cast<int>(r * around + k);
      m.vertices(c, 0) = float(250 * std::sin(phi) * std::cos(theta));
      m.vertices(c, 1) = float(855 * std::cos(phi));
      m.vertices(c, 2) = float(150 * std::sin(phi) * std::sin(theta));
    }
  }
  for (std::size_t r = 0; r + 1 < rings; ++r)
    for (std::size_t k = 0; k < around; ++k) {
      const auto at = [&](std::size_t rr, std::size_t kk) {
        // The modulo joins the last column to the first, so no seam vertices are duplicated.
        return static_cast<unsigned int>(rr * around + kk % around);
      };
      m.primitives.insert(CImg<unsigned int>::vector(at(r, k), at(r + 1, k), at(r + 1, k + 1)));
      m.primitives.insert(CImg<unsigned int>::vector(at(r, k), at(r + 1, k + 1), at(r, k + 1)));
    }
  m.colors.assign(m.primitives.size(), 3, 1, 1, 1, 200);
  return m;
}

std::vector<hypothesis> detections(std::size_t n) {
  // Rounded up to whole positions of 8 headings, so the grid never holds fewer than n entries. For
  // n = 2000: 250 positions, step about 632, a 19 × 14 grid and 2128 entries.
  const std::size_t positions = std::max<std::size_t>(1, (n + 7) / 8);
  const double margin = 200, wx = room_x - 2 * margin, wz = room_z - 2 * margin;
  const double step = std::sqrt(wx * wz / double(positions));
  const std::size_t nx = std::max<std::size_t>(1, std::size_t(wx / step) + 1);
  const std::size_t nz = std::max<std::size_t>(1, (positions + nx - 1) / nx);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> noise(-0.15f, 0.15f);
  std::vector<hypothesis> list;
  list.reserve(nx * nz * 8);
  for (std::size_t iz = 0; iz < nz; ++iz)
    for (std::size_t ix = 0; ix < nx; ++ix)
      for (int k = 0; k < 8; ++k) {
        hypothesis h;
        h.x = float(margin + double(ix) * step);
        // Half the 1710 height of the ellipsoid, which puts its lowest point at floor level.
        h.y = 855;
        h.z = float(margin + double(iz) * step);
        h.angle = float(k) * 0.785398163f;
        // The field spans 0.2 to 0.8 and ignores the heading, so the 8 entries at a position
        // differ only by noise.
        const float field = 0.5f + 0.3f * std::sin(h.x / 1500) * std::cos(h.z / 1100);
        h.score = std::min(1.0f, std::max(0.0f, field + noise(rng)));
        list.push_back(h);
      }
  // Trimming before the sort drops the end of the last grid row, not the lowest scores.
  list.resize(n);
  sort_hypotheses(list);
  return list;
}

std::string response_text(const std::vector<hypothesis>& list) {
  std::string text = std::to_string(list.size()) + "\n";
  char line[128];
  for (const hypothesis& h : list) {
    // Rounds positions to 0.1 mm, so reading the text back need not give identical floats.
    std::snprintf(line, sizeof line, "%.1f %.1f %.1f %.6f %.6f\n", double(h.x), double(h.y),
                  double(h.z), double(h.angle), double(h.score));
    text += line;
  }
  return text;
}

std::vector<hypothesis> separated(std::size_t n) {
  std::vector<hypothesis> list;
  // The smallest square grid that holds n: for n = 10 the side is 4, and entry 9 lands at x =
  // 1000, z = 2000. With n = 0 the side is 0, but the loop that divides by it never runs.
  const std::size_t side = std::size_t(std::ceil(std::sqrt(double(n))));
  for (std::size_t i = 0; i < n; ++i) {
    hypothesis h;
    h.x = float(i % side) * 1000;
    h.y = 855;
    h.z = float(i / side) * 1000;
    h.angle = float(i % 8) * 0.785398163f;
    // Already in descending order, so no sort is needed: n = 4 gives 1, 0.75, 0.5, 0.25.
    h.score = 1 - float(i) / float(n);
    list.push_back(h);
  }
  return list;
}

}  // namespace workload
