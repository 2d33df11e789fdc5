// The viewer's frames drawn in working arrays kept from the frame before (render_memory)
// against frames that take fresh arrays, side by side in one run: a drag of 20 poses, each
// pose drawn by both in turn, at rest (mode 4, z-buffer) and in motion (mode 1), on views 1
// and 3 of the workload. Each pair of frames is compared byte for byte; a mismatch ends the
// run with status 1. Then the depth sort alone on view 1's depths beside CImg's own sort, the
// same values and permutation, at 1, 2, 4 threads and all.
//
// Usage: ombrelo_frame_memory_bench [--quick]   (--quick: the 1M scene alone)

#include <CImg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "draw/cimg_sort.h"
#include "draw/viewer.h"
#include "parallel.h"
#include "thread_limit.h"
#include "views.h"
#include "visualisation.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;
using workload::clock_type;
using workload::seconds_since;

namespace {

constexpr int width = 640, height = 480, poses = 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare_frames(const char* name, const workload::mesh& o) {
  const CImg<unsigned char> background = make_background(width, height);
  view_pose pose;
  starting_pose(object_bounds(o.vertices), width, height, nullptr, pose);
  render_memory memory;
  for (const bool at_rest : {true, false}) {
    std::vector<double> kept, fresh;
    view_pose p = pose;
    for (int k = 0; k < poses; ++k) {
      // A drag: a degree about the vertical axis per frame.
      (CImg<float>::rotation_matrix(0, 1, 0, 1) * p.matrix).move_to(p.matrix);
      CImg<float> posed;
      pose_vertices(p.matrix, o.vertices, posed);
      CImg<unsigned char> images[2];
      for (int form = 0; form < 2; ++form) {
        CImg<float> zbuffer;
        if (at_rest) zbuffer.assign(width, height);
        const auto start = clock_type::now();
        draw_frame(background, background, p, posed, o.primitives, o.colors, at_rest ? 4 : 1, true,
                   true, zbuffer, images[form], form == 0 ? &memory : nullptr);
        (form == 0 ? kept : fresh).push_back(seconds_since(start));
      }
      if (!(images[0] == images[1])) {
        std::fprintf(stderr, "MISMATCH: %s, pose %d\n", name, k);
        std::exit(1);
      }
    }
    // The first kept frame takes its arrays fresh, as every frame did before.
    kept.erase(kept.begin());
    const double a = median(kept), b = median(fresh);
    std::printf("%-40s %-7s %10.1f %10.1f %8.2fx %10.1f\n", name, at_rest ? "rest" : "motion",
                a * 1e3, b * 1e3, b / a, 1 / a);
    std::fflush(stdout);
  }
}

// View 1's depths as the first frame sorts them: the mean posed z of each primitive.
void compare_sort(const workload::mesh& o) {
  view_pose pose;
  starting_pose(object_bounds(o.vertices), width, height, nullptr, pose);
  CImg<float> posed;
  pose_vertices(pose.matrix, o.vertices, posed);
  std::vector<float> depths;
  for (const CImg<unsigned int>& p : o.primitives) {
    float z = 0;
    for (const unsigned int i : p) z += posed(i, 2);
    depths.push_back(z / static_cast<float>(p.size()));
  }
  // CImg's own sort, the oracle, on one thread.
  std::vector<double> cimg_times;
  std::vector<float> reference;
  std::vector<unsigned int> reference_order;
  for (int r = 0; r < 3; ++r) {
    CImg<float> v(depths.data(), static_cast<unsigned int>(depths.size()));
    CImg<unsigned int> order;
    const auto start = clock_type::now();
    v.sort(order, true);
    cimg_times.push_back(seconds_since(start));
    reference.assign(v.begin(), v.end());
    reference_order.assign(order.begin(), order.end());
  }
  std::printf("depth sort, %zu primitives, CImg's     %10.1f ms\n", depths.size(),
              median(cimg_times) * 1e3);
  const std::size_t all = worker_count();
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{4}, all}) {
    if (threads > all) continue;
    const scoped_thread_limit limit(threads);
    std::vector<double> times;
    for (int r = 0; r < 5; ++r) {
      std::vector<float> v = depths;
      std::vector<unsigned int> order(v.size());
      std::iota(order.begin(), order.end(), 0u);
      const auto start = clock_type::now();
      sort_like_cimg(v.data(), order.data(), v.size(), true);
      times.push_back(seconds_since(start));
      if (v != reference || order != reference_order) {
        std::fprintf(stderr, "MISMATCH: the sort on %zu threads\n", threads);
        std::exit(1);
      }
    }
    std::printf("depth sort, %zu primitives, %2zu threads %10.1f ms %8.1fx CImg's\n", depths.size(),
                threads, median(times) * 1e3, median(cimg_times) / median(times));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf("%zu threads; medians of %d poses; ms per frame\n", worker_count(), poses);
  std::printf("%-40s %-7s %10s %10s %9s %10s\n", "object", "", "kept", "fresh", "ratio",
              "kept fps");
  std::vector<std::size_t> sizes = {1000000};
  if (!quick) sizes.push_back(4000000);
  for (const std::size_t n : sizes) {
    const workload::mesh scene = workload::room(n);
    compare_frames(("view 1, " + std::to_string(n / 1000000) + "M vertices").c_str(), scene);
    if (n == sizes.front()) compare_sort(scene);
  }
  workload::mesh view3 = workload::room(1000000);
  workload::mesh body = workload::human(2000);
  const std::array<int, 3> e = human_extents(body.vertices);
  const std::array<int, 3> tenths = {e[0] / 10, e[1] / 10, e[2] / 10};
  CImg<float> working = body.vertices;
  std::vector<hypothesis> list = workload::separated(1000);
  select_candidates(list, body.vertices, body.primitives, working, 0, 1, -10, tenths,
                    view3.vertices, view3.primitives, view3.colors);
  compare_frames("view 3, 1000 figures on 1M", view3);
  return 0;
}
