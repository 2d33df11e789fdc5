/*
 * Draws a 3D object into an image, on several threads, with the pixels CImg's own object drawing
 * would give. render_object3d passes one scene through the stages in a fixed order, and each stage
 * reads what earlier ones left there: project fills the pixel positions, order_primitives culls
 * and sorts by depth, light computes brightness from the survivors, and rasterize cuts the image
 * into bands of rows drawn in parallel. Results don't depend on the thread count, because sums,
 * sort swaps and drawing order are kept as in a single loop. Objects outside the supported shapes,
 * or with corners too far out, go to CImg instead.
 */
#include "renderer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;
namespace cimg = cimg_library::cimg;

namespace {

// The grains are handed to parallel_for and also bound how many pieces a stage cuts by hand. An
// object of 10000 primitives gives 10000 / 8192 = 1, so its compaction stays in one chunk.
constexpr std::size_t vertex_grain = 16384;
constexpr std::size_t primitive_grain = 8192;

//! What every stage reads: the inputs and what the earlier stages made of them.
struct scene {
  // The three inputs are references to the caller's objects, so a scene must not outlive the call
  // that made it.
  const CImg<float>& vertices;
  const CImgList<unsigned int>& primitives;
  const CImgList<unsigned char>& colors;
  float X, Y, Z;
  unsigned int render_type;
  bool double_sided;
  // An absfocale of 0 selects the parallel projection. focale_z is 0 until project sets it, and
  // draw_band adds it to every depth.
  float absfocale, focale_z;  // |focale|, and the depth offset the drawing routines add
  int width, height, spectrum;
  // Filled for all vertices, including those of primitives that are culled later; such entries may
  // be infinite or mirrored, so read them only through visible primitives once culling is done.
  std::vector<float> px, py;           // the projections, per vertex
  // Kept beside order because light has to add normals in primitive order, while drawing follows
  // depth.
  std::vector<unsigned int> visibles;  // the visible primitives in primitive order
  std::vector<unsigned int> order;     // the same in drawing order
  bool far = false;        // a visible primitive's corner lies too far out for the band shift
  // Empty in modes 0 to 2, where nothing reads it. In mode 4 a vertex has one brightness; in mode
  // 5 it has two columns, its x and y in light_texture.
  CImg<float> lightprops;  // per sorted primitive (mode 3) or per vertex (modes 4 and 5)
  std::shared_ptr<const CImg<float>> light_texture;  // mode 5
};

// ---------------------------------------------------------------------------------------------
// Bins: for each bin, the items (in their order) that fall into it; an item may fall into
// several. Counted, then filled, chunk by chunk in parallel, so the order within a bin is the
// order of the items whatever the thread count.

struct bins {
  // Bin b holds items[start[b]] up to, but not including, items[start[b + 1]]; an empty bin has
  // two equal offsets.
  std::vector<std::size_t> start;  // nbins + 1 offsets into items
  std::vector<std::uint32_t> items;
};

//! each_bin(i, emit) calls emit(b) once for every bin b of item i.
template <typename EachBin>
void bin_items(std::size_t n, std::size_t nbins, EachBin&& each_bin, bins& out) {
  // each_bin runs twice per item, once to count and once to fill, and on several threads at a
  // time. It must emit the same bins both times and write no shared state, or the fill would run
  // past the slots counted for it.
  assert(n < (std::size_t{1} << 32) && "item indices are 32-bit");
  // Below 8192 items there is one chunk, since n / 4096 is then 0 or 1.
  const std::size_t chunks = std::max<std::size_t>(1, std::min(worker_count(), n / 4096));
  // One row of nbins counters per chunk, so that threads count without sharing a counter.
  std::vector<std::size_t> counts(chunks * nbins, 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t* const count = counts.data() + c * nbins;
      for (std::size_t i = n * c / chunks, e = n * (c + 1) / chunks; i < e; ++i)
        each_bin(i, [&](std::size_t b) { ++count[b]; });
    }
  });
  // Turns the counts into write positions, bin by bin and, within a bin, chunk by chunk. With two
  // chunks that counted {2, 1} and {1, 3}, start becomes {0, 3, 7} and the chunks begin writing at
  // {0, 3} and {2, 4}. Earlier chunks hold earlier items, which is what keeps a bin in item order.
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
  // The chunk limits must be computed exactly as in the counting pass. Each chunk then owns its
  // slots in items, so the threads write without a lock.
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
  // Perspective: a vertex is scaled by absfocale over its distance from the eye. With absfocale
  // 500, Z 0 and X 320, a vertex at x 100 and z 500 lands at 320 + 500 * 100 / 1000 = 370. A
  // distance of zero or less gives a useless position, but order_primitives drops every primitive
  // with such a corner.
  if (absfocale) {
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
    // The parallel projection also needs the smallest z. Each piece finds its own and they are
    // merged afterwards, which gives the same minimum however many pieces there are.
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
    // Without an eye distance, depths are moved so that the smallest vertex z becomes 1e5 before Z
    // is added. The sum z + focale_z then stays at 1e5 or more, up to rounding, even for an object
    // with negative coordinates.
    s.focale_z = 1e5f - parallzmin;
  }
}

// ---------------------------------------------------------------------------------------------
// Step 2: which primitives are drawn and in what order, as CImg culls and sorts them.

//! CImg's _quicksort, one partition step: the median-of-three swaps, then the partition;
//! the subranges left to sort go to children.
int quicksort_step(float* v, unsigned int* p, long indm, long indM, bool increasing,
                   std::array<std::pair<long, long>, 2>& children) {
  // v holds the keys and p the permutation, always swapped together. Equal keys have no stable
  // order here, so the comparisons and swaps must stay exactly as they are: another valid sort
  // would draw primitives of equal depth in another order.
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
  // Two or three entries are already sorted by the swaps above.
  if (indM - indm < 3) return 0;
  // The pivot is copied because the swaps below may move the entry at mid. The keys {4, 1, 3, 2},
  // increasing, become {1, 2, 3, 4} in the median swaps; the pivot is 2, the scan ends with j = 0
  // and i = 2, and only the range {2, 3} is left as a child.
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
  // Ranges of one entry are dropped. Entries between j and i equal the pivot and are already in
  // place.
  if (indm < j) children[static_cast<std::size_t>(k++)] = {indm, j};
  if (i < indM) children[static_cast<std::size_t>(k++)] = {i, indM};
  return k;
}

// Finishes a range on the calling thread, depth first. sort_like_cimg calls it once it has split
// the work into enough separate ranges.
void quicksort_range(float* v, unsigned int* p, long indm, long indM, bool increasing) {
  std::array<std::pair<long, long>, 2> children;
  const int k = quicksort_step(v, p, indm, indM, increasing, children);
  for (int c = 0; c < k; ++c) {
    const auto child = children[static_cast<std::size_t>(c)];
    quicksort_range(v, p, child.first, child.second, increasing);
  }
}

//! The same swaps as CImg's sort(permutations, increasing) on [0, n): the two subranges of a
//! partition never overlap, so they are sorted on different threads with the same result.
void sort_like_cimg(float* v, unsigned int* p, std::size_t n, bool increasing) {
  // p starts as the identity, so that after the sort p[k] is the original index of the key now at
  // k.
  for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<unsigned int>(k);
  if (!n) return;
  std::vector<std::pair<long, long>> level{{0L, static_cast<long>(n) - 1}};
  const std::size_t wanted = 8 * worker_count();
  // Splits breadth first until there are about eight ranges per worker, so that uneven ranges
  // still share out well. Small inputs and a single worker skip this and sort the whole range in
  // one go. The loop also ends when no range is left, which means that everything is sorted.
  while (!level.empty() && level.size() < wanted && n >= 65536 && worker_count() > 1) {
    std::vector<std::array<std::pair<long, long>, 2>> children(level.size());
    std::vector<int> counts(level.size());
    parallel_for(level.size(), 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r)
        counts[r] = quicksort_step(v, p, level[r].first, level[r].second, increasing, children[r]);
    });
    // The children are gathered after the parallel step, since their number varies per range and
    // push_back on a shared vector would race.
    std::vector<std::pair<long, long>> next;
    for (std::size_t r = 0; r < level.size(); ++r)
      for (int c = 0; c < counts[r]; ++c) next.push_back(children[r][static_cast<std::size_t>(c)]);
    level.swap(next);
  }
  parallel_blocks(level.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r)
      quicksort_range(v, p, level[r].first, level[r].second, increasing);
  });
}

void order_primitives(scene& s, bool with_zbuffer) {
  const std::size_t np = s.primitives.size();
  // In perspective a corner must be more than 1.5 in front of the eye: with absfocale 500, Z + z
  // must exceed -498.5, so that the divisor in project exceeds 1.5. In parallel projection the
  // limit is CImg's lowest float, which lets any ordinary depth through.
  const float zmin = s.absfocale ? 1.5f - s.absfocale : cimg::type<float>::min();
  const float fw = static_cast<float>(s.width), fh = static_cast<float>(s.height);
  const float* const vz = s.vertices.data(0, 2);
  const float Z = s.Z;
  const bool double_sided = s.double_sided;
  std::vector<float> zrange(np);
  std::vector<unsigned char> visible(np, 0);
  // Several threads may set it, but none clears it, so the result doesn't depend on their timing.
  std::atomic<bool> far{false};
  parallel_for(np, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) {
      const CImg<unsigned int>& primitive = s.primitives[static_cast<unsigned int>(l)];
      const unsigned int* const ind = primitive.data();
      switch (primitive.size()) {
        case 1: {
          // A point is not tested against the window here. One above or below the image gets no
          // rows in primitive_rows and so reaches no band.
          const float z0 = Z + vz[ind[0]];
          if (z0 > zmin) {
            visible[l] = 1;
            zrange[l] = z0;
          }
        } break;
        case 2: {
          const unsigned int i0 = ind[0], i1 = ind[1];
          const float x0 = s.px[i0], y0 = s.py[i0], z0 = Z + vz[i0], x1 = s.px[i1], y1 = s.py[i1],
                      z1 = Z + vz[i1];
          float xm, xM, ym, yM;
          if (x0 < x1) {
            xm = x0;
            xM = x1;
          } else {
            xm = x1;
            xM = x0;
          }
          if (y0 < y1) {
            ym = y0;
            yM = y1;
          } else {
            ym = y1;
            yM = y0;
          }
          // Keeps a segment whose bounding box meets the window, which is a coarse test: a
          // diagonal that passes outside a corner still counts as visible. Both ends must be in
          // front of the limit, because a segment is not cut at the eye. The mean depth is the
          // sort key.
          if (xM >= 0 && xm < fw && yM >= 0 && ym < fh && z0 > zmin && z1 > zmin) {
            visible[l] = 1;
            zrange[l] = (z0 + z1) / 2;
          }
        } break;
        case 3: {
          const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2];
          const float x0 = s.px[i0], y0 = s.py[i0], z0 = Z + vz[i0], x1 = s.px[i1], y1 = s.py[i1],
                      z1 = Z + vz[i1], x2 = s.px[i2], y2 = s.py[i2], z2 = Z + vz[i2];
          float xm, xM, ym, yM;
          if (x0 < x1) {
            xm = x0;
            xM = x1;
          } else {
            xm = x1;
            xM = x0;
          }
          if (x2 < xm) xm = x2;
          if (x2 > xM) xM = x2;
          if (y0 < y1) {
            ym = y0;
            yM = y1;
          } else {
            ym = y1;
            yM = y0;
          }
          if (y2 < ym) ym = y2;
          if (y2 > yM) yM = y2;
          if (xM >= 0 && xm < fw && yM >= 0 && ym < fh && z0 > zmin && z1 > zmin && z2 > zmin) {
            // Twice the signed area on the screen, where y grows downwards. Corners (0, 0), (0,
            // 10), (10, 0) give 0 * 0 - 10 * 10 = -100 and are drawn; the reverse order gives 100
            // and is culled unless double_sided. A triangle seen edge-on has d = 0 and is culled
            // too when single-sided.
            const float d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
            if (double_sided || d < 0) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2) / 3;
            }
          }
        } break;
        default: {  // 4, as render_object3d checked
          const unsigned int i0 = ind[0], i1 = ind[1], i2 = ind[2], i3 = ind[3];
          const float x0 = s.px[i0], y0 = s.py[i0], z0 = Z + vz[i0], x1 = s.px[i1], y1 = s.py[i1],
                      z1 = Z + vz[i1], x2 = s.px[i2], y2 = s.py[i2], z2 = Z + vz[i2], x3 = s.px[i3],
                      y3 = s.py[i3], z3 = Z + vz[i3];
          float xm, xM, ym, yM;
          if (x0 < x1) {
            xm = x0;
            xM = x1;
          } else {
            xm = x1;
            xM = x0;
          }
          if (x2 < xm) xm = x2;
          if (x2 > xM) xM = x2;
          if (x3 < xm) xm = x3;
          if (x3 > xM) xM = x3;
          if (y0 < y1) {
            ym = y0;
            yM = y1;
          } else {
            ym = y1;
            yM = y0;
          }
          if (y2 < ym) ym = y2;
          if (y2 > yM) yM = y2;
          if (y3 < ym) ym = y3;
          if (y3 > yM) yM = y3;
          if (xM >= 0 && xm < fw && yM >= 0 && ym < fh && z0 > zmin && z1 > zmin && z2 > zmin &&
              z3 > zmin) {
            // The first three corners alone decide which way a quadrangle faces, while all four
            // count for the window test and the mean depth.
            const float d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
            if (double_sided || d < 0) {
              visible[l] = 1;
              zrange[l] = (z0 + z1 + z2 + z3) / 4;
            }
          }
        }
      }
      // Rounded rows are moved by a band's first row: stay far from int overflow.
      if (visible[l])
        for (const unsigned int i : primitive)
          if (!(s.py[i] > -1e9f && s.py[i] < 1e9f)) far = true;
    }
  });
  // Written as a negated range test so that a NaN row also counts as far. Only rows are tested,
  // since a band moves y and leaves x alone.
  s.far = far;

  // Compaction in primitive order: counts per chunk, then each chunk writes from its offset.
  const std::size_t chunks =
      std::max<std::size_t>(1, std::min(worker_count(), np / primitive_grain));
  std::vector<std::size_t> offsets(chunks + 1, 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t k = 0;
      for (std::size_t l = np * c / chunks, e = np * (c + 1) / chunks; l < e; ++l) k += visible[l];
      offsets[c + 1] = k;
    }
  });
  // Turns the counts into starting positions: chunks that hold 3 and 2 visible primitives change
  // {0, 3, 2} into {0, 3, 5}, whose last entry is the total.
  for (std::size_t c = 0; c < chunks; ++c) offsets[c + 1] += offsets[c];
  const std::size_t nb_visibles = offsets[chunks];
  std::vector<unsigned int> visibles(nb_visibles);
  std::vector<float> zr(nb_visibles);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t k = offsets[c];
      for (std::size_t l = np * c / chunks, e = np * (c + 1) / chunks; l < e; ++l)
        if (visible[l]) {
          visibles[k] = static_cast<unsigned int>(l);
          zr[k++] = zrange[l];
        }
    }
  });
  // Replacing the vectors, rather than clearing them, gives their memory back before the sort
  // allocates its own.
  zrange = std::vector<float>();
  visible = std::vector<unsigned char>();

  std::vector<unsigned int> permutations(nb_visibles);
  // With a depth buffer the nearest primitives come first, so that later hidden pixels fail the
  // depth test. Without one the farthest come first and nearer ones paint over them.
  sort_like_cimg(zr.data(), permutations.data(), nb_visibles, with_zbuffer);
  // The sort permutes positions in the compacted list, so they are mapped back to primitive
  // numbers here. A position in order is also the index of a mode 3 brightness.
  s.order.resize(nb_visibles);
  parallel_for(nb_visibles, primitive_grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t l = b; l < e; ++l) s.order[l] = visibles[permutations[l]];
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
  // The lock covers both the test and the rebuild, so two renders at once cannot mix one light's
  // settings with another's texture.
  static std::mutex mutex;
  static std::shared_ptr<const CImg<float>> texture;
  static float olightx = 0, olighty = 0, olightz = 0, ospecular_shininess = 0;
  const std::lock_guard<std::mutex> lock(mutex);
  // A texture with more channels than asked for is reused as it is. The key leaves out nspec and
  // nsl1 to nsl3 as well, so a change in the specular lightness alone doesn't rebuild it.
  if (!texture || lightx != olightx || lighty != olighty || lightz != olightz ||
      specular_shininess != ospecular_shininess || texture->spectrum() < spectrum) {
    // Built aside and published only when complete. A render that still holds the previous texture
    // keeps it alive through its own pointer, and a failed allocation leaves the old cache in
    // place.
    auto made = std::make_shared<CImg<float>>(512, 512);
    CImg<float>& t = *made;
    // Places the highlight where a normal pointing at the light will look it up. The half width is
    // 511 / 2 = 255 in integers, so a light with no sideways offset is centred at 255 and one
    // fully to the side at 0 or 510.
    const float dlx = lightx - X, dly = lighty - Y, dlz = lightz - Z,
                nl = cimg::hypot(dlx, dly, dlz),
                nlx = static_cast<float>((t.width() - 1) / 2) * (1 + dlx / nl),
                nly = static_cast<float>((t.height() - 1) / 2) * (1 + dly / nl), white[] = {1};
    t.draw_gaussian(nlx, nly, static_cast<float>(t.width()) / 3.f, white);
    cimg_forXY(t, x, y) {
      const float factor = t(x, y);
      // Values above nspec go through the highlight curve computed in light and are capped at 2;
      // the rest of the Gaussian stays as drawn.
      if (factor > nspec) t(x, y) = std::min(2.f, nsl1 * factor * factor + nsl2 * factor + nsl3);
    }
    // Negative sizes are percentages in CImg, so width and height stay and the one channel is
    // repeated for every channel of the image.
    t.resize(-100, -100, 1, spectrum);
    texture = made;
    olightx = lightx;
    olighty = lighty;
    olightz = lightz;
    ospecular_shininess = specular_shininess;
  }
  return texture;
}

void light(scene& s, float lightx, float lighty, float lightz, float specular_lightness,
           float specular_shininess) {
  // The highlight curve is a parabola that meets the plain cosine at nspec with slope 1 and
  // reaches nspec2 at a cosine of 1. Lightness 0.5 and shininess 1 give nspec 0.5, nspec2 2, nsl1
  // 4, nsl2 -3 and nsl3 1: a cosine of 0.5 stays 0.5 and a cosine of 1 becomes 4 - 3 + 1 = 2.
  // Values over 1 brighten the colour.
  const float nspec = 1 - (specular_lightness < 0.f
                               ? 0.f
                               : (specular_lightness > 1.f ? 1.f : specular_lightness)),
              nspec2 = 1 + (specular_shininess < 0.f ? 0.f : specular_shininess),
              nsl1 = (nspec2 - 1) / cimg::sqr(nspec - 1), nsl2 = 1 - 2 * nsl1 * nspec,
              nsl3 = nspec2 - nsl1 - nsl2;
  const float X = s.X, Y = s.Y, Z = s.Z;
  const CImg<float>& V = s.vertices;
  // Flat shading: one brightness per primitive, stored at its place in drawing order, so this has
  // to run after order_primitives.
  if (s.render_type == 3) {
    const std::size_t nb = s.order.size();
    s.lightprops.assign(static_cast<unsigned int>(nb));
    parallel_for(nb, primitive_grain, [&](std::size_t b, std::size_t e) {
      for (std::size_t l = b; l < e; ++l) {
        const CImg<unsigned int>& primitive = s.primitives[s.order[l]];
        const unsigned int psize = static_cast<unsigned int>(primitive.size());
        // The brightness is the cosine between the normal and the direction to the light, taken at
        // the centre of the first three corners, even for a quadrangle. Its absolute value is
        // used, so both sides are lit alike. The 1e-5 terms keep a triangle without area from
        // dividing by zero; it gets 0.
        if (psize == 3 || psize == 4) {
          const unsigned int i0 = primitive(0), i1 = primitive(1), i2 = primitive(2);
          const float x0 = V(i0, 0), y0 = V(i0, 1), z0 = V(i0, 2), x1 = V(i1, 0), y1 = V(i1, 1),
                      z1 = V(i1, 2), x2 = V(i2, 0), y2 = V(i2, 1), z2 = V(i2, 2), dx1 = x1 - x0,
                      dy1 = y1 - y0, dz1 = z1 - z0, dx2 = x2 - x0, dy2 = y2 - y0, dz2 = z2 - z0,
                      nx = dy1 * dz2 - dz1 * dy2, ny = dz1 * dx2 - dx1 * dz2,
                      nz = dx1 * dy2 - dy1 * dx2, norm = 1e-5f + cimg::hypot(nx, ny, nz),
                      lx = X + (x0 + x1 + x2) / 3 - lightx, ly = Y + (y0 + y1 + y2) / 3 - lighty,
                      lz = Z + (z0 + z1 + z2) / 3 - lightz, nl = 1e-5f + cimg::hypot(lx, ly, lz),
                      factor = std::max(cimg::abs(-lx * nx - ly * ny - lz * nz) / (norm * nl), 0.f);
          s.lightprops[l] =
              factor <= nspec ? factor : (nsl1 * factor * factor + nsl2 * factor + nsl3);
        } else
          s.lightprops[l] = 1;
      }
    });
    return;
  }
  // Modes 0 to 2 draw plain colours and need no light.
  if (s.render_type != 4 && s.render_type != 5) return;

  if (s.render_type == 5)
    s.light_texture = phong_light_texture(lightx, lighty, lightz, X, Y, Z, nspec, nsl1, nsl2, nsl3,
                                          specular_shininess, s.spectrum);

  // The unit normal of every visible triangle or quadrangle, in primitive order.
  const std::vector<unsigned int>& visibles = s.visibles;
  const std::size_t nb = visibles.size();
  // Entries of points and segments are left unset in face terms: they stay 0 and are not read,
  // because the binning below skips those primitives.
  std::vector<float> face(3 * nb);
  std::vector<unsigned char> side(nb);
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
      // In double-sided mode, normals that point away from the viewer are summed apart, in columns
      // 3 to 5. Added to the others, opposite windings around a vertex would cancel out.
      side[l] = (s.double_sided && nz > 0) ? 3 : 0;
    }
  });

  // Each thread owns a range of vertices and adds, in primitive order, the normals of the
  // primitives that touch it: the same sums in the same order as CImg's single loop.
  const std::size_t nv = static_cast<std::size_t>(V.width());
  // nv is above zero here, because render_object3d returns early on an object without vertices;
  // owner_of divides by it.
  const std::size_t owners = std::max<std::size_t>(1, std::min(worker_count(), nv / 4096));
  auto owner_of = [&](unsigned int v) { return static_cast<std::size_t>(v) * owners / nv; };
  bins by_owner;
  bin_items(
      nb, owners,
      [&](std::size_t l, auto&& emit) {
        const CImg<unsigned int>& primitive = s.primitives[visibles[l]];
        const unsigned int psize = static_cast<unsigned int>(primitive.size());
        if (psize < 3) return;
        // Lists an owner once even when several corners belong to it. The owner's loop visits all
        // corners of a listed primitive, so a second listing would add its normals twice. Four
        // slots suffice because own_case admits at most four corners.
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

  // Starts at zero because the normals are summed into it. A vertex that no visible face touches
  // keeps a zero normal.
  CImg<float> normals(static_cast<unsigned int>(nv), 6, 1, 1, 0);
  // For the 512 wide texture this is 255, the same half width phong_light_texture uses to place
  // the highlight.
  const unsigned int lw2 = s.light_texture ? s.light_texture->width() / 2 - 1 : 0,
                     lh2 = s.light_texture ? s.light_texture->height() / 2 - 1 : 0;
  if (s.render_type == 4)
    s.lightprops.assign(static_cast<unsigned int>(nv));
  else
    s.lightprops.assign(static_cast<unsigned int>(nv), 2);
  parallel_for(owners, 1, [&](std::size_t o0, std::size_t o1) {
    for (std::size_t o = o0; o < o1; ++o) {
      // The range is rounded up to match owner_of, which rounds down. With 10001 vertices and 2
      // owners, owner_of(5000) is 10000 / 10001 = 0 and owner_of(5001) is 1, and vb for owner 1 is
      // 10002 / 2 = 5001. A mismatch would leave a vertex unlit or let two threads write it.
      const std::size_t vb = (nv * o + owners - 1) / owners,
                        ve = (nv * (o + 1) + owners - 1) / owners;
      for (std::size_t k = by_owner.start[o]; k < by_owner.start[o + 1]; ++k) {
        const std::size_t l = by_owner.items[k];
        const CImg<unsigned int>& primitive = s.primitives[visibles[l]];
        const unsigned int psize = static_cast<unsigned int>(primitive.size());
        const unsigned int ix = side[l];
        for (unsigned int q = 0; q < psize; ++q) {
          const unsigned int v = primitive[q];
          // Corners of other owners are left to them, as the primitive is listed there too. This
          // keeps every write to normals inside one thread's range.
          if (owner_of(v) != o) continue;
          normals(v, ix) += face[3 * l];
          normals(v, ix + 1) += face[3 * l + 1];
          normals(v, ix + 2) += face[3 * l + 2];
        }
      }
      for (std::size_t p = vb; p < ve; ++p) {
        const unsigned int v = static_cast<unsigned int>(p);
        // Keeps the longer of the two sums, turned towards the viewer. A vertex touched only by
        // away-facing faces with the sum (0, 0, 2) has n0 = 0 and n1 = 4 and ends with (0, 0, -2).
        // This must follow the whole summing loop.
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
        // Here the cosine is cut at 0 instead of taken as an absolute value, so a vertex turned
        // away from the light is black. The vertex's own position gives the light direction.
        if (s.render_type == 4) {
          const float lx = X + V(v, 0) - lightx, ly = Y + V(v, 1) - lighty,
                      lz = Z + V(v, 2) - lightz, nl = 1e-5f + cimg::hypot(lx, ly, lz),
                      factor = std::max((-lx * nx - ly * ny - lz * nz) / (norm * nl), 0.f);
          s.lightprops[v] =
              factor <= nspec ? factor : (nsl1 * factor * factor + nsl2 * factor + nsl3);
        } else {
          // The normal's x and y select a point of the light texture. One facing the viewer, (0,
          // 0, -1), maps to the centre (255, 255); sideways components move it towards 0 or 510.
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

int round_coordinate(float v) { return cimg::uiround(v); }

//! The rows [ylo, yhi] of the image that sorted primitive l can touch; empty when ylo > yhi.
void primitive_rows(const scene& s, std::size_t l, int& ylo, int& yhi) {
  const CImg<unsigned int>& primitive = s.primitives[s.order[l]];
  const unsigned int* const ind = primitive.data();
  int lo = round_coordinate(s.py[ind[0]]), hi = lo;
  for (unsigned int q = 1; q < primitive.size(); ++q) {
    const int y = round_coordinate(s.py[ind[q]]);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  // Clipping makes an invisible span empty by itself: rows -5 to -2 become ylo = 0 and yhi = -2.
  // Callers must test ylo <= yhi before using either as an index.
  ylo = std::max(lo, 0);
  yhi = std::min(hi, s.height - 1);
}

//! Draws the sorted primitives listed in items into img, the rows [r0, r0 + img.height()) of
//! the whole image, with CImg's own routines and arguments.
void draw_band(const scene& s, CImg<unsigned char>& img, CImg<float>& zbuffer, int r0,
               const std::uint32_t* items, std::size_t count) {
  // Reads the scene without changing it, so several bands can run at once, each with its own img
  // and zbuffer. Primitives that stick out above or below the band are clipped by CImg's routines.
  const unsigned int render_type = s.render_type;
  const float Z = s.Z, _focale = s.focale_z, opacity = 1;
  const CImg<float>& V = s.vertices;
  const CImg<float>& lightprops = s.lightprops;
  const CImg<float> no_texture;
  const CImg<float>& light_texture = s.light_texture ? *s.light_texture : no_texture;
  auto X_ = [&](unsigned int n) { return round_coordinate(s.px[n]); };
  // The row is rounded before it is moved. Rounding s.py[n] - r0 could land on another row and
  // show a seam between bands.
  auto Y_ = [&](unsigned int n) { return round_coordinate(s.py[n]) - r0; };
  // items must be in ascending order, as bin_items leaves them: without a depth buffer, later
  // primitives have to paint over earlier ones.
  for (std::size_t k = 0; k < count; ++k) {
    // l is the place in drawing order, which indexes the mode 3 brightness; n_primitive is the
    // number in the caller's lists, which indexes the colours.
    const unsigned int l = items[k];
    const unsigned int n_primitive = s.order[l];
    const CImg<unsigned int>& primitive = s.primitives[n_primitive];
    const unsigned char* const pcolor = s.colors[n_primitive].data();
    switch (primitive.size()) {
      case 1: {
        const unsigned int n0 = primitive[0];
        img.draw_point(X_(n0), Y_(n0), pcolor, opacity);
      } break;
      case 2: {
        const unsigned int n0 = primitive[0], n1 = primitive[1];
        const int x0 = X_(n0), y0 = Y_(n0), x1 = X_(n1), y1 = Y_(n1);
        // The depth handed to CImg is measured from the eye in perspective, and so exceeds 1.5 for
        // anything that passed the culling.
        const float z0 = V(n0, 2) + Z + _focale, z1 = V(n1, 2) + Z + _focale;
        // Mode 0 shows only the end points, and like all point drawing here it ignores the depth
        // buffer.
        if (render_type) {
          if (zbuffer)
            img.draw_line(zbuffer, x0, y0, z0, x1, y1, z1, pcolor, opacity);
          else
            img.draw_line(x0, y0, x1, y1, pcolor, opacity);
        } else
          img.draw_point(x0, y0, pcolor, opacity).draw_point(x1, y1, pcolor, opacity);
      } break;
      case 3: {
        const unsigned int n0 = primitive[0], n1 = primitive[1], n2 = primitive[2];
        const int x0 = X_(n0), y0 = Y_(n0), x1 = X_(n1), y1 = Y_(n1), x2 = X_(n2), y2 = Y_(n2);
        const float z0 = V(n0, 2) + Z + _focale, z1 = V(n1, 2) + Z + _focale,
                    z2 = V(n2, 2) + Z + _focale;
        switch (render_type) {
          case 0:
            img.draw_point(x0, y0, pcolor, opacity)
                .draw_point(x1, y1, pcolor, opacity)
                .draw_point(x2, y2, pcolor, opacity);
            break;
          case 1:
            if (zbuffer)
              img.draw_line(zbuffer, x0, y0, z0, x1, y1, z1, pcolor, opacity)
                  .draw_line(zbuffer, x0, y0, z0, x2, y2, z2, pcolor, opacity)
                  .draw_line(zbuffer, x1, y1, z1, x2, y2, z2, pcolor, opacity);
            else
              img.draw_line(x0, y0, x1, y1, pcolor, opacity)
                  .draw_line(x0, y0, x2, y2, pcolor, opacity)
                  .draw_line(x1, y1, x2, y2, pcolor, opacity);
            break;
          case 2:
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity);
            break;
          // One brightness for the whole face, looked up by drawing position l; modes 4 and 5 look
          // theirs up by vertex number.
          case 3:
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity,
                                lightprops(l));
            else
              img._draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity, lightprops(l));
            break;
          case 4:
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, lightprops(n0),
                                lightprops(n1), lightprops(n2), opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, lightprops(n0), lightprops(n1),
                                lightprops(n2), opacity);
            break;
          case 5: {
            // The texture coordinates are rounded to whole texels, which is what CImg's
            // light-textured triangles take.
            const unsigned int lx0 = static_cast<unsigned int>(cimg::uiround(lightprops(n0, 0))),
                               ly0 = static_cast<unsigned int>(cimg::uiround(lightprops(n0, 1))),
                               lx1 = static_cast<unsigned int>(cimg::uiround(lightprops(n1, 0))),
                               ly1 = static_cast<unsigned int>(cimg::uiround(lightprops(n1, 1))),
                               lx2 = static_cast<unsigned int>(cimg::uiround(lightprops(n2, 0))),
                               ly2 = static_cast<unsigned int>(cimg::uiround(lightprops(n2, 1)));
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, light_texture,
                                static_cast<int>(lx0), static_cast<int>(ly0), static_cast<int>(lx1),
                                static_cast<int>(ly1), static_cast<int>(lx2), static_cast<int>(ly2),
                                opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, light_texture,
                                static_cast<int>(lx0), static_cast<int>(ly0), static_cast<int>(lx1),
                                static_cast<int>(ly1), static_cast<int>(lx2), static_cast<int>(ly2),
                                opacity);
          } break;
        }
      } break;
      default: {  // 4
        // The division truncates towards zero, so the order matters. Rows 0, 0, 1, 2 average to 0,
        // and with r0 = 1 yc is -1; the moved rows -1, -1, 0, 1 sum to -1 and would give 0, a
        // different centre from the one the whole image gets.
        const unsigned int n0 = primitive[0], n1 = primitive[1], n2 = primitive[2],
                           n3 = primitive[3];
        // The centre from the image's own rows, then moved: integer division does not commute
        // with the shift.
        const int x0 = X_(n0), x1 = X_(n1), x2 = X_(n2), x3 = X_(n3),
                  oy0 = round_coordinate(s.py[n0]), oy1 = round_coordinate(s.py[n1]),
                  oy2 = round_coordinate(s.py[n2]), oy3 = round_coordinate(s.py[n3]),
                  xc = (x0 + x1 + x2 + x3) / 4, yc = (oy0 + oy1 + oy2 + oy3) / 4 - r0,
                  y0 = oy0 - r0, y1 = oy1 - r0, y2 = oy2 - r0, y3 = oy3 - r0;
        const float z0 = V(n0, 2) + Z + _focale, z1 = V(n1, 2) + Z + _focale,
                    z2 = V(n2, 2) + Z + _focale, z3 = V(n3, 2) + Z + _focale,
                    zc = (z0 + z1 + z2 + z3) / 4;
        switch (render_type) {
          case 0:
            img.draw_point(x0, y0, pcolor, opacity)
                .draw_point(x1, y1, pcolor, opacity)
                .draw_point(x2, y2, pcolor, opacity)
                .draw_point(x3, y3, pcolor, opacity);
            break;
          case 1:
            if (zbuffer)
              img.draw_line(zbuffer, x0, y0, z0, x1, y1, z1, pcolor, opacity)
                  .draw_line(zbuffer, x1, y1, z1, x2, y2, z2, pcolor, opacity)
                  .draw_line(zbuffer, x2, y2, z2, x3, y3, z3, pcolor, opacity)
                  .draw_line(zbuffer, x3, y3, z3, x0, y0, z0, pcolor, opacity);
            else
              img.draw_line(x0, y0, x1, y1, pcolor, opacity)
                  .draw_line(x1, y1, x2, y2, pcolor, opacity)
                  .draw_line(x2, y2, x3, y3, pcolor, opacity)
                  .draw_line(x3, y3, x0, y0, pcolor, opacity);
            break;
          // Modes 2 and 3 split the quadrangle along the diagonal from corner 0 to corner 2. Modes
          // 4 and 5 use four triangles around the centre, so that light varies evenly from all
          // corners.
          case 2:
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity)
                  .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, pcolor, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity)
                  .draw_triangle(x0, y0, x2, y2, x3, y3, pcolor, opacity);
            break;
          case 3:
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, x2, y2, z2, pcolor, opacity,
                                lightprops(l))
                  .draw_triangle(zbuffer, x0, y0, z0, x2, y2, z2, x3, y3, z3, pcolor, opacity,
                                 lightprops(l));
            else
              img._draw_triangle(x0, y0, x1, y1, x2, y2, pcolor, opacity, lightprops(l))
                  ._draw_triangle(x0, y0, x2, y2, x3, y3, pcolor, opacity, lightprops(l));
            break;
          case 4: {
            // Brightnesses 0.2, 0.4, 0.6 and 1.0 give a centre of 1.8 / 4 = 0.45, where a plain
            // average would be 0.55. It has to stay so for the pixels to match CImg's.
            const float lightprop0 = lightprops(n0), lightprop1 = lightprops(n1),
                        lightprop2 = lightprops(n2), lightprop3 = lightprops(n3),
                        // CImg's own average counts the third corner twice.
                lightpropc = (lightprop0 + lightprop1 + lightprop2 + lightprop2) / 4;
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, pcolor, lightprop0,
                                lightprop1, lightpropc, opacity)
                  .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, pcolor, lightprop1,
                                 lightprop2, lightpropc, opacity)
                  .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, pcolor, lightprop2,
                                 lightprop3, lightpropc, opacity)
                  .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, pcolor, lightprop3,
                                 lightprop0, lightpropc, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, xc, yc, pcolor, lightprop0, lightprop1, lightpropc,
                                opacity)
                  .draw_triangle(x1, y1, x2, y2, xc, yc, pcolor, lightprop1, lightprop2, lightpropc,
                                 opacity)
                  .draw_triangle(x2, y2, x3, y3, xc, yc, pcolor, lightprop2, lightprop3, lightpropc,
                                 opacity)
                  .draw_triangle(x3, y3, x0, y0, xc, yc, pcolor, lightprop3, lightprop0, lightpropc,
                                 opacity);
          } break;
          case 5: {
            // The centre's texel is an integer average of rounded corners, so it drops the
            // fraction: 255, 255, 256, 256 give 1022 / 4 = 255.
            const unsigned int lx0 = static_cast<unsigned int>(cimg::uiround(lightprops(n0, 0))),
                               ly0 = static_cast<unsigned int>(cimg::uiround(lightprops(n0, 1))),
                               lx1 = static_cast<unsigned int>(cimg::uiround(lightprops(n1, 0))),
                               ly1 = static_cast<unsigned int>(cimg::uiround(lightprops(n1, 1))),
                               lx2 = static_cast<unsigned int>(cimg::uiround(lightprops(n2, 0))),
                               ly2 = static_cast<unsigned int>(cimg::uiround(lightprops(n2, 1))),
                               lx3 = static_cast<unsigned int>(cimg::uiround(lightprops(n3, 0))),
                               ly3 = static_cast<unsigned int>(cimg::uiround(lightprops(n3, 1))),
                               lxc = (lx0 + lx1 + lx2 + lx3) / 4, lyc = (ly0 + ly1 + ly2 + ly3) / 4;
            const int ilx0 = static_cast<int>(lx0), ily0 = static_cast<int>(ly0),
                      ilx1 = static_cast<int>(lx1), ily1 = static_cast<int>(ly1),
                      ilx2 = static_cast<int>(lx2), ily2 = static_cast<int>(ly2),
                      ilx3 = static_cast<int>(lx3), ily3 = static_cast<int>(ly3),
                      ilxc = static_cast<int>(lxc), ilyc = static_cast<int>(lyc);
            if (zbuffer)
              img.draw_triangle(zbuffer, x0, y0, z0, x1, y1, z1, xc, yc, zc, pcolor, light_texture,
                                ilx0, ily0, ilx1, ily1, ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x1, y1, z1, x2, y2, z2, xc, yc, zc, pcolor, light_texture,
                                 ilx1, ily1, ilx2, ily2, ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x2, y2, z2, x3, y3, z3, xc, yc, zc, pcolor, light_texture,
                                 ilx2, ily2, ilx3, ily3, ilxc, ilyc, opacity)
                  .draw_triangle(zbuffer, x3, y3, z3, x0, y0, z0, xc, yc, zc, pcolor, light_texture,
                                 ilx3, ily3, ilx0, ily0, ilxc, ilyc, opacity);
            else
              img.draw_triangle(x0, y0, x1, y1, xc, yc, pcolor, light_texture, ilx0, ily0, ilx1,
                                ily1, ilxc, ilyc, opacity)
                  .draw_triangle(x1, y1, x2, y2, xc, yc, pcolor, light_texture, ilx1, ily1, ilx2,
                                 ily2, ilxc, ilyc, opacity)
                  .draw_triangle(x2, y2, x3, y3, xc, yc, pcolor, light_texture, ilx2, ily2, ilx3,
                                 ily3, ilxc, ilyc, opacity)
                  .draw_triangle(x3, y3, x0, y0, xc, yc, pcolor, light_texture, ilx3, ily3, ilx0,
                                 ily0, ilxc, ilyc, opacity);
          } break;
        }
      }
    }
  }
}

void rasterize(const scene& s, CImg<unsigned char>& image, CImg<float>& zbuffer) {
  const std::size_t nb = s.order.size();
  const int H = s.height;
  if (!nb) return;
  // Never more bands than rows, so that every band can have at least one.
  const std::size_t bands_wanted =
      std::min<std::size_t>(static_cast<std::size_t>(H), worker_count());

  // The rows each primitive spans, and how busy each row is, to cut bands of equal work.
  std::vector<int> ylo(nb), yhi(nb);
  const std::size_t chunks =
      std::max<std::size_t>(1, std::min(worker_count(), nb / primitive_grain));
  // Each chunk records where spans begin and end instead of counting every row. A primitive on
  // rows 2 to 4 adds 1 at row 2 and takes 1 away at row 5, and a running sum then counts it on
  // rows 2, 3 and 4. The extra entry at H takes the end of spans that reach the last row.
  std::vector<long long> diff(chunks * static_cast<std::size_t>(H + 1), 0);
  parallel_for(chunks, 1, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      long long* const d = diff.data() + c * static_cast<std::size_t>(H + 1);
      for (std::size_t l = nb * c / chunks, e = nb * (c + 1) / chunks; l < e; ++l) {
        primitive_rows(s, l, ylo[l], yhi[l]);
        if (ylo[l] <= yhi[l]) {
          ++d[ylo[l]];
          --d[yhi[l] + 1];
        }
      }
    }
  });
  std::vector<int> first_row{0};
  if (bands_wanted > 1) {
    // cumulative[y] is the cost of all rows above y. The 1 per row makes it grow even over empty
    // rows, so they are shared out too.
    std::vector<double> cumulative(static_cast<std::size_t>(H) + 1, 0);
    long long running = 0;
    for (int y = 0; y < H; ++y) {
      for (std::size_t c = 0; c < chunks; ++c)
        running += diff[c * static_cast<std::size_t>(H + 1) + static_cast<std::size_t>(y)];
      // A row costs its primitives plus a little for its pixels and its copies.
      cumulative[static_cast<std::size_t>(y) + 1] =
          cumulative[static_cast<std::size_t>(y)] + static_cast<double>(running) + 1.0;
    }
    const double total = cumulative.back();
    // Cuts where the cost so far reaches b shares of the total. Four rows with 0, 0, 3 and 3
    // primitives cost 1, 1, 4 and 4, so cumulative is 0, 1, 2, 6, 10. For two bands the goal is 5,
    // first met at y = 3, which gives rows 0 to 2 and row 3.
    for (std::size_t b = 1; b < bands_wanted; ++b) {
      const double goal = total * static_cast<double>(b) / static_cast<double>(bands_wanted);
      // Starting one row below the previous cut keeps the cuts strictly increasing, even when one
      // crowded row covers several goals.
      int y = first_row.back() + 1;
      while (y < H && cumulative[static_cast<std::size_t>(y)] < goal) ++y;
      const int room = H - static_cast<int>(bands_wanted - b);  // leave a row for each later band
      first_row.push_back(std::min(y, room));
    }
  }
  // The closing entry lets band b be read as rows first_row[b] to first_row[b + 1] - 1.
  first_row.push_back(H);
  const std::size_t nbands = first_row.size() - 1;
  diff = std::vector<long long>();

  std::vector<int> band_of_row(static_cast<std::size_t>(H));
  for (std::size_t b = 0; b < nbands; ++b)
    for (int y = first_row[b]; y < first_row[b + 1]; ++y)
      band_of_row[static_cast<std::size_t>(y)] = static_cast<int>(b);
  bins by_band;
  bin_items(
      nb, nbands,
      [&](std::size_t l, auto&& emit) {
        // Must come first: an empty span may have row numbers outside the image, which band_of_row
        // cannot take. A primitive that crosses a cut is emitted to each band it touches and drawn
        // in part by each.
        if (ylo[l] > yhi[l]) return;
        for (int b = band_of_row[static_cast<std::size_t>(ylo[l])];
             b <= band_of_row[static_cast<std::size_t>(yhi[l])]; ++b)
          emit(static_cast<std::size_t>(b));
      },
      by_band);
  ylo = std::vector<int>();
  yhi = std::vector<int>();

  // A single band draws straight into the caller's image and saves the copies.
  if (nbands == 1) {
    draw_band(s, image, zbuffer, 0, by_band.items.data(), by_band.items.size());
    return;
  }
  const unsigned int w = static_cast<unsigned int>(image.width());
  const int spectrum = image.spectrum();
  parallel_for(nbands, 1, [&](std::size_t b0, std::size_t b1) {
    for (std::size_t b = b0; b < b1; ++b) {
      const int r0 = first_row[b];
      const unsigned int h = static_cast<unsigned int>(first_row[b + 1] - r0);
      const std::size_t plane = static_cast<std::size_t>(w) * h;
      // The band starts as a copy of the image's rows, because the drawing covers only some pixels
      // and the background must survive the copy back. CImg stores each channel as consecutive
      // rows, so the band is one block of memory per channel.
      CImg<unsigned char> band(w, h, 1, static_cast<unsigned int>(spectrum));
      for (int c = 0; c < spectrum; ++c)
        std::memcpy(band.data(0, 0, 0, static_cast<unsigned int>(c)),
                    image.data(0, static_cast<unsigned int>(r0), 0, static_cast<unsigned int>(c)),
                    plane);
      CImg<float> zband;
      // The depths already in the buffer are copied in too, so that earlier objects go on hiding
      // this one, and the updated depths go back for the next object. An empty zband tells
      // draw_band to draw without depth tests.
      if (zbuffer) {
        zband.assign(w, h);
        std::memcpy(zband.data(), zbuffer.data(0, static_cast<unsigned int>(r0)),
                    plane * sizeof(float));
      }
      draw_band(s, band, zband, r0, by_band.items.data() + by_band.start[b],
                by_band.start[b + 1] - by_band.start[b]);
      // Bands cover separate rows, so the threads write back without a lock.
      for (int c = 0; c < spectrum; ++c)
        std::memcpy(image.data(0, static_cast<unsigned int>(r0), 0, static_cast<unsigned int>(c)),
                    band.data(0, 0, 0, static_cast<unsigned int>(c)), plane);
      if (zbuffer)
        std::memcpy(zbuffer.data(0, static_cast<unsigned int>(r0)), zband.data(),
                    plane * sizeof(float));
    }
  });
}

//! Whether the object is one this renderer draws itself; otherwise CImg draws it.
bool own_case(const CImg<unsigned char>& image, const CImg<float>& zbuffer,
              const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
              const CImgList<unsigned char>& colors, unsigned int render_type) {
  // Requires flat inputs: a single-slice image, vertices as N by 3, and one colour entry for each
  // primitive. The stages index these without further checks.
  if (render_type > 5 || image.depth() != 1 || vertices.height() != 3 || vertices.depth() != 1 ||
      vertices.spectrum() != 1 || colors.size() != primitives.size())
    return false;
  // The z-buffer is copied by the image's row size, so it must have the same width and height, and
  // one slice and channel.
  if (zbuffer && !image.is_sameXY(zbuffer)) return false;
  if (zbuffer && (zbuffer.depth() != 1 || zbuffer.spectrum() != 1)) return false;
  const std::size_t np = primitives.size();
  std::atomic<bool> ok{true};
  const unsigned int spectrum = static_cast<unsigned int>(image.spectrum());
  parallel_for(np, primitive_grain, [&](std::size_t b, std::size_t e) {
    bool fine = true;
    for (std::size_t l = b; l < e && fine; ++l) {
      const unsigned int psize =
          static_cast<unsigned int>(primitives[static_cast<unsigned int>(l)].size());
      // One to four indices means points, segments, triangles and quadrangles; spheres and
      // textured primitives have more entries. A colour must have exactly one value per image
      // channel, which rules out sprites and textures given in its place.
      fine = psize >= 1 && psize <= 4 && colors[static_cast<unsigned int>(l)].size() == spectrum;
    }
    if (!fine) ok = false;
  });
  return ok;
}

// Has to run before order_primitives, which uses the indices to read px, py and the vertices
// unchecked. An index equal to the vertex count is already too high.
void check_indices(const CImg<float>& vertices, const CImgList<unsigned int>& primitives) {
  const unsigned int nv = static_cast<unsigned int>(vertices.width());
  std::atomic<bool> ok{true};
  parallel_for(primitives.size(), primitive_grain, [&](std::size_t b, std::size_t e) {
    bool fine = true;
    for (std::size_t l = b; l < e && fine; ++l)
      for (const unsigned int i : primitives[static_cast<unsigned int>(l)]) fine &= i < nv;
    if (!fine) ok = false;
  });
  if (!ok)
    throw cimg_library::CImgArgumentException(
        "render_object3d(): a primitive names a vertex beyond the %u vertices.", nv);
}

}  // namespace

void render_object3d(CImg<unsigned char>& image, CImg<float>& zbuffer, float X, float Y, float Z,
                     const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                     const CImgList<unsigned char>& colors, unsigned int render_type,
                     bool double_sided, float focale, float light_x, float light_y, float light_z,
                     float specular_lightness, float specular_shininess, float sprite_scale) {
  // The fallback passes the arguments on unchanged, with an opacity of 1 and no board or opacity
  // list. It is used only before this renderer has written a pixel, so nothing is drawn twice.
  auto cimg_draws = [&] {
    image._draw_object3d(nullptr, zbuffer, X, Y, Z, vertices, primitives, colors, CImgList<float>(),
                         render_type, double_sided, focale, light_x, light_y, light_z,
                         specular_lightness, specular_shininess, 1, sprite_scale);
  };
  // Nothing to draw, or nowhere to draw it: the image and the z-buffer are left as they are.
  if (image.is_empty() || !vertices || !primitives) return;
  if (!own_case(image, zbuffer, vertices, primitives, colors, render_type)) {
    cimg_draws();
    return;
  }
  check_indices(vertices, primitives);
  // The initialisers follow the order of scene's fields, so a field added or moved there needs the
  // same change here. The sign of focale is dropped, and 0 stays 0 to select the parallel
  // projection.
  scene s{vertices,
          primitives,
          colors,
          X,
          Y,
          Z,
          render_type,
          double_sided,
          focale ? cimg::abs(focale) : 0.f,
          0.f,
          image.width(),
          image.height(),
          image.spectrum(),
          {},
          {},
          {},
          {},
          false,
          {},
          {}};
  project(s);
  order_primitives(s, !zbuffer.is_empty());
  // Tested before light and rasterize, so the fallback starts from an untouched image. Beyond 1e9
  // a rounded row, or a sum of four, comes near or past the range of int.
  if (s.far) {
    cimg_draws();
    return;
  }
  light(s, light_x, light_y, light_z, specular_lightness, specular_shininess);
  rasterize(s, image, zbuffer);
}
