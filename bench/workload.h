#pragma once
// The scan-scale workload: a furnished room of 12 × 9 × 3 m in millimetres (y up), a detector
// output on a floor grid at standing height times 8 headings, and a 2k-vertex human; and the
// benchmarks' clock.

#include <CImg.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hypotheses.h"

namespace workload {

using clock_type = std::chrono::steady_clock;

//! Seconds since start.
inline double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

//! A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

struct mesh {
  cimg_library::CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
};

//! About n vertices over the floor, ceiling, walls and a few pieces of furniture, triangulated
//! on grids with a millimetre of scan noise, every face gray. Deterministic for a given n.
mesh room(std::size_t n);

//! An ellipsoid of about n vertices, 500 × 1710 × 300 mm, centred on the origin.
mesh human(std::size_t n);

//! About n hypotheses: a floor grid at y = 855 times the headings k·pi/4, with a smooth score
//! field plus noise in [0, 1], sorted by descending score as the run sorts them.
std::vector<hypothesis> detections(std::size_t n);

//! The same hypotheses as response-file text: a count, then x y z angle score per line.
std::string response_text(const std::vector<hypothesis>& list);

//! n hypotheses far enough apart that none suppresses another, scores falling from 1.
std::vector<hypothesis> separated(std::size_t n);

}  // namespace workload
