#pragma once
// Drawing a 3D object into an image: what CImg's viewer draws for each frame, on every core.

#include <CImg.h>

//! Draws the object into image as CImg 3.2.1's CImg<unsigned char>::_draw_object3d draws it
//! with no board, fully opaque primitives (empty opacities) and a global opacity of 1, pixel
//! for pixel.
//! \param image  3 channels; drawn on in place.
//! \param zbuffer  image.width() × image.height() floats filled with 0 by the caller, or empty
//!   to draw without a z-buffer (as the viewer does in motion).
//! \param X, Y, Z  where the object's origin lands: the image centre and the pose offsets.
//! \param vertices  3 × N, already posed (rotated and scaled) as the viewer poses them.
//! \param primitives  1 to 4 indices each (5 to 9 for CImg's textured forms are not used).
//! \param colors  one RGB image per primitive.
//! \param render_type  0 points, 1 lines, 2 flat, 3 flat shaded, 4 Gouraud, 5 Phong.
//! \pre every index is below N and colors has one entry per primitive.
void render_object3d(cimg_library::CImg<unsigned char>& image, cimg_library::CImg<float>& zbuffer,
                     float X, float Y, float Z, const cimg_library::CImg<float>& vertices,
                     const cimg_library::CImgList<unsigned int>& primitives,
                     const cimg_library::CImgList<unsigned char>& colors,
                     unsigned int render_type, bool double_sided, float focale, float light_x,
                     float light_y, float light_z, float specular_lightness,
                     float specular_shininess, float sprite_scale);
