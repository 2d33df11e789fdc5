#include "visualisation.h"

#include <climits>
#include <cmath>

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

void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                    CImgList<unsigned char>& colors) {
  const unsigned int n = n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
  CImg<float> weights(n, 1, 1, 1, 0);
  if (n && vertices.width() >= n_vertices) {
    for (auto h = list.rbegin(); h != list.rend(); ++h)
      if (h->score >= min_thres) weight_vertices(h->x, h->y, h->z, h->score, vertices, weights);
  }

  const unsigned int count = primitives.size() < colors.size() ? primitives.size() : colors.size();
  for (unsigned int i = 0; i < count; ++i) {
    const CImg<unsigned int>& p = primitives[i];
    const unsigned int k_end = p.size() < 3 ? static_cast<unsigned int>(p.size()) : 3;
    float m = 0;
    bool first = true;
    for (unsigned int k = 0; k < k_end; ++k) {
      const unsigned int index = p[k];
      if (index >= n) continue;
      if (first || weights[index] > m) m = weights[index];
      first = false;
    }
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, m, min_thres, max_thres);
    colors[i].assign(color.data(), 3, 1, 1, 1);
  }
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
