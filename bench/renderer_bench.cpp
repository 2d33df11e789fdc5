// render_object3d against CImg's own _draw_object3d, side by side in one run: the first frame
// of each view on the 1M-vertex workload at rest (mode 4, z-buffer) and in motion (mode 1, no
// z-buffer), then frames per second by scene size. Every pair of frames is compared byte for
// byte; a mismatch ends the run with status 1.
//
// Usage: ombrelo_renderer_bench [--quick | --bounds]   (--quick: leaves out the 20M-primitive
// view 3 and the 4M scene; --bounds: only the starting pose's bounds, the viewer's
// object_bounds against render_view's vertex_bounds). Run it under `taskset -c 0,1` for the
// 2-core figures.

#include <CImg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "draw/viewer.h"
#include "hypotheses.h"
#include "parallel.h"
#include "render_check.h"
#include "views.h"
#include "visualisation.h"
#include "workload.h"

using cimg_library::CImg;

namespace {

using workload::clock_type;
using workload::seconds_since;

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes. If the file
// can't be read the strings stay empty and only the two spaces come back.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

using object = workload::mesh;  // its vertices posed as the viewer's first frame poses them

// Shared by make_view, which fits the starting pose to this window, and compare, which draws into
// it; the two must agree for the object to be framed as in the viewer.
constexpr int window_width = 640, window_height = 480;

// Fills the display object from the scene, then for view 2 repaints it with the heat map and for
// view 3 passes it on to select_candidates; view 1 keeps it as it is. Only view 3 uses the figures
// argument.
object make_view(int view, std::size_t scene_vertices, std::size_t figures) {
  const workload::mesh scene = workload::room(scene_vertices);
  CImg<float> vertices;
  object o;
  reset_display_object(scene.vertices, scene.primitives, scene.colors, vertices, o.primitives,
                       o.colors);
  if (view == 2) {
    const std::vector<hypothesis> list = workload::detections(100000);
    paint_heat_map(list, 0, 1, scene.vertices.width(), vertices, o.primitives, o.colors);
  } else if (view == 3) {
    workload::mesh body = workload::human(2000);
    const std::array<int, 3> e = human_extents(body.vertices);
    // Integer division drops the remainder: an extent of 1755 gives 175.
    const std::array<int, 3> tenths = {e[0] / 10, e[1] / 10, e[2] / 10};
    CImg<float> working = body.vertices;
    std::vector<hypothesis> list = workload::separated(figures);
    select_candidates(list, body.vertices, body.primitives, working, 0, 1, -10, tenths, vertices,
                      o.primitives, o.colors);
  }
  // The pose comes last because its bounds are taken from the vertices as the chosen view left
  // them. The posed copy goes to o.vertices, which is what compare draws.
  view_pose pose;
  starting_pose(object_bounds(vertices), window_width, window_height, nullptr, pose);
  pose_vertices(pose.matrix, vertices, o.vertices);
  return o;
}

// Seconds for one frame, each the smallest of its repeats rather than a mean.
struct frame_times {
  double ours_s, cimg_s;
};

// The best of `repeats` frames of ours and of `cimg_repeats` of CImg's; the images compared.
frame_times compare(const object& o, bool at_rest, int repeats, int cimg_repeats,
                    const char* what) {
  // Made once and copied into the image before each frame, so both renderers start from the same
  // pixels.
  const CImg<unsigned char> background = make_background(window_width, window_height);
  render_check::camera camera;
  camera.mode = at_rest ? 4 : 1;
  // The camera centre and the light share the middle of the window, (320, 240) for 640 x 480.
  camera.x = camera.light_x = window_width / 2.f;
  camera.y = camera.light_y = window_height / 2.f;
  // Resets the image and z-buffer before starting the clock, so only the drawing is timed. At rest
  // the z-buffer is window-sized and zeroed; in motion it is emptied, which turns depth testing
  // off. Since nothing carries over from the previous frame, repeats do equal work.
  auto draw = [&](bool ours, CImg<unsigned char>& image, CImg<float>& zbuffer) {
    // The false asks for a deep copy; a shared image would let the drawing overwrite the
    // background.
    image.assign(background, false);
    if (at_rest)
      zbuffer.assign(window_width, window_height, 1, 1, 0);
    else
      zbuffer.assign();
    const auto start = clock_type::now();
    render_check::draw(ours, o.vertices, o.primitives, o.colors, camera, image, zbuffer);
    return seconds_since(start);
  };
  CImg<unsigned char> ours_image, cimg_image;
  CImg<float> ours_z, cimg_z;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) best = std::min(best, draw(true, ours_image, ours_z));
  double cimg_s = 1e30;
  for (int r = 0; r < cimg_repeats; ++r) cimg_s = std::min(cimg_s, draw(false, cimg_image, cimg_z));
  // Compares the last frame of each renderer. The z-buffers are looked at only if the images
  // agree, so the message names the first thing that differs.
  std::string difference = render_check::first_difference("image", ours_image, cimg_image);
  if (difference.empty()) difference = render_check::first_difference("z-buffer", ours_z, cimg_z);
  if (!difference.empty()) {
    std::fprintf(stderr, "MISMATCH: %s: %s\n", what, difference.c_str());
    std::exit(1);
  }
  return {best, cimg_s};
}

}  // namespace

namespace {

// Medians of 15 alternating rounds; the two results compared bit for bit.
int compare_bounds() {
  std::printf("%-28s %18s %18s %8s\n", "bounds of the scene", "object_bounds ms",
              "vertex_bounds ms", "ratio");
  for (const std::size_t n : {std::size_t{1000000}, std::size_t{4000000}}) {
    const CImg<float> vertices = workload::room(n).vertices;
    // serial collects the times of object_bounds, parallel those of vertex_bounds.
    std::vector<double> serial, parallel;
    for (int round = 0; round < 15; ++round) {
      // Both are timed within the same round, so a drift in the machine's load falls on both and
      // not on one alone.
      const clock_type::time_point start = clock_type::now();
      const std::array<float, 6> a = object_bounds(vertices);
      serial.push_back(seconds_since(start));
      const clock_type::time_point middle = clock_type::now();
      const std::array<float, 6> b = vertex_bounds(vertices);
      parallel.push_back(seconds_since(middle));
      // Comparing bits is stricter than == on floats: 0 and -0 count as different here.
      if (std::memcmp(a.data(), b.data(), sizeof a) != 0) {
        std::fprintf(stderr, "MISMATCH: bounds of %zu vertices\n", n);
        return 1;
      }
    }
    // With 15 sorted samples, index 7 is the median, with seven on either side.
    std::sort(serial.begin(), serial.end());
    std::sort(parallel.begin(), parallel.end());
    std::printf("%-28s %18.2f %18.2f %7.1fx\n", (std::to_string(n / 1000) + "k vertices").c_str(),
                serial[7] * 1e3, parallel[7] * 1e3, serial[7] / parallel[7]);
  }
  std::printf("load average at end %s\n", load_average().c_str());
  return 0;
}

}  // namespace

// Only the first argument is examined. --bounds returns before any rendering, with the status of
// compare_bounds; a mismatch between frames exits from inside compare.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bounds") == 0) {
    std::printf("bounds: %zu threads, load average at start %s\n", worker_count(),
                load_average().c_str());
    return compare_bounds();
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf("renderer benchmark: %zu threads, load average at start %s\n", worker_count(),
              load_average().c_str());
  std::printf(
      "window %d x %d; the best of 3 frames of ours, of 2 of CImg's (1 above 1M vertices "
      "or 1000 figures); images and z-buffers equal byte for byte\n\n",
      window_width, window_height);

  std::printf("%-44s %12s %12s %8s\n", "first frame, 1M-vertex workload", "ours ms", "CImg ms",
              "ratio");
  struct view_case {
    const char* name;
    int view;
    std::size_t figures;
  };
  std::vector<view_case> views = {{"view 1 (plain scene)", 1, 0},
                                  {"view 2 (heat map)", 2, 0},
                                  {"view 3 (1000 figures)", 3, 1000}};
  if (!quick) views.push_back({"view 3 (5000 figures)", 3, 5000});
  for (const view_case& v : views) {
    // Built once per view and outside the timing, then drawn both at rest and in motion, so the
    // two rows differ only in mode and z-buffer.
    const object o = make_view(v.view, 1000000, v.figures);
    for (const bool at_rest : {true, false}) {
      const std::string label = std::string(v.name) + (at_rest ? ", rest" : ", motion");
      // CImg gets two frames up to 1000 figures and one for 5000, which keeps the longest case
      // short. The ratio printed below is CImg's time over ours, so above 1 means ours is quicker.
      const frame_times t = compare(o, at_rest, 3, v.figures > 1000 ? 1 : 2, label.c_str());
      std::printf("%-44s %12.1f %12.1f %7.1fx   (%u primitives)\n", label.c_str(), t.ours_s * 1e3,
                  t.cimg_s * 1e3, t.cimg_s / t.ours_s, o.primitives.size());
      // Pushes each row out as soon as it is measured, even when the output goes to a pipe or
      // file.
      std::fflush(stdout);
    }
  }

  std::printf("\n%-44s %12s %12s %12s %12s\n", "frames per second (view 1)", "ours rest",
              "CImg rest", "ours motion", "CImg motion");
  std::vector<std::size_t> sizes = {100000, 1000000};
  if (!quick) sizes.push_back(4000000);
  // Rates are the inverse of the best frame time: 0.004 s prints as 250 frames per second. 1M
  // vertices still get two CImg frames, 4M only one.
  for (const std::size_t n : sizes) {
    const object o = make_view(1, n, 0);
    const frame_times rest = compare(o, true, 3, n > 1000000 ? 1 : 2, "fps, rest");
    const frame_times motion = compare(o, false, 3, n > 1000000 ? 1 : 2, "fps, motion");
    std::printf("%-44s %12.1f %12.2f %12.1f %12.2f\n",
                (std::to_string(n / 1000) + "k vertices").c_str(), 1 / rest.ours_s, 1 / rest.cimg_s,
                1 / motion.ours_s, 1 / motion.cimg_s);
    std::fflush(stdout);
  }
  {
    // Measured afresh rather than taken from the first table, and under the same byte-for-byte
    // comparison. The block frees this large object before the closing load average is read.
    const object o = make_view(3, 1000000, 1000);
    const frame_times rest = compare(o, true, 3, 2, "fps view 3, rest");
    const frame_times motion = compare(o, false, 3, 2, "fps view 3, motion");
    std::printf("%-44s %12.1f %12.2f %12.1f %12.2f\n", "view 3, 1000 figures on 1M",
                1 / rest.ours_s, 1 / rest.cimg_s, 1 / motion.ours_s, 1 / motion.cimg_s);
  }
  std::printf("\nload average at end %s\n", load_average().c_str());
  return 0;
}
