#pragma once
// The background image, the display object and the interactive viewer.

#include <CImg.h>

//! The 640 × 480 × 1 × 3 backdrop of every view, every pixel (230, 230, 255).
cimg_library::CImg<unsigned char> make_background();

//! Makes the display object (vertices, primitives, colors) a deep copy of the scene mesh.
void reset_display_object(const cimg_library::CImg<float>& scene_vertices,
                          const cimg_library::CImgList<unsigned int>& scene_primitives,
                          const cimg_library::CImgList<unsigned char>& scene_colors,
                          cimg_library::CImg<float>& vertices,
                          cimg_library::CImgList<unsigned int>& primitives,
                          cimg_library::CImgList<unsigned char>& colors);

//! Shows the display object over background in a "3D Scene" window and returns when the user
//! closes the window or presses Escape.
//! \throw cimg_library::CImgDisplayException when no display server can be reached.
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex.
void show_view(const cimg_library::CImg<unsigned char>& background,
               const cimg_library::CImg<float>& vertices,
               const cimg_library::CImgList<unsigned int>& primitives,
               const cimg_library::CImgList<unsigned char>& colors);

//! The title of every view's window.
inline constexpr const char* view_title = "3D Scene";
