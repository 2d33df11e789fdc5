// The three ways out of ombrelo-render side by side, per view of a 1M-vertex room: the PNG
// (rendering the view and writing the picture, what the renderer does for each view) against
// the PLY and the GLB of the same display object, each written whole through write_file into
// a temporary folder. View 3 carries 50 posed 2k-vertex humans.

#include <CImg.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "io/write_gltf.h"
#include "io/write_ply.h"
#include "views.h"
#include "visualisation.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

using display = workload::mesh;

// Views 1, 2 and 3 of the run on the workload, built once.
const display& view(int number) {
  // The lambda runs on the first call and its three objects then serve the whole run. The
  // benchmarks call view() before their loops, which keeps this long setup out of the measured
  // times.
  static const std::array<display, 3> views = [] {
    const workload::mesh scene = workload::room(1000000);
    workload::mesh body = workload::human(2000);
    std::array<display, 3> v;
    // All three start as the same copy of the room. v[0] stays that way, while the steps below
    // change v[1] and v[2].
    for (display& d : v)
      reset_display_object(scene.vertices, scene.primitives, scene.colors, d.vertices, d.primitives,
                           d.colors);
    const std::vector<hypothesis> detections = workload::detections(10000);
    paint_heat_map(detections, 0, 1, scene.vertices.width(), v[1].vertices, v[1].primitives,
                   v[1].colors);
    std::vector<hypothesis> candidates = workload::separated(50);
    const std::array<int, 3> e = human_extents(body.vertices);
    CImg<float> working = body.vertices;
    // The step sizes are a tenth of each body extent in integer division, so an extent of 57 gives
    // 5. The posed figures join the room already in v[2].
    select_candidates(candidates, body.vertices, body.primitives, working, 0, 1, -10,
                      {e[0] / 10, e[1] / 10, e[2] / 10}, v[2].vertices, v[2].primitives,
                      v[2].colors);
    return v;
  }();
  // The number counts from 1, so view 3 is element 2. It must lie in 1 to 3, which the
  // DenseRange(1, 3) registrations below ensure.
  return views[static_cast<std::size_t>(number - 1)];
}

const std::filesystem::path& folder() {
  static const std::filesystem::path f = [] {
    // The process id in the name keeps two runs on the same machine from writing over each other's
    // files.
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    ("ombrelo-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return p;
  }();
  return f;
}

void count_file(benchmark::State& state, const std::filesystem::path& path, const display& d) {
  // Read after the loop, so this is the size of the last file written, in millions of bytes:
  // 25,000,000 bytes show as 25.
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["vertices"] = d.vertices.width();
  state.counters["primitives"] = static_cast<double>(d.primitives.size());
}

void BM_Png(benchmark::State& state) {
  const int number = static_cast<int>(state.range(0));
  const display& d = view(number);
  const CImg<unsigned char> background = make_background(640, 480);
  const std::filesystem::path path = folder() / ("view" + std::to_string(number) + ".png");
  // Kept outside the loop, so that successive iterations hand the same image object to
  // render_view.
  CImg<unsigned char> image;
  for (auto _ : state) {
    render_view(background, d.vertices, d.primitives, d.colors, nullptr, image);
    image.save_png(path.c_str());
  }
  count_file(state, path, d);
}

void BM_Ply(benchmark::State& state) {
  const int number = static_cast<int>(state.range(0));
  const display& d = view(number);
  const std::filesystem::path path = folder() / ("view" + std::to_string(number) + ".ply");
  // The whole write_file call is timed, with the callback producing the bytes. The path stays the
  // same across iterations, so a view leaves one file rather than one per iteration.
  for (auto _ : state)
    write_file(path.string(),
               [&](std::ostream& out) { write_ply(d.vertices, d.primitives, d.colors, out); });
  count_file(state, path, d);
}

void BM_Glb(benchmark::State& state) {
  const int number = static_cast<int>(state.range(0));
  const display& d = view(number);
  const std::filesystem::path path = folder() / ("view" + std::to_string(number) + ".glb");
  for (auto _ : state)
    write_file(path.string(),
               [&](std::ostream& out) { write_glb(d.vertices, d.primitives, d.colors, out); });
  count_file(state, path, d);
}

}  // namespace

// The range supplies the view numbers 1, 2 and 3 to state.range(0). MinTime asks for at least a
// second of measuring per view.
BENCHMARK(BM_Png)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ply)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Glb)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->MinTime(1);

BENCHMARK_MAIN();
