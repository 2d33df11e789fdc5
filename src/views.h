#pragma once
// The background image, the display object, the interactive viewer and its offscreen twin.

#include <CImg.h>

#include <array>

//! The 640 × 480 × 1 × 3 backdrop of every view, every pixel (230, 230, 255).
cimg_library::CImg<unsigned char> make_background();

//! A width × height × 1 × 3 backdrop in make_background's colour, for renders of other sizes.
//! \pre width and height are positive.
cimg_library::CImg<unsigned char> make_background(int width, int height);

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

//! object_bounds (the viewer's x, y and z ranges of the vertices, as CImg's max_min finds
//! them) worked out on every core.
std::array<float, 6> vertex_bounds(const cimg_library::CImg<float>& vertices);

//! Draws into image the first frame that show_view's window shows of the display object: the
//! viewer's centring and scale, the same render settings, its z-buffer and the axes in the
//! lower left corner, for a window as large as background. No display is involved.
//! \param pose_matrix  null for the viewer's starting pose, or 16 floats as display_object3d
//!   takes them: a 4 × 3 pose applied after the centring, then the x, y, z offsets and the
//!   sprite scale.
//! \param image  replaced by a copy of background with the object drawn on it.
//! \pre background is not empty.
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex.
void render_view(const cimg_library::CImg<unsigned char>& background,
                 const cimg_library::CImg<float>& vertices,
                 const cimg_library::CImgList<unsigned int>& primitives,
                 const cimg_library::CImgList<unsigned char>& colors, const float* pose_matrix,
                 cimg_library::CImg<unsigned char>& image);
