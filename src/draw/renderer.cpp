#include "draw/renderer.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "draw/bands.h"
#include "draw/cimg_sort.h"
#include "draw/frame.h"
#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;
namespace cimg = cimg_library::cimg;

namespace renderer_detail {

void* allocate_frame_array(std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  constexpr std::size_t huge_page_from = std::size_t{8} << 20;
  void* p = nullptr;
  if (bytes >= huge_page_from) {
    // A frame's arrays are written once each: on 4 KiB pages their faults took a fifth of the
    // frame on a 2M-primitive scene; 2 MiB pages, where the kernel grants them, take a 512th
    // as many.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    p = std::aligned_alloc(huge_page, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace renderer_detail

render_memory::render_memory() : arrays(std::make_unique<renderer_detail::frame_arrays>()) {}
render_memory::~render_memory() = default;

namespace {

using renderer_detail::buffer;
using renderer_detail::draw_band;
using renderer_detail::frame;
using renderer_detail::primitive_grain;
using renderer_detail::record;
using renderer_detail::records;
using renderer_detail::vertex_grain;

// Items per piece of the counting sorts that bin the primitives by vertex owner and by band.
constexpr std::size_t bin_grain = 4096;

// ---------------------------------------------------------------------------------------------
// Stage 1: the projection, per vertex.

void project(frame& f) {
  const std::size_t n = static_cast<std::size_t>(f.vertices.width());
  f.px.resize(n);
  f.py.resize(n);
  const float *const vx = f.vertices.data(0, 0), *const vy = f.vertices.data(0, 1),
                     *const vz = f.vertices.data(0, 2);
  const float X = f.X, Y = f.Y, Z = f.Z, absfocale = f.absfocale;
  if (absfocale != 0.f) {
    parallel_for(n, vertex_grain, [&](std::size_t b, std::size_t e) {
      for (std::size_t l = b; l < e; ++l) {
        const float x = vx[l], y = vy[l], z = vz[l];
        const float projectedz = z + Z + absfocale;
        f.py[l] = Y + absfocale * y / projectedz;
        f.px[l] = X + absfocale * x / projectedz;
      }
    });
    f.focale_z = absfocale;
  } else {
    const std::size_t pieces = std::max<std::size_t>(1, std::min(worker_count(), n / vertex_grain));
    std::vector<float> zmins(pieces, cimg::type<float>::max());
    parallel_for(pieces, 1, [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p < p1; ++p) {
        float zmin = cimg::type<float>::max();
        for (std::size_t l = n * p / pieces, e = n * (p + 1) / pieces; l < e; ++l) {
          if (vz[l] < zmin) zmin = vz[l];
          f.py[l] = Y + vy[l];
          f.px[l] = X + vx[l];
        }
        zmins[p] = zmin;
      }
    });
    float parallzmin = cimg::type<float>::max();
    for (const float z : zmins)
      if (z < parallzmin) parallzmin = z;
    f.focale_z = 1e5f - parallzmin;
  }
}

// ---------------------------------------------------------------------------------------------
// Stage 2: which primitives are drawn and in what order, as CImg culls and sorts them.

//! Whether CImg's bounding box of the n projected corners ind, compared in its order, meets
//! the image.
bool on_image(const frame& f, const unsigned int* ind, unsigned int n) {
  const float fw = static_cast<float>(f.width), fh = static_cast<float>(f.height);
  float xm, xM, ym, yM;
  const float x0 = f.px[ind[0]], x1 = f.px[ind[1]], y0 = f.py[ind[0]], y1 = f.py[ind[1]];
  if (x0 < x1) {
    xm = x0;
    xM = x1;
  } else {
    xm = x1;
    xM = x0;
  }
  for (unsigned int q = 2; q < n; ++q) {
    const float x = f.px[ind[q]];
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
    const float y = f.py[ind[q]];
    if (y < ym) ym = y;
    if (y > yM) yM = y;
  }
  return xM >= 0 && xm < fw && yM >= 0 && ym < fh;
}

//! Whether a face is drawn: a front face, by the winding of its first three projected corners,
//! or any face when double-sided.
bool faces_camera(const frame& f, const unsigned int* ind) {
  if (f.double_sided) return true;
  const float x0 = f.px[ind[0]], y0 = f.py[ind[0]], x1 = f.px[ind[1]], y1 = f.py[ind[1]],
              x2 = f.px[ind[2]], y2 = f.py[ind[2]];
  return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0) < 0;
}

void order_primitives(frame& f, bool with_zbuffer) {
  const std::size_t np = f.primitives.size();
  const float zmin = f.absfocale != 0.f ? 1.5f - f.absfocale : cimg::type<float>::min();
  const float* const vz = f.vertices.data(0, 2);
  const float Z = f.Z;
  buffer<float>& zrange = f.arrays.zrange;
  buffer<unsigned char>& visible = f.arrays.visible;
  zrange.resize(np);
  visible.resize(np);
  std::atomic<bool> far{false};
  // In chunks, each counting what it keeps, for the compaction below.
  const std::size_t chunks =
      std::max<std::size_t>(1, std::min(worker_count(), np / primitive_grain));
  std::vector<std::size_t> offsets(chunks + 1, 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t kept = 0;
      for (std::size_t l = np * c / chunks, e = np * (c + 1) / chunks; l < e; ++l) {
        const CImg<unsigned int>& primitive = f.primitives[static_cast<unsigned int>(l)];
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
            if (on_image(f, ind, 2) && z0 > zmin && z1 > zmin) {
              visible[l] = 1;
              zrange[l] = (z0 + z1) / 2;
            }
          } break;
          case 3: {
            const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2];
            const float z0 = Z + vz[i0], z1 = Z + vz[i1], z2 = Z + vz[i2];
            if (on_image(f, ind, 3) && z0 > zmin && z1 > zmin && z2 > zmin &&
                faces_camera(f, ind)) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2) / 3;
            }
          } break;
          default: {  // 4, as render_object3d checked
            const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2], i3 = ind[3];
            const float z0 = Z + vz[i0], z1 = Z + vz[i1], z2 = Z + vz[i2], z3 = Z + vz[i3];
            if (on_image(f, ind, 4) && z0 > zmin && z1 > zmin && z2 > zmin && z3 > zmin &&
                faces_camera(f, ind)) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2 + z3) / 4;
            }
          }
        }
        // Rounded rows are moved by a band's first row: stay far from int overflow.
        if (visible[l]) {
          ++kept;
          for (const unsigned int i : primitive)
            if (!(f.py[i] > -1e9f && f.py[i] < 1e9f)) far = true;
        }
      }
      offsets[c + 1] = kept;
    }
  });
  f.far = far;

  // Compaction in primitive order: each chunk writes from its offset.
  for (std::size_t c = 0; c < chunks; ++c) offsets[c + 1] += offsets[c];
  const std::size_t nb_visibles = offsets[chunks];
  buffer<unsigned int>&visibles = f.visibles, &permutations = f.arrays.permutations;
  buffer<float>& zr = f.arrays.depths;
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
  if (!f.keep_arrays) {
    zrange.reset();
    visible.reset();
  }

  sort_like_cimg(zr.data(), permutations.data(), nb_visibles, with_zbuffer);
  f.rank.resize(nb_visibles);
  parallel_for(nb_visibles, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) f.rank[permutations[l]] = static_cast<unsigned int>(l);
  });
  if (!f.keep_arrays) zr.reset();
}

// ---------------------------------------------------------------------------------------------
// Stage 3: the light; for modes 4 and 5, per vertex from the normals of its primitives.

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

//! The unit normal of every visible triangle or quadrangle, in primitive order, and the side
//! (row 0 or 3 of the vertex sums) it is added to.
//! \param face  3 per visible primitive.  \param side  1 per visible primitive.
void face_normals(const frame& f, buffer<float>& face, buffer<unsigned char>& side) {
  const CImg<float>& V = f.vertices;
  const buffer<unsigned int>& visibles = f.visibles;
  const std::size_t nb = visibles.size();
  face.resize(3 * nb);
  side.resize(nb);
  parallel_for(nb, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) {
      const CImg<unsigned int>& primitive = f.primitives[visibles[l]];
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
      side[l] = (f.double_sided && nz > 0) ? 3 : 0;
    }
  });
}

//! The light of vertex v from its summed normals (rows 0 to 2, and 3 to 5 for the back side
//! when double-sided): the brightness (mode 4) or the light texture's coordinates (mode 5).
void light_vertex(frame& f, unsigned int v, unsigned int lw2, unsigned int lh2,
                  CImg<float>& normals) {
  const CImg<float>& V = f.vertices;
  const float X = f.X, Y = f.Y, Z = f.Z, lightx = f.lightx, lighty = f.lighty, lightz = f.lightz,
              nspec = f.nspec, nsl1 = f.nsl1, nsl2 = f.nsl2, nsl3 = f.nsl3;
  if (f.double_sided) {
    const float nx0 = normals(v, 0), ny0 = normals(v, 1), nz0 = normals(v, 2), nx1 = normals(v, 3),
                ny1 = normals(v, 4), nz1 = normals(v, 5), n0 = nx0 * nx0 + ny0 * ny0 + nz0 * nz0,
                n1 = nx1 * nx1 + ny1 * ny1 + nz1 * nz1;
    if (n1 > n0) {
      normals(v, 0) = -nx1;
      normals(v, 1) = -ny1;
      normals(v, 2) = -nz1;
    }
  }
  const float nx = normals(v, 0), ny = normals(v, 1), nz = normals(v, 2),
              norm = 1e-5f + cimg::hypot(nx, ny, nz);
  if (f.render_type == 4) {
    const float lx = X + V(v, 0) - lightx, ly = Y + V(v, 1) - lighty, lz = Z + V(v, 2) - lightz,
                nl = 1e-5f + cimg::hypot(lx, ly, lz),
                factor = std::max((-lx * nx - ly * ny - lz * nz) / (norm * nl), 0.f);
    f.lightprops[v] = factor <= nspec ? factor : (nsl1 * factor * factor + nsl2 * factor + nsl3);
  } else {
    const float nnx = nx / norm, nny = ny / norm;
    f.lightprops(v, 0) = static_cast<float>(lw2) * (1 + nnx);
    f.lightprops(v, 1) = static_cast<float>(lh2) * (1 + nny);
  }
}

void light(frame& f, float lightx, float lighty, float lightz, float specular_lightness,
           float specular_shininess) {
  float nspec, nsl1, nsl2, nsl3;
  specular_terms(specular_lightness, specular_shininess, nspec, nsl1, nsl2, nsl3);
  const float X = f.X, Y = f.Y, Z = f.Z;
  const CImg<float>& V = f.vertices;
  f.lightx = lightx;
  f.lighty = lighty;
  f.lightz = lightz;
  f.nspec = nspec;
  f.nsl1 = nsl1;
  f.nsl2 = nsl2;
  f.nsl3 = nsl3;
  if (f.render_type != 4 && f.render_type != 5) return;

  if (f.render_type == 5)
    f.light_texture = phong_light_texture(lightx, lighty, lightz, X, Y, Z, nspec, nsl1, nsl2, nsl3,
                                          specular_shininess, f.spectrum);

  const buffer<unsigned int>& visibles = f.visibles;
  const std::size_t nb = visibles.size();
  buffer<float>& face = f.arrays.face;
  buffer<unsigned char>& side = f.arrays.side;
  face_normals(f, face, side);

  // Each thread owns a range of vertices and adds, in primitive order, the normals of the
  // primitives that touch it: the same sums in the same order as CImg's single loop.
  const std::size_t nv = static_cast<std::size_t>(V.width());
  const std::size_t owners = std::max<std::size_t>(1, std::min(worker_count(), nv / 4096));
  // owners / nv in 32-bit fixed point, rounded down: a multiplication instead of a division
  // for every corner, twice. Owner o holds the v with (v · scale) >> 32 = o; rounded down,
  // v · scale stays below owners · 2^32, so no v goes beyond the last owner.
  const std::uint64_t scale = (static_cast<std::uint64_t>(owners) << 32) / nv;
  auto owner_of = [&](unsigned int v) { return static_cast<std::size_t>((v * scale) >> 32); };
  auto first_of = [&](std::size_t o) {  // the first v of owner o, or nv
    return std::min<std::uint64_t>(nv, ((static_cast<std::uint64_t>(o) << 32) + scale - 1) / scale);
  };
  std::vector<std::size_t> owner_start;
  buffer<std::uint32_t>& by_owner = f.arrays.by_owner;
  counting_sort(
      nb, owners, bin_grain,
      [&](std::size_t l, auto&& emit) {
        const CImg<unsigned int>& primitive = f.primitives[visibles[l]];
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
      [&](std::size_t total) { by_owner.resize(total); },
      [&](std::size_t l, std::size_t slot) { by_owner[slot] = static_cast<std::uint32_t>(l); },
      owner_start);

  CImg<float>& normals = f.arrays.normals;
  normals.assign(static_cast<unsigned int>(nv), 6);  // zeroed by each owner
  const unsigned int lw2 = f.light_texture ? f.light_texture->width() / 2 - 1 : 0,
                     lh2 = f.light_texture ? f.light_texture->height() / 2 - 1 : 0;
  if (f.render_type == 4)
    f.lightprops.assign(static_cast<unsigned int>(nv));
  else
    f.lightprops.assign(static_cast<unsigned int>(nv), 2);
  parallel_for(owners, 1, [&](std::size_t o0, std::size_t o1) {
    for (std::size_t o = o0; o < o1; ++o) {
      const std::size_t vb = static_cast<std::size_t>(first_of(o)),
                        ve = o + 1 == owners ? nv : static_cast<std::size_t>(first_of(o + 1));
      for (unsigned int row = 0; row < 6; ++row) {
        float* const first = normals.data(static_cast<unsigned int>(vb), row);
        std::fill(first, first + (ve - vb), 0.f);
      }
      for (std::size_t k = owner_start[o]; k < owner_start[o + 1]; ++k) {
        const std::size_t l = by_owner[k];
        const CImg<unsigned int>& primitive = f.primitives[visibles[l]];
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
        light_vertex(f, static_cast<unsigned int>(p), lw2, lh2, normals);
      }
    }
  });
  if (!f.keep_arrays) {
    face.reset();
    side.reset();
    by_owner.reset();
    normals.assign();
  }
}

// ---------------------------------------------------------------------------------------------
// Stage 4: the records, one per visible primitive in drawing order.

constexpr std::size_t prefetch_distance = 16;

//! Mode 3's brightness of one primitive, as CImg computes it for each sorted primitive.
float flat_light(const frame& f, const CImg<unsigned int>& primitive) {
  const unsigned int psize = static_cast<unsigned int>(primitive.size());
  if (psize != 3 && psize != 4) return 1;
  const CImg<float>& V = f.vertices;
  const float X = f.X, Y = f.Y, Z = f.Z, lightx = f.lightx, lighty = f.lighty, lightz = f.lightz,
              nspec = f.nspec, nsl1 = f.nsl1, nsl2 = f.nsl2, nsl3 = f.nsl3;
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

//! Writes a record around the caches where SSE2 is there: the records are written once, in
//! sequence, and read back only after the whole array, much larger than the caches, is done;
//! a cached write would first read each line.
void store_record(const record& rec, record& to) {
#if defined(__SSE2__)
  static_assert(sizeof(record) % 8 == 0 && alignof(record) >= 8, "written in 8-byte words");
  long long words[sizeof(record) / 8];
  std::memcpy(words, &rec, sizeof rec);
  long long* const out = reinterpret_cast<long long*>(&to);
  for (std::size_t w = 0; w < sizeof(record) / 8; ++w) _mm_stream_si64(out + w, words[w]);
#else
  to = rec;
#endif
}

//! Fills r in primitive order, the records in that order (written in sequence) and the rows
//! at each primitive's place in the drawing order, where the bands scan them; counts into diff (one
//! row of height + 1 per piece of the primitives) where each primitive's rows start and end.
void gather(const frame& f, bool with_zbuffer, records& r, std::vector<long long>& diff) {
  const std::size_t nb = f.visibles.size();
  const std::size_t chunks = pieces_for(nb, primitive_grain);
  const unsigned int render_type = f.render_type;
  const int spectrum = f.spectrum, H = f.height;
  r.items.resize(nb);
  if (render_type == 5) r.light_y.resize(4 * nb);
  r.rows.resize(2 * nb);
  const std::size_t stride = static_cast<std::size_t>(H) + 1;
  diff.assign(chunks * stride, 0);
  const float Z = f.Z, _focale = f.focale_z;
  const float* const vz = f.vertices.data(0, 2);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      long long* const d = diff.data() + c * stride;
      for (std::size_t v = nb * c / chunks, e = nb * (c + 1) / chunks; v < e; ++v) {
        // The rows' place is random: ask for it, and for the lists' data, ahead.
        if (v + prefetch_distance < e) {
          __builtin_prefetch(&r.rows[2 * f.rank[v + prefetch_distance]], 1);
          const unsigned int m = f.visibles[v + prefetch_distance];
          __builtin_prefetch(f.primitives[m].data());
          __builtin_prefetch(f.colors[m].data());
        }
        const unsigned int n = f.visibles[v];
        const std::size_t l = f.rank[v];
        const CImg<unsigned int>& primitive = f.primitives[n];
        const unsigned int* const ind = primitive.data();
        const unsigned int size = static_cast<unsigned int>(primitive.size());
        record rec{};
        for (unsigned int q = 0; q < size; ++q) {
          rec.xy[q] = cimg::uiround(f.px[ind[q]]);
          rec.xy[4 + q] = cimg::uiround(f.py[ind[q]]);
        }
        int lo, hi;
        record_rows(rec, size, H, lo, hi);
        r.rows[2 * l] = lo;
        r.rows[2 * l + 1] = hi;
        if (lo <= hi) {
          ++d[lo];
          --d[hi + 1];
        }
        std::uint64_t meta = size;
        const unsigned char* const color = f.colors[n].data();
        for (int k = 0; k < spectrum; ++k)
          meta |= static_cast<std::uint64_t>(color[k]) << (8 * (k + 1));
        rec.meta = meta;
        if (with_zbuffer)
          for (unsigned int q = 0; q < size; ++q) rec.z[q] = vz[ind[q]] + Z + _focale;
        if (render_type == 3)
          rec.light[0] = flat_light(f, primitive);
        else if (render_type == 4)
          for (unsigned int q = 0; q < size; ++q) rec.light[q] = f.lightprops(ind[q]);
        else if (render_type == 5)
          for (unsigned int q = 0; q < size; ++q) {
            const unsigned int lx = static_cast<unsigned int>(
                                   cimg::uiround(f.lightprops(ind[q], 0))),
                               ly = static_cast<unsigned int>(
                                   cimg::uiround(f.lightprops(ind[q], 1)));
            std::memcpy(&rec.light[q], &lx, sizeof lx);
            r.light_y[4 * v + q] = static_cast<int>(ly);
          }
        store_record(rec, r.items[v]);
      }
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed records are seen by the bands' threads
#endif
  });
}

// ---------------------------------------------------------------------------------------------
// Stage 5: the bands, cut here where the rows add up to equal work, drawn by draw/bands.h.

//! \param diff  as gather leaves it.
void rasterize(const frame& f, const records& r, const std::vector<long long>& diff,
               CImg<unsigned char>& image, CImg<float>& zbuffer) {
  const int H = f.height;
  const std::size_t stride = static_cast<std::size_t>(H) + 1;
  const std::size_t chunks = diff.size() / stride;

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

  if (nbands == 1) {
    draw_band(f, r, 0, image, zbuffer);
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
      draw_band(f, r, static_cast<int>(r0), band, zband);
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
                     float specular_lightness, float specular_shininess, float sprite_scale,
                     render_memory* memory) {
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
  std::unique_ptr<renderer_detail::frame_arrays> own;
  if (!memory) own = std::make_unique<renderer_detail::frame_arrays>();
  frame f(vertices, primitives, colors, X, Y, Z, render_type, double_sided,
          focale != 0.f ? cimg::abs(focale) : 0.f, image, memory ? *memory->arrays : *own);
  f.keep_arrays = memory != nullptr;

  project(f);
  order_primitives(f, !zbuffer.is_empty());
  if (f.far) {
    cimg_draws();
    return;
  }
  light(f, light_x, light_y, light_z, specular_lightness, specular_shininess);
  if (!f.visibles.size()) return;
  records& r = f.arrays.gathered;
  std::vector<long long>& diff = f.arrays.diff;
  gather(f, !zbuffer.is_empty(), r, diff);
  if (!f.keep_arrays) f.rank.reset();
  rasterize(f, r, diff, image, zbuffer);
}
