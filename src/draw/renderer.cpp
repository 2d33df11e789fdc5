#include "draw/renderer.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;
namespace cimg = cimg_library::cimg;

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t huge_page_from = std::size_t{8} << 20;

//! A large array left uninitialised: its pages are first touched by the threads that fill it,
//! in parallel, instead of being zeroed on one thread.
template <typename T>
class buffer {
  static_assert(std::is_trivially_copyable<T>::value, "raw storage");

 public:
  buffer() = default;
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { reset(); }
  //! Room for n elements, uninitialised; the old contents are dropped.
  void resize(std::size_t n) {
    reset();
    if (!n) return;
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= huge_page_from) {
      // A frame's arrays are written once each: on 4 KiB pages their faults took a fifth of
      // the frame on a 2M-primitive scene; 2 MiB pages, where the kernel grants them, take
      // a 512th as many.
      const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
      p = std::aligned_alloc(huge_page, rounded);
      if (p) madvise(p, rounded, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    size_ = n;
  }
  void reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }
  void swap(buffer& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

constexpr std::size_t vertex_grain = 16384;
constexpr std::size_t primitive_grain = 8192;

//! What every stage reads: the inputs and what the earlier stages made of them.
struct scene {
  scene(const CImg<float>& vertices_, const CImgList<unsigned int>& primitives_,
        const CImgList<unsigned char>& colors_, float X_, float Y_, float Z_,
        unsigned int render_type_, bool double_sided_, float absfocale_,
        const CImg<unsigned char>& image)
      : vertices(vertices_),
        primitives(primitives_),
        colors(colors_),
        X(X_),
        Y(Y_),
        Z(Z_),
        render_type(render_type_),
        double_sided(double_sided_),
        absfocale(absfocale_),
        width(image.width()),
        height(image.height()),
        spectrum(image.spectrum()) {}
  const CImg<float>& vertices;
  const CImgList<unsigned int>& primitives;
  const CImgList<unsigned char>& colors;
  float X, Y, Z;
  unsigned int render_type;
  bool double_sided;
  float absfocale, focale_z = 0;  // |focale|, and the depth offset the drawing routines add
  int width, height, spectrum;
  // What the stages make of them.
  buffer<float> px, py;           // the projections, per vertex
  buffer<unsigned int> visibles;  // the visible primitives in primitive order
  buffer<unsigned int> rank;      // for each of those, its place in the drawing order
  float lightx = 0, lighty = 0, lightz = 0, nspec = 0, nsl1 = 0, nsl2 = 0, nsl3 = 0;
  bool far = false;        // a visible primitive's corner lies too far out for the band shift
  CImg<float> lightprops;  // per vertex (modes 4 and 5)
  std::shared_ptr<const CImg<float>> light_texture;  // mode 5
};

// ---------------------------------------------------------------------------------------------
// Bins: for each bin, the items (in their order) that fall into it; an item may fall into
// several. Counted, then filled, chunk by chunk in parallel, so the order within a bin is the
// order of the items whatever the thread count.

struct bins {
  std::vector<std::size_t> start;  // nbins + 1 offsets into items
  buffer<std::uint32_t> items;
};

//! each_bin(i, emit) calls emit(b) once for every bin b of item i.
template <typename EachBin>
void bin_items(std::size_t n, std::size_t nbins, EachBin&& each_bin, bins& out) {
  assert(n < (std::size_t{1} << 32) && "item indices are 32-bit");
  const std::size_t chunks = std::max<std::size_t>(1, std::min(worker_count(), n / 4096));
  std::vector<std::size_t> counts(chunks * nbins, 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t* const count = counts.data() + c * nbins;
      for (std::size_t i = n * c / chunks, e = n * (c + 1) / chunks; i < e; ++i)
        each_bin(i, [&](std::size_t b) { ++count[b]; });
    }
  });
  out.start.assign(nbins + 1, 0);
  std::size_t total = 0;
  for (std::size_t b = 0; b < nbins; ++b) {
    out.start[b] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t k = counts[c * nbins + b];
      counts[c * nbins + b] = total;
      total += k;
    }
  }
  out.start[nbins] = total;
  out.items.resize(total);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t* const next = counts.data() + c * nbins;
      for (std::size_t i = n * c / chunks, e = n * (c + 1) / chunks; i < e; ++i)
        each_bin(i, [&](std::size_t b) { out.items[next[b]++] = static_cast<std::uint32_t>(i); });
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Step 1, per vertex: the projection.

void project(scene& s) {
  const std::size_t n = static_cast<std::size_t>(s.vertices.width());
  s.px.resize(n);
  s.py.resize(n);
  const float *const vx = s.vertices.data(0, 0), *const vy = s.vertices.data(0, 1),
                     *const vz = s.vertices.data(0, 2);
  const float X = s.X, Y = s.Y, Z = s.Z, absfocale = s.absfocale;
  if (absfocale != 0.f) {
    parallel_for(n, vertex_grain, [&](std::size_t b, std::size_t e) {
      for (std::size_t l = b; l < e; ++l) {
        const float x = vx[l], y = vy[l], z = vz[l];
        const float projectedz = z + Z + absfocale;
        s.py[l] = Y + absfocale * y / projectedz;
        s.px[l] = X + absfocale * x / projectedz;
      }
    });
    s.focale_z = absfocale;
  } else {
    const std::size_t pieces = std::max<std::size_t>(1, std::min(worker_count(), n / vertex_grain));
    std::vector<float> zmins(pieces, cimg::type<float>::max());
    parallel_for(pieces, 1, [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p < p1; ++p) {
        float zmin = cimg::type<float>::max();
        for (std::size_t l = n * p / pieces, e = n * (p + 1) / pieces; l < e; ++l) {
          if (vz[l] < zmin) zmin = vz[l];
          s.py[l] = Y + vy[l];
          s.px[l] = X + vx[l];
        }
        zmins[p] = zmin;
      }
    });
    float parallzmin = cimg::type<float>::max();
    for (const float z : zmins)
      if (z < parallzmin) parallzmin = z;
    s.focale_z = 1e5f - parallzmin;
  }
}

// ---------------------------------------------------------------------------------------------
// Step 2: which primitives are drawn and in what order, as CImg culls and sorts them.

//! CImg's _quicksort, one partition step: the median-of-three swaps, then the partition;
//! the subranges left to sort go to children.
int quicksort_step(float* v, unsigned int* p, long indm, long indM, bool increasing,
                   std::array<std::pair<long, long>, 2>& children) {
  if (indm >= indM) return 0;
  const long mid = (indm + indM) / 2;
  auto swap_at = [&](long a, long b) {
    std::swap(v[a], v[b]);
    std::swap(p[a], p[b]);
  };
  if (increasing) {
    if (v[indm] > v[mid]) swap_at(indm, mid);
    if (v[mid] > v[indM]) swap_at(indM, mid);
    if (v[indm] > v[mid]) swap_at(indm, mid);
  } else {
    if (v[indm] < v[mid]) swap_at(indm, mid);
    if (v[mid] < v[indM]) swap_at(indM, mid);
    if (v[indm] < v[mid]) swap_at(indm, mid);
  }
  if (indM - indm < 3) return 0;
  const float pivot = v[mid];
  long i = indm, j = indM;
  if (increasing) {
    do {
      while (v[i] < pivot) ++i;
      while (v[j] > pivot) --j;
      if (i <= j) swap_at(i++, j--);
    } while (i <= j);
  } else {
    do {
      while (v[i] > pivot) ++i;
      while (v[j] < pivot) --j;
      if (i <= j) swap_at(i++, j--);
    } while (i <= j);
  }
  int k = 0;
  if (indm < j) children[static_cast<std::size_t>(k++)] = {indm, j};
  if (i < indM) children[static_cast<std::size_t>(k++)] = {i, indM};
  return k;
}

void quicksort_range(float* v, unsigned int* p, long indm, long indM, bool increasing) {
  std::array<std::pair<long, long>, 2> children;
  const int k = quicksort_step(v, p, indm, indM, increasing, children);
  for (int c = 0; c < k; ++c) {
    const auto child = children[static_cast<std::size_t>(c)];
    quicksort_range(v, p, child.first, child.second, increasing);
  }
}

//! The same swaps as CImg's sort(permutations, increasing) on [0, n), p holding 0 to n - 1 on
//! entry: the two subranges of a partition never overlap, so they are sorted on different
//! threads with the same result.
void sort_like_cimg(float* v, unsigned int* p, std::size_t n, bool increasing) {
  if (!n) return;
  constexpr long cutoff = 32768;  // below this a range is sorted where it is
  if (n < 65536 || worker_count() < 2) {
    quicksort_range(v, p, 0, static_cast<long>(n) - 1, increasing);
    return;
  }
  // One pool of ranges for all threads: a thread partitions a large range, leaves one part to
  // the others and goes on with the other part.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::pair<long, long>> pending;
  {
    std::array<std::pair<long, long>, 2> children;
    const int k = quicksort_step(v, p, 0, static_cast<long>(n) - 1, increasing, children);
    for (int c = 0; c < k; ++c) pending.push_back(children[static_cast<std::size_t>(c)]);
  }
  std::size_t busy = 0;
  parallel_for(worker_count(), 1, [&](std::size_t, std::size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty()) return;
      std::pair<long, long> range = pending.back();
      pending.pop_back();
      ++busy;
      lock.unlock();
      bool left = true;
      while (left && range.second - range.first >= cutoff) {
        std::array<std::pair<long, long>, 2> children;
        const int k = quicksort_step(v, p, range.first, range.second, increasing, children);
        if (k == 2) {
          {
            const std::lock_guard<std::mutex> guard(mutex);
            pending.push_back(children[1]);
          }
          wake.notify_one();
        }
        left = k > 0;
        range = children[0];
      }
      if (left) quicksort_range(v, p, range.first, range.second, increasing);
      lock.lock();
      if (--busy == 0 && pending.empty()) wake.notify_all();
    }
  });
}

void order_primitives(scene& s, bool with_zbuffer) {
  const std::size_t np = s.primitives.size();
  const float zmin = s.absfocale != 0.f ? 1.5f - s.absfocale : cimg::type<float>::min();
  const float fw = static_cast<float>(s.width), fh = static_cast<float>(s.height);
  const float* const vz = s.vertices.data(0, 2);
  const float Z = s.Z;
  const bool double_sided = s.double_sided;
  buffer<float> zrange;
  buffer<unsigned char> visible;
  zrange.resize(np);
  visible.resize(np);
  std::atomic<bool> far{false};
  // In chunks, each counting what it keeps, for the compaction below.
  const std::size_t chunks =
      std::max<std::size_t>(1, std::min(worker_count(), np / primitive_grain));
  // CImg's bounding box of the projected corners, compared in its order, against the image.
  auto on_image = [&](const unsigned int* ind, unsigned int n) {
    float xm, xM, ym, yM;
    const float x0 = s.px[ind[0]], x1 = s.px[ind[1]], y0 = s.py[ind[0]], y1 = s.py[ind[1]];
    if (x0 < x1) {
      xm = x0;
      xM = x1;
    } else {
      xm = x1;
      xM = x0;
    }
    for (unsigned int q = 2; q < n; ++q) {
      const float x = s.px[ind[q]];
      if (x < xm) xm = x;
      if (x > xM) xM = x;
    }
    if (y0 < y1) {
      ym = y0;
      yM = y1;
    } else {
      ym = y1;
      yM = y0;
    }
    for (unsigned int q = 2; q < n; ++q) {
      const float y = s.py[ind[q]];
      if (y < ym) ym = y;
      if (y > yM) yM = y;
    }
    return xM >= 0 && xm < fw && yM >= 0 && ym < fh;
  };
  // Front faces, by the winding of the first three corners, unless double-sided.
  auto faces_camera = [&](const unsigned int* ind) {
    if (double_sided) return true;
    const float x0 = s.px[ind[0]], y0 = s.py[ind[0]], x1 = s.px[ind[1]], y1 = s.py[ind[1]],
                x2 = s.px[ind[2]], y2 = s.py[ind[2]];
    return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0) < 0;
  };
  std::vector<std::size_t> offsets(chunks + 1, 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t kept = 0;
      for (std::size_t l = np * c / chunks, e = np * (c + 1) / chunks; l < e; ++l) {
        const CImg<unsigned int>& primitive = s.primitives[static_cast<unsigned int>(l)];
        const unsigned int* const ind = primitive.data();
        visible[l] = 0;
        switch (primitive.size()) {
          case 1: {
            const float z0 = Z + vz[ind[0]];
            if (z0 > zmin) {
              visible[l] = 1;
              zrange[l] = z0;
            }
          } break;
          case 2: {
            const unsigned int i0 = ind[0], i1 = ind[1];
            const float z0 = Z + vz[i0], z1 = Z + vz[i1];
            if (on_image(ind, 2) && z0 > zmin && z1 > zmin) {
              visible[l] = 1;
              zrange[l] = (z0 + z1) / 2;
            }
          } break;
          case 3: {
            const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2];
            const float z0 = Z + vz[i0], z1 = Z + vz[i1], z2 = Z + vz[i2];
            if (on_image(ind, 3) && z0 > zmin && z1 > zmin && z2 > zmin && faces_camera(ind)) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2) / 3;
            }
          } break;
          default: {  // 4, as render_object3d checked
            const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2], i3 = ind[3];
            const float z0 = Z + vz[i0], z1 = Z + vz[i1], z2 = Z + vz[i2], z3 = Z + vz[i3];
            if (on_image(ind, 4) && z0 > zmin && z1 > zmin && z2 > zmin && z3 > zmin &&
                faces_camera(ind)) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2 + z3) / 4;
            }
          }
        }
        // Rounded rows are moved by a band's first row: stay far from int overflow.
        if (visible[l]) {
          ++kept;
          for (const unsigned int i : primitive)
            if (!(s.py[i] > -1e9f && s.py[i] < 1e9f)) far = true;
        }
      }
      offsets[c + 1] = kept;
    }
  });
  s.far = far;

  // Compaction in primitive order: each chunk writes from its offset.
  for (std::size_t c = 0; c < chunks; ++c) offsets[c + 1] += offsets[c];
  const std::size_t nb_visibles = offsets[chunks];
  buffer<unsigned int> visibles, permutations;
  buffer<float> zr;
  visibles.resize(nb_visibles);
  permutations.resize(nb_visibles);
  zr.resize(nb_visibles);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t k = offsets[c];
      for (std::size_t l = np * c / chunks, e = np * (c + 1) / chunks; l < e; ++l)
        if (visible[l]) {
          visibles[k] = static_cast<unsigned int>(l);
          permutations[k] = static_cast<unsigned int>(k);
          zr[k++] = zrange[l];
        }
    }
  });
  zrange.reset();
  visible.reset();

  sort_like_cimg(zr.data(), permutations.data(), nb_visibles, with_zbuffer);
  s.rank.resize(nb_visibles);
  parallel_for(nb_visibles, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) s.rank[permutations[l]] = static_cast<unsigned int>(l);
  });
  s.visibles.swap(visibles);
}

// ---------------------------------------------------------------------------------------------
// Step 1 continued, per vertex and per primitive: normals and light.

//! CImg keeps one light texture for mode 5 in a static variable, rebuilt only when the light,
//! the shininess or the image's channel count grow out of it (not when X, Y or Z change); this
//! keeps the same cache under a lock of its own, so that the frames match call for call.
std::shared_ptr<const CImg<float>> phong_light_texture(float lightx, float lighty, float lightz,
                                                       float X, float Y, float Z, float nspec,
                                                       float nsl1, float nsl2, float nsl3,
                                                       float specular_shininess, int spectrum) {
  static std::mutex mutex;
  static std::shared_ptr<const CImg<float>> texture;
  static float olightx = 0, olighty = 0, olightz = 0, ospecular_shininess = 0;
  const std::lock_guard<std::mutex> lock(mutex);
  if (!texture || lightx != olightx || lighty != olighty || lightz != olightz ||
      specular_shininess != ospecular_shininess || texture->spectrum() < spectrum) {
    auto made = std::make_shared<CImg<float>>(512, 512);
    CImg<float>& t = *made;
    // (size - 1) / 2 in integers, as CImg computes the light's centre.
    const int half_width = (t.width() - 1) / 2, half_height = (t.height() - 1) / 2;
    const float dlx = lightx - X, dly = lighty - Y, dlz = lightz - Z,
                nl = cimg::hypot(dlx, dly, dlz),
                nlx = static_cast<float>(half_width) * (1 + dlx / nl),
                nly = static_cast<float>(half_height) * (1 + dly / nl), white[] = {1};
    t.draw_gaussian(nlx, nly, static_cast<float>(t.width()) / 3.f, white);
    cimg_forXY(t, x, y) {
      const float factor = t(x, y);
      if (factor > nspec) t(x, y) = std::min(2.f, nsl1 * factor * factor + nsl2 * factor + nsl3);
    }
    t.resize(-100, -100, 1, spectrum);
    texture = made;
    olightx = lightx;
    olighty = lighty;
    olightz = lightz;
    ospecular_shininess = specular_shininess;
  }
  return texture;
}

//! CImg's specular terms: the brightness factor f becomes nsl1·f² + nsl2·f + nsl3 above nspec.
void specular_terms(float specular_lightness, float specular_shininess, float& nspec, float& nsl1,
                    float& nsl2, float& nsl3) {
  nspec =
      1 - (specular_lightness < 0.f ? 0.f : (specular_lightness > 1.f ? 1.f : specular_lightness));
  const float nspec2 = 1 + (specular_shininess < 0.f ? 0.f : specular_shininess);
  nsl1 = (nspec2 - 1) / cimg::sqr(nspec - 1);
  nsl2 = 1 - 2 * nsl1 * nspec;
  nsl3 = nspec2 - nsl1 - nsl2;
}

void light(scene& s, float lightx, float lighty, float lightz, float specular_lightness,
           float specular_shininess) {
  float nspec, nsl1, nsl2, nsl3;
  specular_terms(specular_lightness, specular_shininess, nspec, nsl1, nsl2, nsl3);
  const float X = s.X, Y = s.Y, Z = s.Z;
  const CImg<float>& V = s.vertices;
  s.lightx = lightx;
  s.lighty = lighty;
  s.lightz = lightz;
  s.nspec = nspec;
  s.nsl1 = nsl1;
  s.nsl2 = nsl2;
  s.nsl3 = nsl3;
  if (s.render_type != 4 && s.render_type != 5) return;

  if (s.render_type == 5)
    s.light_texture = phong_light_texture(lightx, lighty, lightz, X, Y, Z, nspec, nsl1, nsl2, nsl3,
                                          specular_shininess, s.spectrum);

  // The unit normal of every visible triangle or quadrangle, in primitive order.
  const buffer<unsigned int>& visibles = s.visibles;
  const std::size_t nb = visibles.size();
  buffer<float> face;
  buffer<unsigned char> side;
  face.resize(3 * nb);
  side.resize(nb);
  parallel_for(nb, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) {
      const CImg<unsigned int>& primitive = s.primitives[visibles[l]];
      if (primitive.size() < 3) continue;
      const unsigned int i0 = primitive(0), i1 = primitive(1), i2 = primitive(2);
      const float x0 = V(i0, 0), y0 = V(i0, 1), z0 = V(i0, 2), x1 = V(i1, 0), y1 = V(i1, 1),
                  z1 = V(i1, 2), x2 = V(i2, 0), y2 = V(i2, 1), z2 = V(i2, 2), dx1 = x1 - x0,
                  dy1 = y1 - y0, dz1 = z1 - z0, dx2 = x2 - x0, dy2 = y2 - y0, dz2 = z2 - z0,
                  nnx = dy1 * dz2 - dz1 * dy2, nny = dz1 * dx2 - dx1 * dz2,
                  nnz = dx1 * dy2 - dy1 * dx2, norm = 1e-5f + cimg::hypot(nnx, nny, nnz),
                  nx = nnx / norm, ny = nny / norm, nz = nnz / norm;
      face[3 * l] = nx;
      face[3 * l + 1] = ny;
      face[3 * l + 2] = nz;
      side[l] = (s.double_sided && nz > 0) ? 3 : 0;
    }
  });

  // Each thread owns a range of vertices and adds, in primitive order, the normals of the
  // primitives that touch it: the same sums in the same order as CImg's single loop.
  const std::size_t nv = static_cast<std::size_t>(V.width());
  const std::size_t owners = std::max<std::size_t>(1, std::min(worker_count(), nv / 4096));
  auto owner_of = [&](unsigned int v) { return static_cast<std::size_t>(v) * owners / nv; };
  bins by_owner;
  bin_items(
      nb, owners,
      [&](std::size_t l, auto&& emit) {
        const CImg<unsigned int>& primitive = s.primitives[visibles[l]];
        const unsigned int psize = static_cast<unsigned int>(primitive.size());
        if (psize < 3) return;
        std::size_t seen[4];
        std::size_t k = 0;
        for (unsigned int q = 0; q < psize; ++q) {
          const std::size_t o = owner_of(primitive[q]);
          bool again = false;
          for (std::size_t r = 0; r < k; ++r) again |= seen[r] == o;
          if (!again) {
            seen[k++] = o;
            emit(o);
          }
        }
      },
      by_owner);

  CImg<float> normals(static_cast<unsigned int>(nv), 6);  // zeroed by each owner
  const unsigned int lw2 = s.light_texture ? s.light_texture->width() / 2 - 1 : 0,
                     lh2 = s.light_texture ? s.light_texture->height() / 2 - 1 : 0;
  if (s.render_type == 4)
    s.lightprops.assign(static_cast<unsigned int>(nv));
  else
    s.lightprops.assign(static_cast<unsigned int>(nv), 2);
  parallel_for(owners, 1, [&](std::size_t o0, std::size_t o1) {
    for (std::size_t o = o0; o < o1; ++o) {
      const std::size_t vb = (nv * o + owners - 1) / owners,
                        ve = (nv * (o + 1) + owners - 1) / owners;
      for (unsigned int row = 0; row < 6; ++row) {
        float* const first = normals.data(static_cast<unsigned int>(vb), row);
        std::fill(first, first + (ve - vb), 0.f);
      }
      for (std::size_t k = by_owner.start[o]; k < by_owner.start[o + 1]; ++k) {
        const std::size_t l = by_owner.items[k];
        const CImg<unsigned int>& primitive = s.primitives[visibles[l]];
        const unsigned int psize = static_cast<unsigned int>(primitive.size());
        const unsigned int ix = side[l];
        for (unsigned int q = 0; q < psize; ++q) {
          const unsigned int v = primitive[q];
          if (v < vb || v >= ve) continue;  // the range owner_of gives o
          normals(v, ix) += face[3 * l];
          normals(v, ix + 1) += face[3 * l + 1];
          normals(v, ix + 2) += face[3 * l + 2];
        }
      }
      for (std::size_t p = vb; p < ve; ++p) {
        const unsigned int v = static_cast<unsigned int>(p);
        if (s.double_sided) {
          const float nx0 = normals(v, 0), ny0 = normals(v, 1), nz0 = normals(v, 2),
                      nx1 = normals(v, 3), ny1 = normals(v, 4), nz1 = normals(v, 5),
                      n0 = nx0 * nx0 + ny0 * ny0 + nz0 * nz0,
                      n1 = nx1 * nx1 + ny1 * ny1 + nz1 * nz1;
          if (n1 > n0) {
            normals(v, 0) = -nx1;
            normals(v, 1) = -ny1;
            normals(v, 2) = -nz1;
          }
        }
        const float nx = normals(v, 0), ny = normals(v, 1), nz = normals(v, 2),
                    norm = 1e-5f + cimg::hypot(nx, ny, nz);
        if (s.render_type == 4) {
          const float lx = X + V(v, 0) - lightx, ly = Y + V(v, 1) - lighty,
                      lz = Z + V(v, 2) - lightz, nl = 1e-5f + cimg::hypot(lx, ly, lz),
                      factor = std::max((-lx * nx - ly * ny - lz * nz) / (norm * nl), 0.f);
          s.lightprops[v] =
              factor <= nspec ? factor : (nsl1 * factor * factor + nsl2 * factor + nsl3);
        } else {
          const float nnx = nx / norm, nny = ny / norm;
          s.lightprops(v, 0) = static_cast<float>(lw2) * (1 + nnx);
          s.lightprops(v, 1) = static_cast<float>(lh2) * (1 + nny);
        }
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Step 3: rasterization. CImg's routines compute every row from its index and the integer
// corners alone, so a band image that holds rows [r0, r0 + h) and is drawn with every y moved
// by -r0 receives exactly the rows the whole image would.

//! What the drawing of each sorted primitive needs, gathered once in drawing order on every
//! core, so that the bands read it in sequence instead of chasing the primitive, its vertices
//! and its colour through memory.
struct record {
  int xy[8];           // x0..x3, then y0..y3, rounded as CImg does
  float z[4];          // the depths the z-buffer routines take
  float light[4];      // brightness (modes 3, 4) or the light texture's x (mode 5, as int bits)
  std::uint64_t meta;  // corner count in the low byte, the colour's bytes above
};
constexpr std::size_t prefetch_distance = 16;

struct records {
  buffer<record> items;  // one per visible primitive, in drawing order
  buffer<int> light_y;   // 4 per primitive: the light texture's y (mode 5)
};

//! The rows [ylo, yhi] of the image that a record of `size` corners can touch; empty when
//! ylo > yhi.
void record_rows(const record& rec, unsigned int size, int height, int& ylo, int& yhi) {
  const int* const y = rec.xy + 4;
  int lo = y[0], hi = y[0];
  for (unsigned int q = 1; q < size; ++q) {
    lo = std::min(lo, y[q]);
    hi = std::max(hi, y[q]);
  }
  ylo = std::max(lo, 0);
  yhi = std::min(hi, height - 1);
}

//! Mode 3's brightness of one primitive, as CImg computes it for each sorted primitive.
float flat_light(const scene& s, const CImg<unsigned int>& primitive) {
  const unsigned int psize = static_cast<unsigned int>(primitive.size());
  if (psize != 3 && psize != 4) return 1;
  const CImg<float>& V = s.vertices;
  const float X = s.X, Y = s.Y, Z = s.Z, lightx = s.lightx, lighty = s.lighty, lightz = s.lightz,
              nspec = s.nspec, nsl1 = s.nsl1, nsl2 = s.nsl2, nsl3 = s.nsl3;
  const unsigned int i0 = primitive(0), i1 = primitive(1), i2 = primitive(2);
  const float x0 = V(i0, 0), y0 = V(i0, 1), z0 = V(i0, 2), x1 = V(i1, 0), y1 = V(i1, 1),
              z1 = V(i1, 2), x2 = V(i2, 0), y2 = V(i2, 1), z2 = V(i2, 2), dx1 = x1 - x0,
              dy1 = y1 - y0, dz1 = z1 - z0, dx2 = x2 - x0, dy2 = y2 - y0, dz2 = z2 - z0,
              nx = dy1 * dz2 - dz1 * dy2, ny = dz1 * dx2 - dx1 * dz2, nz = dx1 * dy2 - dy1 * dx2,
              norm = 1e-5f + cimg::hypot(nx, ny, nz), lx = X + (x0 + x1 + x2) / 3 - lightx,
              ly = Y + (y0 + y1 + y2) / 3 - lighty, lz = Z + (z0 + z1 + z2) / 3 - lightz,
              nl = 1e-5f + cimg::hypot(lx, ly, lz),
              factor = std::max(cimg::abs(-lx * nx - ly * ny - lz * nz) / (norm * nl), 0.f);
  return factor <= nspec ? factor : (nsl1 * factor * factor + nsl2 * factor + nsl3);
}

//! Fills r in primitive order, each record at the primitive's place in the drawing order, so
//! that the reads run through memory in sequence; counts into diff (chunks × (height + 1))
//! where each primitive's rows start and end.
void gather(const scene& s, bool with_zbuffer, std::size_t chunks, records& r,
            std::vector<long long>& diff) {
  const std::size_t nb = s.visibles.size();
  const unsigned int render_type = s.render_type;
  const int spectrum = s.spectrum, H = s.height;
  r.items.resize(nb);
  if (render_type == 5) r.light_y.resize(4 * nb);
  const std::size_t stride = static_cast<std::size_t>(H) + 1;
  diff.assign(chunks * stride, 0);
  const float Z = s.Z, _focale = s.focale_z;
  const float* const vz = s.vertices.data(0, 2);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      long long* const d = diff.data() + c * stride;
      for (std::size_t v = nb * c / chunks, e = nb * (c + 1) / chunks; v < e; ++v) {
        // The record's place is random: ask for its lines, and for the lists' data, ahead.
        if (v + prefetch_distance < e) {
          const char* const ahead =
              reinterpret_cast<const char*>(&r.items[s.rank[v + prefetch_distance]]);
          __builtin_prefetch(ahead, 1);
          __builtin_prefetch(ahead + sizeof(record) - 1, 1);
          const unsigned int m = s.visibles[v + prefetch_distance];
          __builtin_prefetch(s.primitives[m].data());
          __builtin_prefetch(s.colors[m].data());
        }
        const unsigned int n = s.visibles[v];
        const std::size_t l = s.rank[v];
        const CImg<unsigned int>& primitive = s.primitives[n];
        const unsigned int* const ind = primitive.data();
        const unsigned int size = static_cast<unsigned int>(primitive.size());
        record rec{};
        for (unsigned int q = 0; q < size; ++q) {
          rec.xy[q] = cimg::uiround(s.px[ind[q]]);
          rec.xy[4 + q] = cimg::uiround(s.py[ind[q]]);
        }
        int lo, hi;
        record_rows(rec, size, H, lo, hi);
        if (lo <= hi) {
          ++d[lo];
          --d[hi + 1];
        }
        std::uint64_t meta = size;
        const unsigned char* const color = s.colors[n].data();
        for (int k = 0; k < spectrum; ++k)
          meta |= static_cast<std::uint64_t>(color[k]) << (8 * (k + 1));
        rec.meta = meta;
        if (with_zbuffer)
          for (unsigned int q = 0; q < size; ++q) rec.z[q] = vz[ind[q]] + Z + _focale;
        if (render_type == 3)
          rec.light[0] = flat_light(s, primitive);
        else if (render_type == 4)
          for (unsigned int q = 0; q < size; ++q) rec.light[q] = s.lightprops(ind[q]);
        else if (render_type == 5)
          for (unsigned int q = 0; q < size; ++q) {
            const unsigned int lx = static_cast<unsigned int>(
                                   cimg::uiround(s.lightprops(ind[q], 0))),
                               ly = static_cast<unsigned int>(
                                   cimg::uiround(s.lightprops(ind[q], 1)));
            std::memcpy(&rec.light[q], &lx, sizeof lx);
            r.light_y[4 * l + q] = static_cast<int>(ly);
          }
        r.items[l] = rec;
      }
    }
  });
}

//! The rows [ylo, yhi] of the image that gathered primitive l can touch; empty when ylo > yhi.
void primitive_rows(const records& r, std::size_t l, int height, int& ylo, int& yhi) {
  record_rows(r.items[l], static_cast<unsigned int>(r.items[l].meta & 255), height, ylo, yhi);
}

//! CImg's draw_line for a full pattern and opacity 1, in its own arithmetic, without the
//! static hatch state that CImg's routine writes at every pixel: with a full pattern the hatch
//! never hides a pixel, and shared between threads it would be a data race.
void draw_line(CImg<unsigned char>& img, int x0, int y0, int x1, int y1,
               const unsigned char* color) {
  if (std::min(y0, y1) >= img.height() || std::max(y0, y1) < 0 || std::min(x0, x1) >= img.width() ||
      std::max(x0, x1) < 0)
    return;
  int w1 = img.width() - 1, h1 = img.height() - 1, dx01 = x1 - x0, dy01 = y1 - y0;
  const bool is_horizontal = cimg::abs(dx01) > cimg::abs(dy01);
  if (is_horizontal) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(w1, h1);
    std::swap(dx01, dy01);
  }
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dx01 *= -1;
    dy01 *= -1;
  }
  const std::size_t whd =
      static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
  const int step = y0 <= y1 ? 1 : -1, hdy01 = dy01 * cimg::sign(dx01) / 2,
            cy0 = cimg::cut(y0, 0, h1), cy1 = cimg::cut(y1, 0, h1) + step;
  dy01 += dy01 ? 0 : 1;
  const int spectrum = img.spectrum();
  for (int y = cy0; y != cy1; y += step) {
    const int yy0 = y - y0, x = x0 + (dx01 * yy0 + hdy01) / dy01;
    if (x >= 0 && x <= w1) {
      unsigned char* const ptrd =
          is_horizontal ? img.data(static_cast<unsigned int>(y), static_cast<unsigned int>(x))
                        : img.data(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
      for (int c = 0; c < spectrum; ++c) ptrd[static_cast<std::size_t>(c) * whd] = color[c];
    }
  }
}

//! CImg's draw_line with a z-buffer, likewise.
void draw_line(CImg<unsigned char>& img, CImg<float>& zbuffer, int x0, int y0, float z0, int x1,
               int y1, float z1, const unsigned char* color) {
  if (z0 <= 0 || z1 <= 0) return;
  if (std::min(y0, y1) >= img.height() || std::max(y0, y1) < 0 || std::min(x0, x1) >= img.width() ||
      std::max(x0, x1) < 0)
    return;
  float iz0 = 1 / z0, iz1 = 1 / z1;
  int w1 = img.width() - 1, h1 = img.height() - 1, dx01 = x1 - x0, dy01 = y1 - y0;
  float diz01 = iz1 - iz0;
  const bool is_horizontal = cimg::abs(dx01) > cimg::abs(dy01);
  if (is_horizontal) {
    std::swap(x0, y0);
    std::swap(x1, y1);
    std::swap(w1, h1);
    std::swap(dx01, dy01);
  }
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(iz0, iz1);
    dx01 *= -1;
    dy01 *= -1;
    diz01 *= -1;
  }
  const std::size_t whd =
      static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height());
  const int step = y0 <= y1 ? 1 : -1, hdy01 = dy01 * cimg::sign(dx01) / 2,
            cy0 = cimg::cut(y0, 0, h1), cy1 = cimg::cut(y1, 0, h1) + step;
  dy01 += dy01 ? 0 : 1;
  const int spectrum = img.spectrum();
  for (int y = cy0; y != cy1; y += step) {
    const int yy0 = y - y0, x = x0 + (dx01 * yy0 + hdy01) / dy01;
    const float iz = iz0 + diz01 * static_cast<float>(yy0) / static_cast<float>(dy01);
    if (x >= 0 && x <= w1) {
      const unsigned int px = static_cast<unsigned int>(is_horizontal ? y : x),
                         py = static_cast<unsigned int>(is_horizontal ? x : y);
      float* const ptrz = zbuffer.data(px, py);
      if (iz >= *ptrz) {
        *ptrz = iz;
        unsigned char* const ptrd = img.data(px, py);
        for (int c = 0; c < spectrum; ++c) ptrd[static_cast<std::size_t>(c) * whd] = color[c];
      }
    }
  }
}

//! Draws the gathered primitives listed in items into img, the rows [r0, r0 + img.height())
//! of the whole image, with CImg's own routines and the arguments _draw_object3d gives them.
void draw_band(const scene& s, const records& r, CImg<unsigned char>& img, CImg<float>& zbuffer,
               int r0, const std::uint32_t* items, std::size_t count) {
  const unsigned int render_type = s.render_type;
  const float opacity = 1;
  const CImg<float> no_texture;
  const CImg<float>& light_texture = s.light_texture ? *s.light_texture : no_texture;
  const bool with_zbuffer = !zbuffer.is_empty();
  unsigned char pcolor[8];
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t l = items[k];
    const record& rec = r.items[l];
    const int* const X = rec.xy;
    const int* const oy = X + 4;  // the image's own rows
    const std::uint64_t meta = rec.meta;
    for (int c = 0; c < 7; ++c) pcolor[c] = static_cast<unsigned char>(meta >> (8 * (c + 1)));
    const float* const z = rec.z;
    const float* const lp = rec.light;
    int lx[4] = {0, 0, 0, 0}, ly[4] = {0, 0, 0, 0};
    if (render_type == 5)
      for (int q = 0; q < 4; ++q) {
        std::memcpy(&lx[q], &lp[q], sizeof lx[q]);
        ly[q] = r.light_y[4 * l + static_cast<std::size_t>(q)];
      }
    switch (meta & 255) {
      case 1:
        img.draw_point(X[0], oy[0] - r0, pcolor, opacity);
        break;
      case 2: {
        const int x0 = X[0], y0 = oy[0] - r0, x1 = X[1], y1 = oy[1] - r0;
        const float z0 = z[0], z1 = z[1];
        if (render_type) {
          if (with_zbuffer)
            draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, pcolor);
          else
            draw_line(img, x0, y0, x1, y1, pcolor);
        } else
          img.draw_point(x0, y0, pcolor, opacity).draw_point(x1, y1, pcolor, opacity);
      } break;
      case 3: {
        const int x0 = X[0], y0 = oy[0] - r0, x1 = X[1], y1 = oy[1] - r0, x2 = X[2],
                  y2 = oy[2] - r0;
        const float z0 = z[0], z1 = z[1], z2 = z[2];
        switch (render_type) {
          case 0:
            img.draw_point(x0, y0, pcolor, opacity)
                .draw_point(x1, y1, pcolor, opacity)
                .draw_point(x2, y2, pcolor, opacity);
            break;
          case 1:
            if (with_zbuffer) {
              draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, pcolor);
              draw_line(img, zbuffer, x0, y0, z0, x2, y2, z2, pcolor);
              draw_line(img, zbuffer, x1, y1, z1, x2, y2, z2, pcolor);
            } else {
              draw_line(img, x0, y0, x1, y1, pcolor);
              draw_line(img, x0, y0, x2, y2, pcolor);
              draw_line(img, x1, y1, x2, y2, pcolor);
            }
            break;
          case 2:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity);
            break;
          case 3:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity,
                                lp[0]);
            else
              img._draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity, lp[0]);
            break;
          case 4:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, lp[0], lp[1],
                                lp[2], opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, lp[0], lp[1], lp[2], opacity);
            break;
          case 5:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, light_texture,
                                lx[0], ly[0], lx[1], ly[1], lx[2], ly[2], opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, light_texture, lx[0], ly[0], lx[1],
                                ly[1], lx[2], ly[2], opacity);
            break;
        }
      } break;
      default: {  // 4
        // The centre from the image's own rows, then moved: integer division does not commute
        // with the shift.
        const int x0 = X[0], x1 = X[1], x2 = X[2], x3 = X[3], xc = (x0 + x1 + x2 + x3) / 4,
                  yc = (oy[0] + oy[1] + oy[2] + oy[3]) / 4 - r0, y0 = oy[0] - r0, y1 = oy[1] - r0,
                  y2 = oy[2] - r0, y3 = oy[3] - r0;
        const float z0 = z[0], z1 = z[1], z2 = z[2], z3 = z[3], zc = (z0 + z1 + z2 + z3) / 4;
        switch (render_type) {
          case 0:
            img.draw_point(x0, y0, pcolor, opacity)
                .draw_point(x1, y1, pcolor, opacity)
                .draw_point(x2, y2, pcolor, opacity)
                .draw_point(x3, y3, pcolor, opacity);
            break;
          case 1:
            if (with_zbuffer) {
              draw_line(img, zbuffer, x0, y0, z0, x1, y1, z1, pcolor);
              draw_line(img, zbuffer, x1, y1, z1, x2, y2, z2, pcolor);
              draw_line(img, zbuffer, x2, y2, z2, x3, y3, z3, pcolor);
              draw_line(img, zbuffer, x3, y3, z3, x0, y0, z0, pcolor);
            } else {
              draw_line(img, x0, y0, x1, y1, pcolor);
              draw_line(img, x1, y1, x2, y2, pcolor);
              draw_line(img, x2, y2, x3, y3, pcolor);
              draw_line(img, x3, y3, x0, y0, pcolor);
            }
            break;
          case 2:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity)
                  .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, pcolor, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity)
                  .draw_triangle(x0, y0, x2, y2, x3, y3, pcolor, opacity);
            break;
          case 3:
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity, lp[0])
                  .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, pcolor, opacity,
                                 lp[0]);
            else
              img._draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity, lp[0])
                  ._draw_triangle(x0, y0, x2, y2, x3, y3, pcolor, opacity, lp[0]);
            break;
          case 4: {
            // CImg's own average counts the third corner twice.
            const float lpc = (lp[0] + lp[1] + lp[2] + lp[2]) / 4;
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, pcolor, lp[0], lp[1],
                                lpc, opacity)
                  .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, pcolor, lp[1], lp[2],
                                 lpc, opacity)
                  .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, pcolor, lp[2], lp[3],
                                 lpc, opacity)
                  .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, pcolor, lp[3], lp[0],
                                 lpc, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, xc, yc, pcolor, lp[0], lp[1], lpc, opacity)
                  .draw_triangle(x1, y1, x2, y2, xc, yc, pcolor, lp[1], lp[2], lpc, opacity)
                  .draw_triangle(x2, y2, x3, y3, xc, yc, pcolor, lp[2], lp[3], lpc, opacity)
                  .draw_triangle(x3, y3, x0, y0, xc, yc, pcolor, lp[3], lp[0], lpc, opacity);
          } break;
          case 5: {
            const unsigned int lxc = (static_cast<unsigned int>(lx[0]) +
                                      static_cast<unsigned int>(lx[1]) +
                                      static_cast<unsigned int>(lx[2]) +
                                      static_cast<unsigned int>(lx[3])) /
                                     4,
                               lyc = (static_cast<unsigned int>(ly[0]) +
                                      static_cast<unsigned int>(ly[1]) +
                                      static_cast<unsigned int>(ly[2]) +
                                      static_cast<unsigned int>(ly[3])) /
                                     4;
            const int ilxc = static_cast<int>(lxc), ilyc = static_cast<int>(lyc);
            if (with_zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, pcolor, light_texture,
                                lx[0], ly[0], lx[1], ly[1], ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, pcolor, light_texture,
                                 lx[1], ly[1], lx[2], ly[2], ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, pcolor, light_texture,
                                 lx[2], ly[2], lx[3], ly[3], ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, pcolor, light_texture,
                                 lx[3], ly[3], lx[0], ly[0], ilxc, ilyc, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, xc, yc, pcolor, light_texture, lx[0], ly[0], lx[1],
                                ly[1], ilxc, ilyc, opacity)
                  .draw_triangle(x1, y1, x2, y2, xc, yc, pcolor, light_texture, lx[1], ly[1], lx[2],
                                 ly[2], ilxc, ilyc, opacity)
                  .draw_triangle(x2, y2, x3, y3, xc, yc, pcolor, light_texture, lx[2], ly[2], lx[3],
                                 ly[3], ilxc, ilyc, opacity)
                  .draw_triangle(x3, y3, x0, y0, xc, yc, pcolor, light_texture, lx[3], ly[3], lx[0],
                                 ly[0], ilxc, ilyc, opacity);
          } break;
        }
      }
    }
  }
}

void rasterize(scene& s, CImg<unsigned char>& image, CImg<float>& zbuffer) {
  const std::size_t nb = s.visibles.size();
  const int H = s.height;
  if (!nb) return;
  const std::size_t chunks =
      std::max<std::size_t>(1, std::min(worker_count(), nb / primitive_grain));
  const std::size_t stride = static_cast<std::size_t>(H) + 1;
  records r;
  std::vector<long long> diff;
  gather(s, !zbuffer.is_empty(), chunks, r, diff);
  s.rank.reset();

  // How busy each row is, to cut bands of equal work.
  // One band per thread, at most one per row.
  const std::size_t bands_wanted =
      std::min<std::size_t>(static_cast<std::size_t>(H), worker_count());
  std::vector<int> first_row{0};
  if (bands_wanted > 1) {
    std::vector<double> cumulative(stride, 0);
    long long running = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(H); ++y) {
      for (std::size_t c = 0; c < chunks; ++c) running += diff[c * stride + y];
      // A row costs its primitives, plus a little for its pixels and its copies.
      cumulative[y + 1] = cumulative[y] + static_cast<double>(running) + 1.0;
    }
    const double total = cumulative.back();
    for (std::size_t b = 1; b < bands_wanted; ++b) {
      const double goal = total * static_cast<double>(b) / static_cast<double>(bands_wanted);
      int y = first_row.back() + 1;
      while (y < H && cumulative[static_cast<std::size_t>(y)] < goal) ++y;
      const int room = H - static_cast<int>(bands_wanted - b);  // a row for each later band
      first_row.push_back(std::min(y, room));
    }
  }
  first_row.push_back(H);
  const std::size_t nbands = first_row.size() - 1;

  std::vector<int> band_of_row(static_cast<std::size_t>(H));
  for (std::size_t b = 0; b < nbands; ++b)
    for (int y = first_row[b]; y < first_row[b + 1]; ++y)
      band_of_row[static_cast<std::size_t>(y)] = static_cast<int>(b);
  bins by_band;
  bin_items(
      nb, nbands,
      [&](std::size_t l, auto&& emit) {
        int ylo, yhi;
        primitive_rows(r, l, H, ylo, yhi);
        if (ylo > yhi) return;
        for (int b = band_of_row[static_cast<std::size_t>(ylo)];
             b <= band_of_row[static_cast<std::size_t>(yhi)]; ++b)
          emit(static_cast<std::size_t>(b));
      },
      by_band);

  if (nbands == 1) {
    draw_band(s, r, image, zbuffer, 0, by_band.items.data(), by_band.items.size());
    return;
  }
  const unsigned int w = static_cast<unsigned int>(image.width());
  const unsigned int spectrum = static_cast<unsigned int>(image.spectrum());
  parallel_blocks(nbands, 1, [&](std::size_t b0, std::size_t b1) {
    for (std::size_t b = b0; b < b1; ++b) {
      const unsigned int r0 = static_cast<unsigned int>(first_row[b]),
                         h = static_cast<unsigned int>(first_row[b + 1]) - r0;
      const std::size_t plane = static_cast<std::size_t>(w) * h;
      CImg<unsigned char> band(w, h, 1, spectrum);
      for (unsigned int c = 0; c < spectrum; ++c)
        std::memcpy(band.data(0, 0, 0, c), image.data(0, r0, 0, c), plane);
      // The z-buffer's rows are contiguous: the band draws into them in place.
      CImg<float> zband = zbuffer ? zbuffer.get_shared_rows(r0, r0 + h - 1) : CImg<float>();
      draw_band(s, r, band, zband, static_cast<int>(r0), by_band.items.data() + by_band.start[b],
                by_band.start[b + 1] - by_band.start[b]);
      for (unsigned int c = 0; c < spectrum; ++c)
        std::memcpy(image.data(0, r0, 0, c), band.data(0, 0, 0, c), plane);
    }
  });
}

//! Whether the object is one this renderer draws itself; otherwise CImg draws it.
//! \throw cimg_library::CImgArgumentException when it is, but a primitive names a missing vertex.
bool own_case(const CImg<unsigned char>& image, const CImg<float>& zbuffer,
              const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
              const CImgList<unsigned char>& colors, unsigned int render_type) {
  if (render_type > 5 || image.depth() != 1 || image.spectrum() > 7 || vertices.height() != 3 ||
      vertices.depth() != 1 || vertices.spectrum() != 1 || colors.size() != primitives.size())
    return false;
  if (zbuffer && !image.is_sameXY(zbuffer)) return false;
  if (zbuffer && (zbuffer.depth() != 1 || zbuffer.spectrum() != 1)) return false;
  const std::size_t np = primitives.size();
  const unsigned int nv = static_cast<unsigned int>(vertices.width());
  std::atomic<bool> shapes{true}, indices{true};
  const unsigned int spectrum = static_cast<unsigned int>(image.spectrum());
  parallel_for(np, primitive_grain, [&](std::size_t b, std::size_t e) {
    bool shape_fine = true, index_fine = true;
    for (std::size_t l = b; l < e && shape_fine; ++l) {
      const CImg<unsigned int>& primitive = primitives[static_cast<unsigned int>(l)];
      const unsigned int psize = static_cast<unsigned int>(primitive.size());
      shape_fine =
          psize >= 1 && psize <= 4 && colors[static_cast<unsigned int>(l)].size() == spectrum;
      for (const unsigned int i : primitive) index_fine &= i < nv;
    }
    if (!shape_fine) shapes = false;
    if (!index_fine) indices = false;
  });
  if (!shapes) return false;
  if (!indices)
    throw cimg_library::CImgArgumentException(
        "render_object3d(): a primitive names a vertex beyond the %u vertices.", nv);
  return true;
}

}  // namespace

void render_object3d(CImg<unsigned char>& image, CImg<float>& zbuffer, float X, float Y, float Z,
                     const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                     const CImgList<unsigned char>& colors, unsigned int render_type,
                     bool double_sided, float focale, float light_x, float light_y, float light_z,
                     float specular_lightness, float specular_shininess, float sprite_scale) {
  auto cimg_draws = [&] {
    // CImg rebuilds its light texture as it draws; ours follows, so later frames agree.
    if (render_type == 5 && colors.size() <= primitives.size()) {
      float nspec, nsl1, nsl2, nsl3;
      specular_terms(specular_lightness, specular_shininess, nspec, nsl1, nsl2, nsl3);
      phong_light_texture(light_x, light_y, light_z, X, Y, Z, nspec, nsl1, nsl2, nsl3,
                          specular_shininess, image.spectrum());
    }
    image._draw_object3d(nullptr, zbuffer, X, Y, Z, vertices, primitives, colors, CImgList<float>(),
                         render_type, double_sided, focale, light_x, light_y, light_z,
                         specular_lightness, specular_shininess, 1, sprite_scale);
  };
  if (image.is_empty() || !vertices || !primitives) return;
  if (!own_case(image, zbuffer, vertices, primitives, colors, render_type)) {
    cimg_draws();
    return;
  }
  scene s(vertices, primitives, colors, X, Y, Z, render_type, double_sided,
          focale != 0.f ? cimg::abs(focale) : 0.f, image);

  project(s);
  order_primitives(s, !zbuffer.is_empty());
  if (s.far) {
    cimg_draws();
    return;
  }
  light(s, light_x, light_y, light_z, specular_lightness, specular_shininess);
  rasterize(s, image, zbuffer);
}
