#include "renderer.h"

using cimg_library::CImg;
using cimg_library::CImgList;

void render_object3d(CImg<unsigned char>& image, CImg<float>& zbuffer, float X, float Y, float Z,
                     const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                     const CImgList<unsigned char>& colors, unsigned int render_type,
                     bool double_sided, float focale, float light_x, float light_y, float light_z,
                     float specular_lightness, float specular_shininess, float sprite_scale) {
  image._draw_object3d(nullptr, zbuffer, X, Y, Z, vertices, primitives, colors, CImgList<float>(),
                       render_type, double_sided, focale, light_x, light_y, light_z,
                       specular_lightness, specular_shininess, 1, sprite_scale);
}
