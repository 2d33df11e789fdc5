// The oracle of the viewer's end-to-end test: Ombrelo's run with CImg 3.2.1's own viewer,
// display_object3d, called with the settings the views were always shown with.
//
//     cimg_viewer scene.off human.off response.txt min_thres max_thres cand_thres

#include <CImg.h>

#include <array>
#include <iostream>
#include <vector>

#include "draw/viewer.h"
#include "program.h"
#include "run.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// CImg's viewer crashes on an object of vertices alone (it reads one colour past the end);
// Ombrelo shows such an object as points of CImg's fallback colour, and so does the oracle.
void show_with_cimg(const CImg<unsigned char>& background, const CImg<float>& vertices,
                    const CImgList<unsigned int>& primitives,
                    const CImgList<unsigned char>& colors) {
  CImgList<unsigned int> points;
  CImgList<unsigned char> point_colors;
  if (prepare_display_object("cimg_viewer", vertices, primitives, colors, background.spectrum(),
                             points, point_colors)) {
    show_with_cimg(background, vertices, points, point_colors);
    return;
  }
  background.display_object3d(view_title, vertices, primitives, colors, CImgList<float>(),
                              /*centering=*/true, /*render_static=*/4, /*render_motion=*/1,
                              /*is_double_sided=*/true, /*focale=*/500.f, 0.f, 0.f, -5000.f, 0.2f,
                              0.1f, /*display_axes=*/true, /*pose_matrix=*/nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << usage_line << std::endl;
    return usage_status;
  }
  try {
    const CImg<unsigned char> background = make_background();
    std::array<float, 3> thresholds{};
    std::vector<hypothesis> candidates;
    run_sequence(
        argv + 1,
        [&](int, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
            const CImgList<unsigned char>& colors) {
          show_with_cimg(background, vertices, primitives, colors);
        },
        thresholds, candidates);
    return 0;
  } catch (const cimg_library::CImgException&) {
    return failure_status;
  }
}
