// The C++ side of bench/python_overhead.py: the calls ombrelo.heat_colours and
// ombrelo.render(view=1) make, timed on the same files, best of N.
//
// Usage: ombrelo_python_peer SCENE RESPONSE REPEATS   (prints "heat_colours MS" and
// "render_view1 MS")

#include <CImg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hypotheses.h"
#include "io/read_mesh.h"
#include "mesh.h"
#include "views.h"
#include "visualisation.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  read_mesh_file(argv[1], face_index_rule::any, vertices, primitives, colors);
  paint_gray(primitives, colors);
  std::vector<hypothesis> list;
  read_hypotheses(argv[2], list);
  const int repeats = std::atoi(argv[3]);
  std::vector<unsigned char> rgb(3 * primitives.size());
  double heat = 1e30, render = 1e30;
  const CImg<unsigned char> background = make_background(640, 480);
  CImg<unsigned char> image;
  for (int r = 0; r < repeats; ++r) {
    auto start = workload::clock_type::now();
    heat_map_colours(list, 0, 1, vertices.width(), vertices, primitives, rgb.data());
    heat = std::min(heat, workload::seconds_since(start));
    start = workload::clock_type::now();
    render_view(background, vertices, primitives, colors, nullptr, image);
    render = std::min(render, workload::seconds_since(start));
  }
  std::printf("heat_colours %.3f\nrender_view1 %.3f\n", heat * 1e3, render * 1e3);
}
