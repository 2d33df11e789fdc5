// Reading an OFF scene, before and now, side by side in one run: the room scene of 1M and 4M
// vertices written once as OFF to a temporary file (in the page cache for every run), then
// read in turn by the former path (the strict check, then CImg's load_off) and by our reader,
// each followed by the gray paint and the copy into view 1's display object. Prints the
// times, their ratios, and each path's peak memory against the CImg structures it ends with.
//
//   ombrelo_mesh_read_bench [vertices...]   (default: 1000000 4000000)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cimg_off_oracle.h"
#include "io/read_mesh.h"
#include "mesh.h"
#include "parallel.h"
#include "views.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

using scene = workload::mesh;

std::string write_off(const workload::mesh& m, std::size_t n) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ombrelo-bench-room-" + std::to_string(n) + ".off"))
                               .string();
  std::FILE* const out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const unsigned int v = static_cast<unsigned int>(m.vertices.width());
  std::fprintf(out, "OFF\n%u %u 0\n", v, m.primitives.size());
  for (unsigned int k = 0; k < v; ++k)
    std::fprintf(out, "%.3f %.3f %.3f\n", static_cast<double>(m.vertices(k, 0)),
                 static_cast<double>(m.vertices(k, 1)), static_cast<double>(m.vertices(k, 2)));
  for (const CImg<unsigned int>& p : m.primitives) {
    std::fprintf(out, "%u", p.height());
    for (const unsigned int i : p) std::fprintf(out, " %u", i);
    std::fputc('\n', out);
  }
  std::fclose(out);
  return path;
}

// Reads the whole file once, so that every timed run finds it in the page cache.
void warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
  }
}

void previous_load(const char* path, scene& s) {
  cimg_off_oracle::checked_load(path, s.vertices, s.primitives, s.colors);
  paint_gray(s.primitives, s.colors);
}

void our_load(const char* path, scene& s) {
  std::streambuf* const console = std::cout.rdbuf(nullptr);
  load_scene_mesh(path, s.vertices, s.primitives, s.colors);
  std::cout.rdbuf(console);
}

using workload::seconds_since;

// Seconds to load, and to load and copy into view 1's display object.
struct timing {
  double load = 0, to_view = 0;
};

timing time_once(const std::function<void(const char*, scene&)>& load, const char* path) {
  scene s, display;
  const auto t0 = std::chrono::steady_clock::now();
  load(path, s);
  timing t;
  t.load = seconds_since(t0);
  reset_display_object(s.vertices, s.primitives, s.colors, display.vertices, display.primitives,
                       display.colors);
  t.to_view = seconds_since(t0);
  return t;
}

using workload::status_kib;

// The heap the CImg structures hold: each block as malloc sizes it, plus its header.
template <typename T>
double bytes_of(const CImg<T>& image) {
  return image.data() ? static_cast<double>(malloc_usable_size(const_cast<T*>(image.data())) +
                                            sizeof(std::size_t))
                      : 0;
}
template <typename T>
double bytes_of(const CImgList<T>& list) {
  // The array of images comes from new[], which keeps its length before it.
  double total =
      list._data
          ? static_cast<double>(list._allocated_width * sizeof(CImg<T>) + 2 * sizeof(std::size_t))
          : 0;
  for (const CImg<T>& image : list) total += bytes_of(image);
  return total;
}

// Peak resident memory while loading, and the bytes of the structures loaded, measured in a
// fresh process (this program again) so that neither path finds the other's freed heap.
struct memory {
  double peak_mib = 0, final_mib = 0;
};

memory measure_in_child(const char* which, const char* path) {
  memory m;
  scene s;
  const long before = status_kib("VmRSS");
  if (std::string(which) == "before")
    previous_load(path, s);
  else
    our_load(path, s);
  m.peak_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024;
  m.final_mib = (bytes_of(s.vertices) + bytes_of(s.primitives) + bytes_of(s.colors)) / (1 << 20);
  return m;
}

memory measure_memory(const char* which, const std::string& path) {
  // Named here: in the shell that popen starts, /proc/self/exe would be the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --memory " + which + " '" + path + "'";
  memory m;
  std::FILE* const child = ::popen(command.c_str(), "r");
  if (!child) return m;
  if (std::fscanf(child, "%lf %lf", &m.peak_mib, &m.final_mib) != 2) m = {};
  ::pclose(child);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  cimg_library::cimg::exception_mode(0);
  if (argc == 4 && std::string(argv[1]) == "--memory") {
    const memory m = measure_in_child(argv[2], argv[3]);
    std::printf("%.3f %.3f\n", m.peak_mib, m.final_mib);
    return 0;
  }
  std::vector<std::size_t> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(std::strtoul(argv[a], nullptr, 10));
  if (sizes.empty()) sizes = {1000000, 4000000};
  std::printf("threads: %zu\n", worker_count());
  for (const std::size_t n : sizes) {
    std::string path;
    {
      const workload::mesh room = workload::room(n);
      path = write_off(room, n);
      std::printf("\nroom of %d vertices, %u primitives, %.0f MB of OFF\n", room.vertices.width(),
                  room.primitives.size(),
                  static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    }
    warm(path);
    const int runs = n > 2000000 ? 3 : 5;
    std::vector<double> before_load, before_view, now_load, now_view;
    for (int r = 0; r < runs; ++r) {
      // In turn within each round, so that a busy spell of a shared machine weighs on both.
      const timing b = time_once(previous_load, path.c_str());
      const timing o = time_once(our_load, path.c_str());
      before_load.push_back(b.load), before_view.push_back(b.to_view);
      now_load.push_back(o.load), now_view.push_back(o.to_view);
    }
    const double bl = median(before_load), bv = median(before_view), ol = median(now_load),
                 ov = median(now_view);
    std::printf("  %-34s %8s %10s   (medians of %d runs)\n", "", "before", "now", runs);
    std::printf("  %-34s %7.3fs %9.3fs   %.2fx sooner\n", "load (read, gray paint)", bl, ol,
                bl / ol);
    std::printf("  %-34s %7.3fs %9.3fs   %.2fx sooner\n", "view 1's object (load + copy)", bv, ov,
                bv / ov);
    const memory mb = measure_memory("before", path);
    const memory mo = measure_memory("now", path);
    std::printf("  %-34s %6.0fMiB %8.0fMiB\n", "CImg structures loaded", mb.final_mib,
                mo.final_mib);
    std::printf("  %-34s %6.0fMiB %8.0fMiB\n", "peak resident while loading", mb.peak_mib,
                mo.peak_mib);
    std::printf("  %-34s %7.2fx %9.2fx\n", "peak / structures", mb.peak_mib / mb.final_mib,
                mo.peak_mib / mo.final_mib);
    std::filesystem::remove(path);
  }
  return 0;
}
