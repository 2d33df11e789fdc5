#pragma once
// The interactive viewer: CImg 3.2.1's display_object3d loop retraced with the views'
// settings, each frame drawn by render_object3d; and the pieces of a frame that the offscreen
// first frame (render_view) shares with it.

#include <CImg.h>

#include <array>

// The settings every view is shown with.
inline constexpr float view_focale = 500.0f;
inline constexpr float view_light_x = 0.0f, view_light_y = 0.0f, view_light_z = -5000.0f;
inline constexpr float view_specular_lightness = 0.2f, view_specular_shininess = 0.1f;
inline constexpr int view_render_static = 4;  // Gouraud, at rest
inline constexpr int view_render_motion = 1;  // wire frame, while a button is held
inline constexpr bool view_double_sided = true;

//! Where the object stands: a 4 × 3 matrix applied to each vertex (rotation and scale in the
//! left 3 × 3, translation in the last column), then the x, y, z offsets of its origin from the
//! window centre and the sprite scale, as CImg's viewer keeps them.
struct view_pose {
  cimg_library::CImg<float> matrix;
  float x_offset = 0, y_offset = 0, z_offset = 0, sprite_scale = 1;
};

//! The bounding box of the vertices (3 × N) as CImg's viewer takes it: xm, xM, ym, yM, zm, zM,
//! all 0 when there are no vertices.
std::array<float, 6> object_bounds(const cimg_library::CImg<float>& vertices);

//! The pose a view starts in (and returns to when both buttons are pressed): the object
//! centred and scaled so that its largest side spans two thirds of the smaller side of a
//! width × height window.
//! \param pose_matrix  null, or 16 floats as display_object3d takes them: a 4 × 3 pose applied
//!   after the centring, then the x, y, z offsets and the sprite scale.
void starting_pose(const std::array<float, 6>& bounds, int width, int height,
                   const float* pose_matrix, view_pose& pose);

//! posed = matrix applied to each vertex (3 × N), in the viewer's float expression, on every
//! core.
//! \param posed  resized to 3 × N.
void pose_vertices(const cimg_library::CImg<float>& matrix,
                   const cimg_library::CImg<float>& vertices, cimg_library::CImg<float>& posed);

//! The 8 corners (3 × 8) of the bounding box, in the order CImg's viewer draws them.
cimg_library::CImg<float> bounding_box_vertices(const std::array<float, 6>& bounds);

//! Draws one frame of a view into image as CImg's viewer does: a copy of backdrop, the object
//! (or for render_type < 0 its bounding box, half-transparent black faces with white edges),
//! then the axes in the lower left corner if axes is set.
//! \param backdrop  the window's background, as large as the window.
//! \param background  the view's own background, whose centre the light is placed over.
//! \param posed  the object's vertices posed by pose.matrix (pose_vertices), or for
//!   render_type < 0 the bounding box's corners posed.
//! \param render_type  -1 bounding box, 0 points, 1 lines, 2 flat, 3 flat shaded, 4 Gouraud,
//!   5 Phong.
//! \param zbuffer  backdrop-sized, filled with 0 and used; or empty, to draw without one.
//! \param image  replaced by the frame.
//! \pre colors has one RGB colour per primitive; every index is below posed.width().
void draw_frame(const cimg_library::CImg<unsigned char>& backdrop,
                const cimg_library::CImg<unsigned char>& background, const view_pose& pose,
                const cimg_library::CImg<float>& posed,
                const cimg_library::CImgList<unsigned int>& primitives,
                const cimg_library::CImgList<unsigned char>& colors, int render_type,
                bool double_sided, bool axes, cimg_library::CImg<float>& zbuffer,
                cimg_library::CImg<unsigned char>& image);

//! Shows the object over background in a window titled title and returns when the user ends
//! the view: Escape, Ctrl+W or closing the window. Mouse, keys and every frame are those of
//! CImg 3.2.1's display_object3d with the settings above, centring on, no pose matrix and
//! exit_on_anykey off; the window is released on return.
//! \pre background is not empty; primitives is not empty unless vertices is.
//! \throw cimg_library::CImgDisplayException when no display can be opened (always in a
//!   build without a display).
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex, or
//!   when Ctrl+G or Ctrl+O cannot save the object.
void view_object3d(const cimg_library::CImg<unsigned char>& background, const char* title,
                   const cimg_library::CImg<float>& vertices,
                   const cimg_library::CImgList<unsigned int>& primitives,
                   const cimg_library::CImgList<unsigned char>& colors);
