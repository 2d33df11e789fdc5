#include "main.h"

#include <CImg.h>

#include <array>
#include <exception>
#include <iostream>
#include <new>
#include <vector>

#include "hypotheses.h"
#include "mesh.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << usage_line << std::endl;
    return usage_status;
  }
  try {
    CImg<float> scene_vertices;
    CImgList<unsigned int> scene_primitives;
    CImgList<unsigned char> scene_colors;
    load_scene_mesh(argv[1], scene_vertices, scene_primitives, scene_colors);

    CImg<float> human_vertices, working_copy;
    CImgList<unsigned int> human_primitives;
    CImgList<unsigned char> human_colors;
    load_human_mesh(argv[2], human_vertices, human_primitives, human_colors, working_copy);

    const std::array<int, 3> extents = human_extents(human_vertices);
    const std::array<int, 3> tenths{extents[0] / 10, extents[1] / 10, extents[2] / 10};

    std::vector<hypothesis> hypotheses;
    const float max_score = read_hypotheses(argv[3], hypotheses);

    const float min_thres = parse_threshold(argv[4]);
    const float max_thres = resolve_max_thres(min_thres, parse_threshold(argv[5]), max_score);
    const float cand_thres = parse_threshold(argv[6]);

    sort_hypotheses(hypotheses);
    print_score_range(hypotheses);

    const CImg<unsigned char> background = make_background();
    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;

    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    show_view(background, vertices, primitives, colors);

    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    paint_heat_map(hypotheses, min_thres, max_thres, scene_vertices.width(), vertices, primitives,
                   colors);
    show_view(background, vertices, primitives, colors);

    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
    select_candidates(hypotheses, human_vertices, human_primitives, working_copy, min_thres,
                      max_thres, cand_thres, tenths, vertices, primitives, colors);
    show_view(background, vertices, primitives, colors);
    return 0;
  } catch (const cimg_library::CImgDisplayException&) {
    // CImg has reported the X error itself; say what the user can do about it.
    std::cerr << "Ombrelo: cannot open a window: no X display server could be reached "
                 "(set DISPLAY, or run under xvfb-run)"
              << std::endl;
    return failure_status;
  } catch (const cimg_library::CImgException&) {
    // CImg reports its errors on standard error as it raises them.
    return failure_status;
  } catch (const std::bad_alloc&) {
    std::cerr << "Ombrelo: out of memory" << std::endl;
    return failure_status;
  } catch (const std::exception& e) {
    std::cerr << "Ombrelo: " << e.what() << std::endl;
    return failure_status;
  }
}
