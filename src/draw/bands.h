#pragma once
// Stage 5 of the renderer (draw/renderer.h): one band of the image, drawn with CImg's own
// routines and the arguments CImg 3.2.1's _draw_object3d gives them. CImg's routines compute
// every row from its index and the integer corners alone, so a band image that holds rows
// [r0, r0 + h) and is drawn with every y moved by -r0 receives exactly the rows the whole
// image would. One piece per corner count, each a switch on the render mode in CImg's order,
// to be read beside _draw_object3d's.

#include <CImg.h>

#include <cstddef>
#include <cstdint>

#include "draw/frame.h"

namespace renderer_detail {

//! Draws the gathered primitives of r whose rows reach the band, in drawing order, into img,
//! the rows [r0, r0 + img.height()) of the whole image.
//! \param zbuffer  the same rows of the z-buffer (img's size), or empty.
void draw_band(const frame& f, const records& r, int r0, cimg_library::CImg<unsigned char>& img,
               cimg_library::CImg<float>& zbuffer);

//! One gathered primitive of 1, 2, 3 or 4 corners, as draw_band draws it.
//! \param color  the primitive's colour, one byte per channel of img.
//! \param lx, ly  the light texture's coordinates of the corners (mode 5).
void draw_point_primitive(const record& rec, const unsigned char* color, int r0,
                          cimg_library::CImg<unsigned char>& img);
void draw_segment(const record& rec, const unsigned char* color, unsigned int render_type, int r0,
                  cimg_library::CImg<unsigned char>& img, cimg_library::CImg<float>& zbuffer);
void draw_triangle_primitive(const record& rec, const unsigned char* color, const int* lx,
                             const int* ly, unsigned int render_type,
                             const cimg_library::CImg<float>& light_texture, int r0,
                             cimg_library::CImg<unsigned char>& img,
                             cimg_library::CImg<float>& zbuffer);
void draw_quadrangle(const record& rec, const unsigned char* color, const int* lx, const int* ly,
                     unsigned int render_type, const cimg_library::CImg<float>& light_texture,
                     int r0, cimg_library::CImg<unsigned char>& img,
                     cimg_library::CImg<float>& zbuffer);

//! CImg's draw_line for a full pattern and opacity 1, in its own arithmetic, without the
//! static hatch state that CImg's routine writes at every pixel: with a full pattern the hatch
//! never hides a pixel, and shared between threads it would be a data race.
void draw_line(cimg_library::CImg<unsigned char>& img, int x0, int y0, int x1, int y1,
               const unsigned char* color);

//! CImg's draw_line with a z-buffer (img's size), likewise.
void draw_line(cimg_library::CImg<unsigned char>& img, cimg_library::CImg<float>& zbuffer, int x0,
               int y0, float z0, int x1, int y1, float z1, const unsigned char* color);

}  // namespace renderer_detail
