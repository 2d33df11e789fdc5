// The OFF check next to CImg's read of the same file: a scene of a million vertices and two
// million triangles, written once to a temporary file (in the page cache for every run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "mesh.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

constexpr int grid = 1000;  // grid × grid vertices

const std::string& scene_path() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / "ombrelo-bench-million.off").string();
    std::ofstream out(p);
    const int faces = 2 * (grid - 1) * (grid - 1);
    out << "OFF\n" << grid * grid << ' ' << faces << " 0\n";
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> height(0.0f, 50.0f);
    char line[96];
    for (int y = 0; y < grid; ++y)
      for (int x = 0; x < grid; ++x) {
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", x * 10.0, y * 10.0,
                      static_cast<double>(height(rng)));
        out << line;
      }
    for (int y = 0; y + 1 < grid; ++y)
      for (int x = 0; x + 1 < grid; ++x) {
        const int a = y * grid + x, b = a + 1, c = a + grid, d = c + 1;
        out << "3 " << a << ' ' << b << ' ' << d << "\n3 " << a << ' ' << d << ' ' << c << '\n';
      }
    out.close();
    // Written back now, not during the timed runs.
    ::sync();
    return p;
  }();
  return path;
}

void check_only(benchmark::State& state) {
  const std::string& path = scene_path();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    benchmark::DoNotOptimize(check_off(in, path.c_str(), off_indices::any));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void cimg_read_only(benchmark::State& state) {
  const std::string& path = scene_path();
  for (auto _ : state) {
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    vertices.load_off(primitives, colors, path.c_str());
    benchmark::DoNotOptimize(vertices.data());
  }
}

void load_scene(benchmark::State& state) {
  const std::string& path = scene_path();
  std::ofstream null("/dev/null");
  std::streambuf* const console = std::cout.rdbuf(null.rdbuf());
  for (auto _ : state) {
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    load_scene_mesh(path.c_str(), vertices, primitives, colors);
    benchmark::DoNotOptimize(vertices.data());
  }
  std::cout.rdbuf(console);
}

// The two in turn within each iteration, so that a slower spell of a shared machine weighs on
// both alike: the counters give the check's time as a share of the read's.
void check_share(benchmark::State& state) {
  const std::string& path = scene_path();
  double check_seconds = 0, read_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    benchmark::DoNotOptimize(check_off(in, path.c_str(), off_indices::any));
    const auto t1 = std::chrono::steady_clock::now();
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    vertices.load_off(primitives, colors, path.c_str());
    const auto t2 = std::chrono::steady_clock::now();
    check_seconds += std::chrono::duration<double>(t1 - t0).count();
    read_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = 1000 * check_seconds / n;
  state.counters["read_ms"] = 1000 * read_seconds / n;
  state.counters["check_per_read"] = check_seconds / read_seconds;
}

}  // namespace

BENCHMARK(check_share)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(check_only)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(cimg_read_only)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(load_scene)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
