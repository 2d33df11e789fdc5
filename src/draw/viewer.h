#pragma once
// The interactive viewer: CImg 3.2.1's display_object3d loop retraced with the views'
// settings, each frame drawn by render_object3d; and the pieces of a frame that the offscreen
// first frame (render_view) shares with it.

#include <CImg.h>

#include <array>

#include "draw/renderer.h"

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
//! \param memory  null, or the working arrays kept for the frames of one view.
//! \pre colors has one RGB colour per primitive; every index is below posed.width().
void draw_frame(const cimg_library::CImg<unsigned char>& backdrop,
                const cimg_library::CImg<unsigned char>& background, const view_pose& pose,
                const cimg_library::CImg<float>& posed,
                const cimg_library::CImgList<unsigned int>& primitives,
                const cimg_library::CImgList<unsigned char>& colors, int render_type,
                bool double_sided, bool axes, cimg_library::CImg<float>& zbuffer,
                cimg_library::CImg<unsigned char>& image, render_memory* memory = nullptr);

//! Checks that (vertices, primitives, colors) is an object the viewer can show, and gives an
//! object of vertices alone the primitives it is shown with: one point per vertex, in its own
//! colour where colors has one and in CImg's fallback gray (200) elsewhere. CImg 3.2.1's viewer
//! reads one colour past the end of colors for such an object, and crashes.
//! \param spectrum  the channel count of the view's background.
//! \param points, point_colors  filled when the object has vertices alone, else left empty.
//! \return whether points and point_colors are to be shown instead of primitives and colors.
//! \throw cimg_library::CImgArgumentException "CALLER(): Invalid specified 3D object (N,P)
//!   (WHY)." when a primitive names a missing vertex or the colours do not fit.
bool prepare_display_object(const char* caller, const cimg_library::CImg<float>& vertices,
                            const cimg_library::CImgList<unsigned int>& primitives,
                            const cimg_library::CImgList<unsigned char>& colors, int spectrum,
                            cimg_library::CImgList<unsigned int>& points,
                            cimg_library::CImgList<unsigned char>& point_colors);

//! Shows the object over background in a window titled title and returns when the user ends
//! the view: Escape, Ctrl+W or closing the window. Mouse, keys and every frame are those of
//! CImg 3.2.1's display_object3d with the settings above, centring on, no pose matrix and
//! exit_on_anykey off; the window is released on return. Two things differ: a key pressed
//! and released while a frame is drawn is taken once the frame is done (CImg's loop loses
//! it), and Ctrl+S, Ctrl+G and Ctrl+O write their files whole or not at all (write_file); a
//! save that fails prints one line on standard error and the view goes on.
//! \pre background is not empty.
//! \throw cimg_library::CImgDisplayException when no display can be opened (always in a
//!   build without a display).
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex.
void view_object3d(const cimg_library::CImg<unsigned char>& background, const char* title,
                   const cimg_library::CImg<float>& vertices,
                   const cimg_library::CImgList<unsigned int>& primitives,
                   const cimg_library::CImgList<unsigned char>& colors);

// --- The loop's pieces, as CImg's loop runs them in each turn; apart so that tests can feed
// them a display's state without a display. -------------------------------------------------

//! The keys CImgDisplay has logged, newest first, as its _keys holds them.
using key_log = std::array<unsigned int, 128>;

//! What the viewer's loop keeps from one turn to the next, named as CImg's loop names its
//! locals: the object shown (referenced, never changed), the pose, the render modes, the frame
//! and its z-buffer, the mouse's last positions and the key being taken.
struct view_state {
  //! The state of a view about to open on a background-sized window: the starting pose to be
  //! set (init_pose), the z-buffer on, the axes shown.
  //! \pre primitives is not empty unless vertices is; background, vertices, primitives and
  //!   colors outlive the state.
  view_state(const cimg_library::CImg<unsigned char>& background,
             const cimg_library::CImg<float>& vertices,
             const cimg_library::CImgList<unsigned int>& primitives,
             const cimg_library::CImgList<unsigned char>& colors);

  const cimg_library::CImg<unsigned char>& background;
  const cimg_library::CImg<float>& vertices;
  const cimg_library::CImgList<unsigned int>& primitives;
  const cimg_library::CImgList<unsigned char>& colors;
  std::array<float, 6> bounds;
  cimg_library::CImg<float> bbox_vertices, rotated_vertices, rotated_bbox_vertices;
  cimg_library::CImgList<unsigned int> reverse_primitives;  // Ctrl+T's faces turned round
  view_pose pose;
  unsigned int ns_width = 0, ns_height = 0;  // the window's size before full screen
  int is_double_sided = static_cast<int>(view_double_sided);
  bool display_axes = true;
  cimg_library::CImg<unsigned char> visu0, visu;  // the window's backdrop, the frame
  cimg_library::CImg<float> zbuffer;              // empty while Ctrl+Z has it off
  render_memory memory;                           // the frames' working arrays
  bool init_pose = true, clicked = false, redraw = true;
  unsigned int key = 0;         // the key taken this turn; not 0 after take_key ends the view
  unsigned int font_size = 32;  // of the shortcuts' messages, fitted to the frame as they show
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, render_static = view_render_static,
      render_motion = view_render_motion;
  key_log keys_seen{};  // the display's key log when take_key last read it
};

//! Poses the object (or in a bounding-box mode its box) by s.pose, draws the frame into
//! s.visu, shows it in disp, and ends the redraw unless a button is held in a motion mode
//! that differs from the one at rest.
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex.
void redraw_frame(view_state& s, cimg_library::CImgDisplay& disp);

//! Whether disp has logged a key press that take_key has not read yet: the loop must then
//! take it instead of waiting for the next event.
bool key_waiting(const view_state& s, const cimg_library::CImgDisplay& disp);

//! Follows the mouse as CImg's loop does: a left drag turns the object (a ball of radius 0.45
//! of the window's smaller side), a right drag moves it nearer or away (focale / 400 per pixel
//! upwards), each wheel notch moves it focale / 20 nearer, a middle or Ctrl+left drag shifts
//! it, and both buttons together restore the starting pose. Reads disp's buttons, wheel,
//! pointer, size and Ctrl keys; spends the wheel.
void follow_mouse(view_state& s, cimg_library::CImgDisplay& disp);

//! Takes the key disp shows (or, when it shows none, the newest one pressed since the last
//! call) as CImg's loop does: the Ctrl shortcuts act and are released; afterwards s.key is
//! Escape or W with Ctrl held when the view is to end, else 0.
void take_key(view_state& s, cimg_library::CImgDisplay& disp);

//! After disp was resized, fits the backdrop and the z-buffer to its new size and asks for a
//! redraw.
void fit_window(view_state& s, cimg_library::CImgDisplay& disp);
