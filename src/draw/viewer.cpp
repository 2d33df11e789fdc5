#include "draw/viewer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "io/output_file.h"
#include "parallel.h"

#if cimg_display == 1
#include <poll.h>
#endif

using cimg_library::CImg;
using cimg_library::CImgDisplay;
using cimg_library::CImgList;
namespace cimg = cimg_library::cimg;

// Everything here retraces CImg<T>::_display_object3d of CImg 3.2.1 (T = unsigned char, float
// vertices, no opacities) in the same float operations, so that each frame equals the one
// CImg's viewer shows for the same inputs, pixel for pixel.

std::array<float, 6> object_bounds(const CImg<float>& vertices) {
  float xm = 0, xM = vertices ? vertices.get_shared_row(0).max_min(xm) : 0;
  float ym = 0, yM = vertices ? vertices.get_shared_row(1).max_min(ym) : 0;
  float zm = 0, zM = vertices ? vertices.get_shared_row(2).max_min(zm) : 0;
  return {xm, xM, ym, yM, zm, zM};
}

void starting_pose(const std::array<float, 6>& bounds, int width, int height,
                   const float* pose_matrix, view_pose& pose) {
  const float xm = bounds[0], xM = bounds[1], ym = bounds[2], yM = bounds[3], zm = bounds[4],
              zM = bounds[5];
  const float delta = cimg::max(xM - xm, yM - ym, zM - zm);
  const float ratio =
      delta > 0 ? (2.f * static_cast<float>(std::min(width, height)) / (3.f * delta)) : 1;
  const float dx = (xM + xm) / 2, dy = (yM + ym) / 2, dz = (zM + zm) / 2;
  CImg<float>(4, 3, 1, 1, static_cast<double>(ratio), 0., 0., static_cast<double>(-ratio * dx), 0.,
              static_cast<double>(ratio), 0., static_cast<double>(-ratio * dy), 0., 0.,
              static_cast<double>(ratio), static_cast<double>(-ratio * dz))
      .move_to(pose.matrix);
  if (pose_matrix) {
    CImg<float> pose0(pose_matrix, 4, 3, 1, 1, false);
    pose0.resize(4, 4, 1, 1, 0);
    pose.matrix.resize(4, 4, 1, 1, 0);
    pose0(3, 3) = pose.matrix(3, 3) = 1;
    (pose0 * pose.matrix).get_crop(0, 0, 3, 2).move_to(pose.matrix);
    pose.x_offset = pose_matrix[12];
    pose.y_offset = pose_matrix[13];
    pose.z_offset = pose_matrix[14];
    pose.sprite_scale = pose_matrix[15];
  } else {
    pose.x_offset = pose.y_offset = pose.z_offset = 0;
    pose.sprite_scale = 1;
  }
}

void pose_vertices(const CImg<float>& matrix, const CImg<float>& vertices, CImg<float>& posed) {
  assert(matrix.width() == 4 && matrix.height() >= 3 && "a 4 x 3 pose");
  posed.assign(vertices.width(), 3);
  if (!vertices) return;
  const float r00 = matrix(0, 0), r10 = matrix(1, 0), r20 = matrix(2, 0), r30 = matrix(3, 0),
              r01 = matrix(0, 1), r11 = matrix(1, 1), r21 = matrix(2, 1), r31 = matrix(3, 1),
              r02 = matrix(0, 2), r12 = matrix(1, 2), r22 = matrix(2, 2), r32 = matrix(3, 2);
  const float *const pv0 = vertices.data(), *const pv1 = vertices.data(0, 1),
                     *const pv2 = vertices.data(0, 2);
  float *const prv0 = posed.data(), *const prv1 = posed.data(0, 1), *const prv2 = posed.data(0, 2);
  parallel_for(static_cast<std::size_t>(vertices.width()), 1 << 16,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t l = begin; l < end; ++l) {
                   const float x = pv0[l], y = pv1[l], z = pv2[l];
                   prv0[l] = r00 * x + r10 * y + r20 * z + r30;
                   prv1[l] = r01 * x + r11 * y + r21 * z + r31;
                   prv2[l] = r02 * x + r12 * y + r22 * z + r32;
                 }
               });
}

CImg<float> bounding_box_vertices(const std::array<float, 6>& bounds) {
  const auto at = [&](int i) { return static_cast<double>(bounds[static_cast<std::size_t>(i)]); };
  const double xm = at(0), xM = at(1), ym = at(2), yM = at(3), zm = at(4), zM = at(5);
  return CImg<float>(8, 3, 1, 1, xm, xM, xM, xm, xm, xM, xM, xm, ym, ym, yM, yM, ym, ym, yM, yM, zm,
                     zm, zm, zm, zM, zM, zM, zM);
}

namespace {

constexpr unsigned char foreground = 255, background_black = 0;

// The axes in the lower left corner, in white; the viewer's own formula takes r01 where r02
// belongs, and so do we.
void draw_axes(const CImg<float>& matrix, CImg<unsigned char>& image) {
  const float r00 = matrix(0, 0), r10 = matrix(1, 0), r20 = matrix(2, 0), r01 = matrix(0, 1),
              r11 = matrix(1, 1), r21 = matrix(2, 1), r02 = matrix(0, 2), r12 = matrix(1, 2),
              r22 = matrix(2, 2);
  CImg<float> axes_vertices(7, 3, 1, 1, 0., 20., 0., 0., 22., -6., -6., 0., 0., 20., 0., -6., 22.,
                            -6., 0., 0., 0., 20., 0., 0., 22.);
  CImg<float> rotated_axes_vertices(axes_vertices);
  CImg<float> axes_opacities(3, 1, 1, 1, 1);
  const CImgList<unsigned char> axes_colors(3, static_cast<unsigned int>(image.spectrum()), 1, 1, 1,
                                            foreground);
  CImgList<unsigned int> axes_primitives;
  axes_primitives.assign(3, 1, 2, 1, 1, 0, 1, 0, 2, 0, 3);
  const float n = 1e-8f + cimg::hypot(r00, r01, r02), _r00 = r00 / n, _r10 = r10 / n,
              _r20 = r20 / n, _r01 = r01 / n, _r11 = r11 / n, _r21 = r21 / n, _r02 = r01 / n,
              _r12 = r12 / n, _r22 = r22 / n, Xaxes = 25,
              Yaxes = static_cast<float>(image.height()) - 38.f;
  cimg_forX(axes_vertices, l) {
    const float x = axes_vertices(l, 0), y = axes_vertices(l, 1), z = axes_vertices(l, 2);
    rotated_axes_vertices(l, 0) = _r00 * x + _r10 * y + _r20 * z;
    rotated_axes_vertices(l, 1) = _r01 * x + _r11 * y + _r21 * z;
    rotated_axes_vertices(l, 2) = _r02 * x + _r12 * y + _r22 * z;
  }
  axes_opacities(0, 0) = (rotated_axes_vertices(1, 2) > 0) ? 0.5f : 1.f;
  axes_opacities(1, 0) = (rotated_axes_vertices(2, 2) > 0) ? 0.5f : 1.f;
  axes_opacities(2, 0) = (rotated_axes_vertices(3, 2) > 0) ? 0.5f : 1.f;
  image
      .draw_object3d(Xaxes, Yaxes, 0, rotated_axes_vertices, axes_primitives, axes_colors,
                     axes_opacities, 1, false, view_focale)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(4, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(4, 1)), "X", axes_colors[0].data(),
                 0, axes_opacities(0, 0), 13)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(5, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(5, 1)), "Y", axes_colors[1].data(),
                 0, axes_opacities(1, 0), 13)
      .draw_text(static_cast<int>(Xaxes + rotated_axes_vertices(6, 0)),
                 static_cast<int>(Yaxes + rotated_axes_vertices(6, 1)), "Z", axes_colors[2].data(),
                 0, axes_opacities(2, 0), 13);
}

}  // namespace

void draw_frame(const CImg<unsigned char>& backdrop, const CImg<unsigned char>& background,
                const view_pose& pose, const CImg<float>& posed,
                const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors,
                int render_type, bool double_sided, bool axes, CImg<float>& zbuffer,
                CImg<unsigned char>& image, render_memory* memory) {
  image = backdrop;
  const float X = pose.x_offset + static_cast<float>(image.width()) / 2.f,
              Y = pose.y_offset + static_cast<float>(image.height()) / 2.f, Z = pose.z_offset;
  if (render_type < 0) {
    const unsigned int spectrum = static_cast<unsigned int>(background.spectrum());
    CImgList<unsigned int> bbox_primitives;
    bbox_primitives.assign(6, 1, 4, 1, 1, 0, 3, 2, 1, 4, 5, 6, 7, 1, 2, 6, 5, 0, 4, 7, 3, 0, 1, 5,
                           4, 2, 3, 7, 6);
    const CImgList<unsigned char> bbox_colors(6, spectrum, 1, 1, 1, background_black),
        bbox_colors2(6, spectrum, 1, 1, 1, foreground);
    const CImg<float> bbox_opacities(bbox_colors.width(), 1, 1, 1, 0.3f);
    image
        .draw_object3d(X, Y, Z, posed, bbox_primitives, bbox_colors, bbox_opacities, 2, false,
                       view_focale)
        .draw_object3d(X, Y, Z, posed, bbox_primitives, bbox_colors2, 1, false, view_focale);
  } else if (posed && primitives) {
    if (zbuffer) zbuffer.fill(0);
    render_object3d(
        image, zbuffer, X, Y, Z, posed, primitives, colors, static_cast<unsigned int>(render_type),
        double_sided, view_focale, static_cast<float>(background.width()) / 2.f + view_light_x,
        static_cast<float>(background.height()) / 2.f + view_light_y, view_light_z + pose.z_offset,
        view_specular_lightness, view_specular_shininess, pose.sprite_scale, memory);
  }
  if (axes) draw_axes(pose.matrix, image);
}

namespace {

// The vertices CImg's check reads of a primitive of each size (0: a size it refuses).
constexpr unsigned char checked_indices[13] = {0, 1, 2, 3, 4, 2, 2, 0, 0, 3, 0, 0, 4};

// True when CImg's full check of the object would pass, decided on every core: the same
// tests of every primitive and colour, which CImg makes one after another on one thread
// (25 ms of the 0.2 s before view 1's window at 8M primitives). False leaves the verdict and
// its message to CImg's own check.
bool passes_object3d_check(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                           const CImgList<unsigned char>& colors) {
  if (!vertices.is_object3d(primitives, colors, CImgList<float>(), false) || vertices.is_empty())
    return false;
  const unsigned int width = vertices.width();
  std::atomic<bool> pass{true};
  parallel_blocks(
      std::max(primitives.size(), colors.size()), 1 << 16, [&](std::size_t begin, std::size_t end) {
        bool ok = true;
        for (std::size_t l = begin; ok && l < std::min<std::size_t>(end, primitives.size()); ++l) {
          const CImg<unsigned int>& primitive = primitives[static_cast<unsigned int>(l)];
          const std::size_t size = primitive.size();
          const unsigned int n = size < 13 ? checked_indices[size] : 0;
          ok = n > 0;
          for (unsigned int i = 0; ok && i < n; ++i) ok = primitive[i] < width;
        }
        for (std::size_t c = begin; ok && c < std::min<std::size_t>(end, colors.size()); ++c)
          ok = !colors[static_cast<unsigned int>(c)].is_empty();
        if (!ok) pass = false;
      });
  if (colors.size() > primitives.size() && (!colors.back() || colors.back().depth() > 1))
    return false;
  return pass;
}

}  // namespace

bool prepare_display_object(const char* caller, const CImg<float>& vertices,
                            const CImgList<unsigned int>& primitives,
                            const CImgList<unsigned char>& colors, int spectrum,
                            CImgList<unsigned int>& points, CImgList<unsigned char>& point_colors) {
  const CImgList<float> opacities;
  CImg<char> error_message(1024);
  if (!passes_object3d_check(vertices, primitives, colors) &&
      !vertices.is_object3d(primitives, colors, opacities, true, error_message))
    throw cimg_library::CImgArgumentException("%s(): Invalid specified 3D object (%u,%u) (%s).",
                                              caller, vertices.width(), primitives.size(),
                                              error_message.data());
  points.assign();
  point_colors.assign();
  if (!vertices.width() || primitives) return false;
  points.assign(vertices.width(), 1, 1, 1, 1);
  cimglist_for(points, l) points(l, 0) = static_cast<unsigned int>(l);
  point_colors.assign(colors);
  const unsigned char cimg_default_gray = 200;
  while (point_colors.size() < points.size())
    point_colors.insert(
        CImg<unsigned char>(1, static_cast<unsigned int>(spectrum), 1, 1, cimg_default_gray));
  return true;
}

namespace {

// CImg's resize hands the server a new shared-memory image without waiting for it; toggling
// full screen right after destroys that image, and a server that has not attached it yet
// answers BadAccess, which Xlib's default handler turns into the end of the program (CImg's
// own viewer has this race). Waiting for the server in between closes it.
void wait_for_server() {
#if cimg_display == 1
  cimg_lock_display();
  XSync(cimg::X11_attr().display, False);
  cimg_unlock_display();
#endif
}

// CImg's event thread takes one event from the server every 8 ms, and a frame shown waits in
// Xlib's buffer until that thread's next pass sends it: a wheel notch (a press, then a release)
// reached the loop 8 to 24 ms late, and its frame the server up to 8 ms after it was drawn. So
// the loop sends each frame at once, and waits for the server's events itself: it handles them
// as that thread does, in its order and under the same lock, until one of them would have woken
// CImg's wait (the thread may take one first: the poll then ends within its own 8 ms).
void send_frame() {
#if cimg_display == 1
  cimg_lock_display();
  XFlush(cimg::X11_attr().display);
  cimg_unlock_display();
#endif
}

#if cimg_display == 1
bool next_event(Display* dpy, XEvent& event) {
  return XCheckTypedEvent(dpy, ClientMessage, &event) ||
         XCheckMaskEvent(dpy,
                         ExposureMask | StructureNotifyMask | ButtonPressMask | KeyPressMask |
                             PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                             ButtonReleaseMask | KeyReleaseMask,
                         &event);
}
#endif

void wait_for_event(CImgDisplay& disp) {
#if cimg_display == 1
  Display* const dpy = cimg::X11_attr().display;
  disp._is_event = false;
  while (!disp._is_closed && !disp._is_event) {
    cimg_lock_display();
    XEvent event;
    while (!disp._is_event && next_event(dpy, event))
      for (unsigned int i = 0; i < cimg::X11_attr().nb_wins; ++i)
        if (!cimg::X11_attr().wins[i]->_is_closed &&
            event.xany.window == cimg::X11_attr().wins[i]->_window)
          cimg::X11_attr().wins[i]->_handle_events(&event);
    cimg_unlock_display();
    if (disp._is_closed || disp._is_event) break;
    pollfd connection{ConnectionNumber(dpy), POLLIN, 0};
    poll(&connection, 1, 8);
  }
#else
  disp.wait();
#endif
}

bool ctrl_held(const CImgDisplay& disp) { return disp.is_keyCTRLLEFT() || disp.is_keyCTRLRIGHT(); }

// CImgDisplay logs each key pressed in front of the others, and a release puts a 0 in front
// (unless one is there already), so the log is the presses, newest first, after at most one
// 0; key() reads only its front. A key pressed and released while a frame is drawn therefore
// reads as 0, and CImg's loop, which then waits for a new event, loses it. The event thread
// writes the log under the display lock.
key_log read_key_log(const CImgDisplay& disp) {
  key_log log{};
  cimg_lock_display();
  for (std::size_t i = 0; i < log.size(); ++i) log[i] = disp._keys[i];
  cimg_unlock_display();
  return log;
}

// The presses at the front of log that were not in seen, an earlier log of the same display:
// the fewest k for which the presses after the first k are the ones seen had at their front.
std::size_t new_presses(const key_log& log, const key_log& seen) {
  const std::size_t from = log[0] ? 0 : 1, seen_from = seen[0] ? 0 : 1;
  std::size_t presses = from;
  while (presses < log.size() && log[presses]) ++presses;
  for (std::size_t k = from;; ++k) {
    std::size_t i = k;
    while (i < presses && seen_from + i - k < seen.size() && log[i] == seen[seen_from + i - k]) ++i;
    if (i == presses) return k - from;
  }
}

// The key CImg's loop takes, key(); when that is 0, the newest key pressed since the last
// call, so that a press the loop was too busy to see still counts.
unsigned int next_key(view_state& s, const CImgDisplay& disp) {
  const key_log log = read_key_log(disp);
  const bool missed = !log[0] && new_presses(log, s.keys_seen) > 0;
  s.keys_seen = log;
  return log[0] ? log[0] : missed ? log[1] : 0;
}

// A Ctrl shortcut taken: its key released, as CImg's loop releases it, and forgotten.
void took(view_state& s, CImgDisplay& disp) {
  disp.set_key(s.key, false);
  s.key = 0;
}

// Ctrl+D, Ctrl+C and Ctrl+R: the window out of full screen, at a new size.
void resize_window(CImgDisplay& disp, unsigned int width, unsigned int height) {
  disp.set_fullscreen(false)
      .resize(static_cast<int>(width), static_cast<int>(height), false)
      ._is_resized = true;
}

// Ctrl+F: full screen, or back to the size before it.
void toggle_full_screen(view_state& s, CImgDisplay& disp) {
  if (!s.ns_width || !s.ns_height || s.ns_width > static_cast<unsigned int>(disp.screen_width()) ||
      s.ns_height > static_cast<unsigned int>(disp.screen_height())) {
    s.ns_width = static_cast<unsigned int>(disp.screen_width()) * 3U / 4;
    s.ns_height = static_cast<unsigned int>(disp.screen_height()) * 3U / 4;
  }
  if (disp.is_fullscreen())
    disp.resize(static_cast<int>(s.ns_width), static_cast<int>(s.ns_height), false);
  else {
    s.ns_width = disp._width;
    s.ns_height = disp._height;
    disp.resize(disp.screen_width(), disp.screen_height(), false);
  }
  wait_for_server();
  disp.toggle_fullscreen()._is_resized = true;
}

// The first CImg_NNNN.<extension> that does not exist yet; the counter runs on from the last
// name taken, per kind of file, for the whole run.
void next_file_name(const char* extension, unsigned int& number, CImg<char>& filename) {
  std::FILE* file;
  do {
    std::snprintf(filename.data(), filename.size(), cimg_appname "_%.4u.%s", number++, extension);
    if ((file = cimg::std_fopen(filename.data(), "r")) != nullptr) cimg::fclose(file);
  } while (file);
}

// CImg's savers write to a FILE*; this one hands every byte to out. A write that fails shows
// in out's state, which write_file checks: CImg sees every write succeed, and so warns of
// nothing.
void save_through(std::ostream& out, const std::function<void(std::FILE*)>& save) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    std::ostream& to = *static_cast<std::ostream*>(cookie);
    if (to) to.write(data, static_cast<std::streamsize>(size));
    return static_cast<ssize_t>(size);
  };
  std::FILE* const file = fopencookie(&out, "w", io);
  if (!file) throw std::bad_alloc();
  try {
    save(file);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

// Ctrl+S, Ctrl+G and Ctrl+O: the next free name, CImg's messages over the frame, the file
// written whole or not at all, and a "Wrote NAME" line, as ombrelo-render names what it writes.
// A failed save is one line on standard error, and the view
// goes on; the counter has moved on all the same, as CImg's does. save is empty when there is
// nothing to save: CImg's OFF writer refuses an object without vertices.
void save_shortcut(view_state& s, CImgDisplay& disp, const char* extension, unsigned int& number,
                   const char* saving, const char* saved,
                   const std::function<void(std::FILE*)>& save) {
  CImg<char> filename(32);
  next_file_name(extension, number, filename);
  (+s.visu).__draw_text(saving, s.font_size, 0).display(disp);
  const char* shown = saved;
  try {
    if (save) {
      write_file(filename.data(), [&](std::ostream& out) { save_through(out, save); });
      std::cout << "Wrote " << filename.data() << std::endl;
    } else {
      throw std::runtime_error(std::string("Cannot write '") + filename.data() +
                               "': the object has no vertices");
    }
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "Ombrelo: %s\n", e.what());
    shown = " '%s' not saved. ";
  }
  (+s.visu).__draw_text(shown, s.font_size, 0, filename.data()).display(disp);
  took(s, disp);
}

// The faces as shown: turned round by Ctrl+T, or the object's own.
const CImgList<unsigned int>& shown_primitives(const view_state& s) {
  return s.reverse_primitives ? s.reverse_primitives : s.primitives;
}

// The savers of Ctrl+S, Ctrl+G and Ctrl+O, each with its own counter, as in CImg's loop.
void save_snapshot(view_state& s, CImgDisplay& disp) {
  static unsigned int snap_number = 0;
  save_shortcut(s, disp, "bmp", snap_number, " Saving snapshot... ", " Snapshot '%s' saved. ",
                [&](std::FILE* file) { s.visu.save_bmp(file); });
}

void save_object_off(view_state& s, CImgDisplay& disp) {
  static unsigned int snap_number = 0;
  const std::function<void(std::FILE*)> save = [&](std::FILE* file) {
    s.vertices.save_off(shown_primitives(s), s.colors, file);
  };
  save_shortcut(s, disp, "off", snap_number, " Saving object... ", " Object '%s' saved. ",
                s.vertices ? save : nullptr);
}

void save_object_cimg(view_state& s, CImgDisplay& disp) {
  static unsigned int snap_number = 0;
#ifdef cimg_use_zlib
  const bool compressed = true;
#else
  const bool compressed = false;
#endif
  save_shortcut(s, disp, compressed ? "cimgz" : "cimg", snap_number, " Saving object... ",
                " Object '%s' saved. ", [&](std::FILE* file) {
                  s.vertices.get_object3dtoCImg3d(shown_primitives(s), s.colors, CImgList<float>())
                      .save_cimg(file, compressed);
                });
}

}  // namespace

view_state::view_state(const CImg<unsigned char>& background_, const CImg<float>& vertices_,
                       const CImgList<unsigned int>& primitives_,
                       const CImgList<unsigned char>& colors_)
    : background(background_),
      vertices(vertices_),
      primitives(primitives_),
      colors(colors_),
      bounds(object_bounds(vertices_)),
      bbox_vertices(bounding_box_vertices(bounds)),
      rotated_vertices(vertices_.width(), 3),
      rotated_bbox_vertices(bbox_vertices),
      visu0(background_, false),
      zbuffer(visu0.width(), visu0.height(), 1, 1, 0) {
  assert((primitives || !vertices) && "an object of vertices alone is shown as points");
}

void redraw_frame(view_state& s, CImgDisplay& disp) {
  const int render_type = s.clicked ? s.render_motion : s.render_static;
  if (render_type >= 0)
    pose_vertices(s.pose.matrix, s.vertices, s.rotated_vertices);
  else
    pose_vertices(s.pose.matrix, s.bbox_vertices, s.rotated_bbox_vertices);
  const bool render_with_zbuffer = !s.clicked && s.render_static > 0;
  CImg<float> no_zbuffer;
  draw_frame(s.visu0, s.background, s.pose,
             render_type >= 0 ? s.rotated_vertices : s.rotated_bbox_vertices, shown_primitives(s),
             s.colors, render_type, s.is_double_sided == 1, s.display_axes,
             render_with_zbuffer ? s.zbuffer : no_zbuffer, s.visu, &s.memory);
  s.visu.display(disp);
  send_frame();
  if (!s.clicked || s.render_motion == s.render_static) s.redraw = false;
}

bool key_waiting(const view_state& s, const CImgDisplay& disp) {
  return new_presses(read_key_log(disp), s.keys_seen) > 0;
}

// The same tests, in the same order, on the same state as CImg's loop.
void follow_mouse(view_state& s, CImgDisplay& disp) {
  if ((disp.button() || disp.wheel()) && disp.mouse_x() >= 0 && disp.mouse_y() >= 0) {
    s.redraw = true;
    if (!s.clicked) {
      s.x0 = s.x1 = disp.mouse_x();
      s.y0 = s.y1 = disp.mouse_y();
      if (!disp.wheel()) s.clicked = true;
    } else {
      s.x1 = disp.mouse_x();
      s.y1 = disp.mouse_y();
    }
    const bool is_keyCTRL = ctrl_held(disp);
    if (disp.button() & 1 && !is_keyCTRL) {
      const float R = 0.45f * static_cast<float>(std::min(disp.width(), disp.height())), R2 = R * R,
                  u0 = static_cast<float>(s.x0 - disp.width() / 2),
                  v0 = static_cast<float>(s.y0 - disp.height() / 2),
                  u1 = static_cast<float>(s.x1 - disp.width() / 2),
                  v1 = static_cast<float>(s.y1 - disp.height() / 2), n0 = cimg::hypot(u0, v0),
                  n1 = cimg::hypot(u1, v1), nu0 = n0 > R ? (u0 * R / n0) : u0,
                  nv0 = n0 > R ? (v0 * R / n0) : v0,
                  nw0 = std::sqrt(std::max(0.f, R2 - nu0 * nu0 - nv0 * nv0)),
                  nu1 = n1 > R ? (u1 * R / n1) : u1, nv1 = n1 > R ? (v1 * R / n1) : v1,
                  nw1 = std::sqrt(std::max(0.f, R2 - nu1 * nu1 - nv1 * nv1)),
                  u = nv0 * nw1 - nw0 * nv1, v = nw0 * nu1 - nu0 * nw1, w = nv0 * nu1 - nu0 * nv1,
                  n = cimg::hypot(u, v, w),
                  // CImg divides by its double pi, then rounds to float.
          alpha = static_cast<float>(static_cast<double>(std::asin(n / R2) * 180) / cimg::PI);
      (CImg<float>::rotation_matrix(u, v, w, -alpha) * s.pose.matrix).move_to(s.pose.matrix);
      s.x0 = s.x1;
      s.y0 = s.y1;
    }
    if (disp.button() & 2 && !is_keyCTRL) {
      s.pose.z_offset -= static_cast<float>(s.y0 - s.y1) * view_focale / 400;
      s.x0 = s.x1;
      s.y0 = s.y1;
    }
    if (disp.wheel()) {
      s.pose.z_offset -= static_cast<float>(disp.wheel()) * view_focale / 20;
      disp.set_wheel();
    }
    if (disp.button() & 4 || (disp.button() & 1 && is_keyCTRL)) {
      s.pose.x_offset += static_cast<float>(s.x1 - s.x0);
      s.pose.y_offset += static_cast<float>(s.y1 - s.y0);
      s.x0 = s.x1;
      s.y0 = s.y1;
    }
    if ((disp.button() & 1) && (disp.button() & 2) && !is_keyCTRL) {
      s.init_pose = true;
      disp.set_button();
      s.x0 = s.x1;
      s.y0 = s.y1;
      s.pose.matrix = CImg<float>(4, 3, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    }
  } else if (s.clicked) {
    s.x0 = s.x1;
    s.y0 = s.y1;
    s.clicked = false;
    s.redraw = true;
  }
}

// Ctrl+P and Ctrl+V save EPS and SVG only in a CImg built with its board library, which ours
// is not: there, as here, they do nothing.
void take_key(view_state& s, CImgDisplay& disp) {
  switch (s.key = next_key(s, disp)) {
    case cimg::keyCTRLRIGHT:
    case 0:
    case cimg::keyCTRLLEFT:
      s.key = 0;
      break;
    case cimg::keyD:
      if (ctrl_held(disp)) {
        resize_window(disp,
                      CImgDisplay::_fitscreen(3 * disp.width() / 2, 3 * disp.height() / 2, 1, 128,
                                              -100, false),
                      CImgDisplay::_fitscreen(3 * disp.width() / 2, 3 * disp.height() / 2, 1, 128,
                                              -100, true));
        took(s, disp);
      }
      break;
    case cimg::keyC:
      if (ctrl_held(disp)) {
        resize_window(disp, cimg_fitscreen(2 * disp.width() / 3, 2 * disp.height() / 3, 1));
        took(s, disp);
      }
      break;
    case cimg::keyR:
      if (ctrl_held(disp)) {
        resize_window(disp, cimg_fitscreen(s.background.width(), s.background.height(),
                                           s.background.depth()));
        took(s, disp);
      }
      break;
    case cimg::keyF:
      if (ctrl_held(disp)) {
        toggle_full_screen(s, disp);
        took(s, disp);
      }
      break;
    case cimg::keyT:
      if (ctrl_held(disp)) {
        // Double-sided, then single-sided, then single-sided with the faces turned round.
        if (--s.is_double_sided == -2) s.is_double_sided = 1;
        if (s.is_double_sided >= 0)
          s.reverse_primitives.assign();
        else
          s.primitives.get_reverse_object3d().move_to(s.reverse_primitives);
        took(s, disp);
        s.redraw = true;
      }
      break;
    case cimg::keyZ:
      if (ctrl_held(disp)) {
        if (s.zbuffer)
          s.zbuffer.assign();
        else
          s.zbuffer.assign(s.visu0.width(), s.visu0.height(), 1, 1, 0);
        took(s, disp);
        s.redraw = true;
      }
      break;
    case cimg::keyX:
      if (ctrl_held(disp)) {
        s.display_axes = !s.display_axes;
        took(s, disp);
        s.redraw = true;
      }
      break;
    case cimg::keyF1:
    case cimg::keyF2:
    case cimg::keyF3:
    case cimg::keyF4:
    case cimg::keyF5:
    case cimg::keyF6:
      if (ctrl_held(disp)) {
        // The mode at rest; in motion the same when chosen twice in a row, else the box.
        const int mode = s.key == cimg::keyF1   ? 0
                         : s.key == cimg::keyF2 ? 1
                         : s.key == cimg::keyF3 ? 2
                         : s.key == cimg::keyF4 ? 3
                         : s.key == cimg::keyF5 ? 4
                                                : 5;
        s.render_motion = (s.render_static == mode && s.render_motion != mode) ? mode : -1;
        s.render_static = mode;
        took(s, disp);
        s.redraw = true;
      }
      break;
    case cimg::keyS:
      if (ctrl_held(disp)) save_snapshot(s, disp);
      break;
    case cimg::keyG:
      if (ctrl_held(disp)) save_object_off(s, disp);
      break;
    case cimg::keyO:
      if (ctrl_held(disp)) save_object_cimg(s, disp);
      break;
    default:
      break;
  }
  // Only Escape and Ctrl+W end the view; any other key is forgotten. (CImg's loop fits the
  // window between the switch and this test; neither reads what the other changes.)
  if (s.key && s.key != cimg::keyESC && (s.key != cimg::keyW || !ctrl_held(disp))) s.key = 0;
}

void fit_window(view_state& s, CImgDisplay& disp) {
  if (disp.is_resized()) {
    disp.resize(false);
    s.visu0 = s.background.get_resize(disp, 1);
    if (s.zbuffer) s.zbuffer.assign(disp.width(), disp.height());
    s.redraw = true;
  }
}

void view_object3d(const CImg<unsigned char>& background, const char* title,
                   const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                   const CImgList<unsigned char>& colors) {
  assert(!background.is_empty() && "the view has a background");
  CImgList<unsigned int> points;
  CImgList<unsigned char> point_colors;
  const bool as_points = prepare_display_object("view_object3d", vertices, primitives, colors,
                                                background.spectrum(), points, point_colors);
  CImgDisplay disp;
  disp.assign(cimg_fitscreen(background.width(), background.height(), background.depth()), title,
              3);
  view_state s(background, vertices, as_points ? points : primitives,
               as_points ? point_colors : colors);
  disp.show().flush();
  while (!disp.is_closed() && !s.key) {
    if (s.init_pose) {
      starting_pose(s.bounds, disp.width(), disp.height(), nullptr, s.pose);
      s.init_pose = false;
      s.redraw = true;
    }
    if (s.redraw) redraw_frame(s, disp);
    if (!s.redraw && !key_waiting(s, disp)) wait_for_event(disp);
    follow_mouse(s, disp);
    take_key(s, disp);
    fit_window(s, disp);
  }
  disp.set_button().set_key(s.key);
}
