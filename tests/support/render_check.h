#pragma once
// Our renderer beside CImg's _draw_object3d, its oracle: the same object and camera drawn by
// each on copies of one image and z-buffer must give the same bytes.

#include <CImg.h>

#include <string>

namespace render_check {

//! Where and how: the arguments render_object3d and _draw_object3d share.
struct camera {
  float x = 0, y = 0, z = 0;  //!< where the object's origin lands
  unsigned int mode = 4;      //!< CImg's render type, 0 (points) to 5 (Phong)
  bool double_sided = true;
  float focale = 500;
  float light_x = 0, light_y = 0, light_z = -5000;
  float specular_lightness = 0.2f, specular_shininess = 0.1f;
};

//! Draws the object (vertices 3 × N, a colour per primitive) on image and zbuffer (empty:
//! none) with render_object3d when ours, else with CImg's _draw_object3d (opacity 1, sprite
//! scale 1).
void draw(bool ours, const cimg_library::CImg<float>& vertices,
          const cimg_library::CImgList<unsigned int>& primitives,
          const cimg_library::CImgList<unsigned char>& colors, const camera& c,
          cimg_library::CImg<unsigned char>& image, cimg_library::CImg<float>& zbuffer);

//! The first difference between two images or z-buffers, bit for bit (floats as their bits):
//! "" when they hold the same bytes, else e.g. "image differs first at (3, 7, 0, 1): 12 vs 13"
//! or "z-buffer is 40 x 30 x 1 x 1 vs 0 x 0 x 0 x 0". What names the buffer in the message.
std::string first_difference(const char* what, const cimg_library::CImg<unsigned char>& ours,
                             const cimg_library::CImg<unsigned char>& theirs);
std::string first_difference(const char* what, const cimg_library::CImg<float>& ours,
                             const cimg_library::CImg<float>& theirs);

//! Draws the object with ours and with CImg's on copies of background and zbuffer (empty:
//! none); "" when both give the same image and z-buffer bytes, else the first difference.
std::string difference_from_cimg(const cimg_library::CImg<float>& vertices,
                                 const cimg_library::CImgList<unsigned int>& primitives,
                                 const cimg_library::CImgList<unsigned char>& colors,
                                 const camera& c,
                                 const cimg_library::CImg<unsigned char>& background,
                                 const cimg_library::CImg<float>& zbuffer);

}  // namespace render_check
