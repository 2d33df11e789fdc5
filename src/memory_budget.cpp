#include "memory_budget.h"

#include <CImg.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

// A "Key: N kB" line of a /proc file, in bytes; -1 when absent.
double proc_kib_field(const char* file, const char* key) {
  std::ifstream in(file);
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      return 1024.0 * std::strtod(line.c_str() + prefix.size(), nullptr);
  return -1;
}

// What a resource limit leaves above the present use; infinity where none is set.
double left_under(int resource, const char* used_field) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<double>::infinity();
  const double used = proc_kib_field("/proc/self/status", used_field);
  const double cap = static_cast<double>(limit.rlim_cur);
  return used < 0 ? cap : (cap > used ? cap - used : 0);
}

}  // namespace

std::size_t available_memory() {
  double left = proc_kib_field("/proc/meminfo", "MemAvailable");
  if (left < 0) left = std::numeric_limits<double>::infinity();
  const double as = left_under(RLIMIT_AS, "VmSize"), data = left_under(RLIMIT_DATA, "VmData");
  if (as < left) left = as;
  if (data < left) left = data;
  if (left >= static_cast<double>(SIZE_MAX)) return SIZE_MAX;
  return static_cast<std::size_t>(left);
}

std::string memory_text(double bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(static_cast<long long>(bytes)) + " bytes";
  int unit = 0;
  bytes /= 1024;
  for (; bytes >= 1024 && unit < 4; ++unit) bytes /= 1024;
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

std::string memory_shortage(double need) {
  const std::size_t available = available_memory();
  if (available == SIZE_MAX || need <= static_cast<double>(available)) return "";
  return "would need " + memory_text(need) + ", " + memory_text(static_cast<double>(available)) +
         " are available";
}

double heap_block_bytes(double n) {
  const double chunk = std::ceil((n + 8) / 16) * 16;
  return chunk < 32 ? 32 : chunk;
}

double list_header_bytes(double n) {
  if (n <= 0) return 0;
  double capacity = 16;
  while (capacity < n) capacity *= 2;
  return heap_block_bytes(capacity * image_header_bytes + 8);
}

namespace {

static_assert(sizeof(cimg_library::CImg<float>) == image_header_bytes,
              "the header the estimates count");

// Summed on every core: each piece's sum is a whole number of bytes far below 2^53, so the
// total is exact whatever the pieces.
template <typename T>
double list_bytes(const cimg_library::CImgList<T>& list) {
  std::vector<double> pieces(pieces_for(list.size(), 1 << 16), 0.0);
  parallel_for(pieces.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      const auto range = piece_range(list.size(), pieces.size(), p);
      for (std::size_t l = range.first; l < range.second; ++l) {
        const cimg_library::CImg<T>& image = list[static_cast<unsigned int>(l)];
        if (!image.is_empty())
          pieces[p] += heap_block_bytes(static_cast<double>(image.size() * sizeof(T)));
      }
    }
  });
  double bytes = list_header_bytes(list.size());
  for (const double piece : pieces) bytes += piece;
  return bytes;
}

}  // namespace

double display_object_bytes(const cimg_library::CImg<float>& vertices,
                            const cimg_library::CImgList<unsigned int>& primitives,
                            const cimg_library::CImgList<unsigned char>& colors) {
  return heap_block_bytes(static_cast<double>(vertices.size() * sizeof(float))) +
         list_bytes(primitives) + list_bytes(colors);
}

double frame_bytes(double vertices, double primitives, double width, double height) {
  // Per vertex: 12 posed, 8 projected, 24 of normals and 4 of light. Per primitive, at the
  // drawing's peak: 8 of order, 72 of record, 13 of face normal and side, and the band lists.
  // Per pixel: 3 + 3 + 4 bytes, and the smaller arrays beside them (3 MiB at 640 × 480).
  constexpr double per_vertex = 48, per_primitive = 96, per_pixel = 3.0 * 1024 * 1024 / 307200;
  return per_vertex * vertices + per_primitive * primitives + per_pixel * width * height;
}

double scene_view_bytes(const cimg_library::CImg<float>& scene_vertices,
                        const cimg_library::CImgList<unsigned int>& scene_primitives,
                        const cimg_library::CImgList<unsigned char>& scene_colors, double width,
                        double height) {
  return display_object_bytes(scene_vertices, scene_primitives, scene_colors) +
         frame_bytes(scene_vertices.width(), scene_primitives.size(), width, height);
}

double heat_map_bytes(double n_vertices, double hypotheses, double cells) {
  // The index's entries are 16 bytes; a cell has a start (4), then a count in each piece of
  // the sort (4 each, a piece a thread at most), freed before its box (28) is made; and the
  // passes' small blocks beside them (each piece's bounds, each thread's colour).
  const double pieces = static_cast<double>(worker_count());
  constexpr double small_blocks = 16 * 1024;
  return heap_block_bytes(4 * n_vertices) + heap_block_bytes(16 * hypotheses) +
         heap_block_bytes(4 * (cells + 1)) +
         std::max(heap_block_bytes(28 * cells), heap_block_bytes(4 * cells * pieces)) +
         small_blocks;
}

double with_arena_slack(double need) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return need;
  return need + std::min(need, static_cast<double>(worker_count()) * (64 << 20));
}

void require_memory(const std::string& what, double need) {
  const std::string short_of = memory_shortage(need);
  if (!short_of.empty()) throw std::runtime_error(what + " " + short_of);
}

void prepare_for_memory_exhaustion() {
  namespace cimg = cimg_library::cimg;
  cimg::strbuffersize(0);
  cimg::output();
  cimg::exception_mode();
  cimg::mutex(0);
  cimg::mutex(0, 0);
}
