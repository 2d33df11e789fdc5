#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

CImg<unsigned char> make_background() {
  CImg<unsigned char> background(3, 640, 480, 1);
  background.fill(230, 230, 255);
  background.permute_axes("yzcx");
  return background;
}

void reset_display_object(const CImg<float>& scene_vertices,
                          const CImgList<unsigned int>& scene_primitives,
                          const CImgList<unsigned char>& scene_colors, CImg<float>& vertices,
                          CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  vertices.assign(scene_vertices, false);
  primitives.assign(scene_primitives, false);
  colors.assign(scene_colors, false);
}

void show_view(const CImg<unsigned char>& background, const CImg<float>& vertices,
               const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors) {
  background.display_object3d(view_title, vertices, primitives, colors, CImgList<float>(),
                               /*centering=*/true, /*render_static=*/4, /*render_motion=*/1,
                               /*is_double_sided=*/true, /*focale=*/500.0f,
                               /*light_x=*/0.0f, /*light_y=*/0.0f, /*light_z=*/-5000.0f,
                               /*specular_lightness=*/0.2f, /*specular_shininess=*/0.1f,
                               /*display_axes=*/true, /*pose_matrix=*/nullptr);
}
