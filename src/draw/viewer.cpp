#include "draw/viewer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "draw/renderer.h"
#include "parallel.h"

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
                CImg<unsigned char>& image) {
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
        view_specular_lightness, view_specular_shininess, pose.sprite_scale);
  }
  if (axes) draw_axes(pose.matrix, image);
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

bool ctrl_held(const CImgDisplay& disp) { return disp.is_keyCTRLLEFT() || disp.is_keyCTRLRIGHT(); }

// The first CImg_NNNN.<extension> that does not exist yet; the counter runs on from the last
// name taken, per kind of file, for the whole run.
void next_file_name(const char* extension, unsigned int& number, CImg<char>& filename) {
  std::FILE* file;
  do {
    std::snprintf(filename.data(), filename.size(), cimg_appname "_%.4u.%s", number++, extension);
    if ((file = cimg::std_fopen(filename.data(), "r")) != nullptr) cimg::fclose(file);
  } while (file);
}

}  // namespace

void view_object3d(const CImg<unsigned char>& background, const char* title,
                   const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                   const CImgList<unsigned char>& colors) {
  assert(!background.is_empty() && "the view has a background");
  assert((primitives || !vertices) && "an object of vertices alone is shown as points");
  const CImgList<float> opacities;
  CImg<char> error_message(1024);
  if (!vertices.is_object3d(primitives, colors, opacities, true, error_message))
    throw cimg_library::CImgArgumentException(
        "[instance(%u,%u,%u,%u,%p,%sshared)] CImg<%s>::display_object3d(): Invalid specified "
        "3D object (%u,%u) (%s).",
        background.width(), background.height(), background.depth(), background.spectrum(),
        static_cast<const void*>(background.data()), background.is_shared() ? "" : "non-",
        background.pixel_type(), vertices.width(), primitives.size(), error_message.data());

  CImgDisplay disp;
  disp.assign(cimg_fitscreen(background.width(), background.height(), background.depth()), title,
              3);

  const std::array<float, 6> bounds = object_bounds(vertices);
  const CImg<float> bbox_vertices = bounding_box_vertices(bounds);
  CImg<float> rotated_vertices(vertices.width(), 3), rotated_bbox_vertices(bbox_vertices);
  CImgList<unsigned int> reverse_primitives;
  view_pose pose;
  unsigned int ns_width = 0, ns_height = 0;
  int is_double_sided = static_cast<int>(view_double_sided);
  bool display_axes = true;

  CImg<unsigned char> visu0(background, false), visu;
  CImg<float> zbuffer(visu0.width(), visu0.height(), 1, 1, 0), no_zbuffer;
  bool init_pose = true, clicked = false, redraw = true;
  unsigned int key = 0, font_size = 32;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, render_static = view_render_static,
      render_motion = view_render_motion;
  disp.show().flush();

  while (!disp.is_closed() && !key) {
    if (init_pose) {
      starting_pose(bounds, disp.width(), disp.height(), nullptr, pose);
      init_pose = false;
      redraw = true;
    }

    if (redraw) {
      const int render_type = clicked ? render_motion : render_static;
      if (render_type >= 0)
        pose_vertices(pose.matrix, vertices, rotated_vertices);
      else
        pose_vertices(pose.matrix, bbox_vertices, rotated_bbox_vertices);
      const bool render_with_zbuffer = !clicked && render_static > 0;
      draw_frame(
          visu0, background, pose, render_type >= 0 ? rotated_vertices : rotated_bbox_vertices,
          reverse_primitives ? reverse_primitives : primitives, colors, render_type,
          is_double_sided == 1, display_axes, render_with_zbuffer ? zbuffer : no_zbuffer, visu);
      visu.display(disp);
      if (!clicked || render_motion == render_static) redraw = false;
    }

    // The mouse: the same tests, in the same order, on the same state as CImg's loop.
    if (!redraw) disp.wait();
    if ((disp.button() || disp.wheel()) && disp.mouse_x() >= 0 && disp.mouse_y() >= 0) {
      redraw = true;
      if (!clicked) {
        x0 = x1 = disp.mouse_x();
        y0 = y1 = disp.mouse_y();
        if (!disp.wheel()) clicked = true;
      } else {
        x1 = disp.mouse_x();
        y1 = disp.mouse_y();
      }
      const bool is_keyCTRL = ctrl_held(disp);
      if (disp.button() & 1 && !is_keyCTRL) {
        const float R = 0.45f * static_cast<float>(std::min(disp.width(), disp.height())),
                    R2 = R * R, u0 = static_cast<float>(x0 - disp.width() / 2),
                    v0 = static_cast<float>(y0 - disp.height() / 2),
                    u1 = static_cast<float>(x1 - disp.width() / 2),
                    v1 = static_cast<float>(y1 - disp.height() / 2), n0 = cimg::hypot(u0, v0),
                    n1 = cimg::hypot(u1, v1), nu0 = n0 > R ? (u0 * R / n0) : u0,
                    nv0 = n0 > R ? (v0 * R / n0) : v0,
                    nw0 = std::sqrt(std::max(0.f, R2 - nu0 * nu0 - nv0 * nv0)),
                    nu1 = n1 > R ? (u1 * R / n1) : u1, nv1 = n1 > R ? (v1 * R / n1) : v1,
                    nw1 = std::sqrt(std::max(0.f, R2 - nu1 * nu1 - nv1 * nv1)),
                    u = nv0 * nw1 - nw0 * nv1, v = nw0 * nu1 - nu0 * nw1, w = nv0 * nu1 - nu0 * nv1,
                    n = cimg::hypot(u, v, w),
                    // CImg divides by its double pi, then rounds to float.
            alpha = static_cast<float>(static_cast<double>(std::asin(n / R2) * 180) / cimg::PI);
        (CImg<float>::rotation_matrix(u, v, w, -alpha) * pose.matrix).move_to(pose.matrix);
        x0 = x1;
        y0 = y1;
      }
      if (disp.button() & 2 && !is_keyCTRL) {
        pose.z_offset -= static_cast<float>(y0 - y1) * view_focale / 400;
        x0 = x1;
        y0 = y1;
      }
      if (disp.wheel()) {
        pose.z_offset -= static_cast<float>(disp.wheel()) * view_focale / 20;
        disp.set_wheel();
      }
      if (disp.button() & 4 || (disp.button() & 1 && is_keyCTRL)) {
        pose.x_offset += static_cast<float>(x1 - x0);
        pose.y_offset += static_cast<float>(y1 - y0);
        x0 = x1;
        y0 = y1;
      }
      if ((disp.button() & 1) && (disp.button() & 2) && !is_keyCTRL) {
        init_pose = true;
        disp.set_button();
        x0 = x1;
        y0 = y1;
        pose.matrix = CImg<float>(4, 3, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
      }
    } else if (clicked) {
      x0 = x1;
      y0 = y1;
      clicked = false;
      redraw = true;
    }

    // The keys. Ctrl+P and Ctrl+V save EPS and SVG only in a CImg built with its board
    // library, which ours is not: there, as here, they do nothing.
    CImg<char> filename(32);
    const auto saved = [&](const char* what) {
      (+visu).__draw_text(what, font_size, 0, filename.data()).display(disp);
      disp.set_key(key, false);
      key = 0;
    };
    switch (key = disp.key()) {
      case cimg::keyCTRLRIGHT:
      case 0:
      case cimg::keyCTRLLEFT:
        key = 0;
        break;
      case cimg::keyD:
        if (ctrl_held(disp)) {
          disp.set_fullscreen(false)
              .resize(CImgDisplay::_fitscreen(3 * disp.width() / 2, 3 * disp.height() / 2, 1, 128,
                                              -100, false),
                      CImgDisplay::_fitscreen(3 * disp.width() / 2, 3 * disp.height() / 2, 1, 128,
                                              -100, true),
                      false)
              ._is_resized = true;
          disp.set_key(key, false);
          key = 0;
        }
        break;
      case cimg::keyC:
        if (ctrl_held(disp)) {
          disp.set_fullscreen(false)
              .resize(cimg_fitscreen(2 * disp.width() / 3, 2 * disp.height() / 3, 1), false)
              ._is_resized = true;
          disp.set_key(key, false);
          key = 0;
        }
        break;
      case cimg::keyR:
        if (ctrl_held(disp)) {
          disp.set_fullscreen(false)
              .resize(cimg_fitscreen(background.width(), background.height(), background.depth()),
                      false)
              ._is_resized = true;
          disp.set_key(key, false);
          key = 0;
        }
        break;
      case cimg::keyF:
        if (ctrl_held(disp)) {
          if (!ns_width || !ns_height ||
              ns_width > static_cast<unsigned int>(disp.screen_width()) ||
              ns_height > static_cast<unsigned int>(disp.screen_height())) {
            ns_width = static_cast<unsigned int>(disp.screen_width()) * 3U / 4;
            ns_height = static_cast<unsigned int>(disp.screen_height()) * 3U / 4;
          }
          if (disp.is_fullscreen())
            disp.resize(static_cast<int>(ns_width), static_cast<int>(ns_height), false);
          else {
            ns_width = disp._width;
            ns_height = disp._height;
            disp.resize(disp.screen_width(), disp.screen_height(), false);
          }
          wait_for_server();
          disp.toggle_fullscreen()._is_resized = true;
          disp.set_key(key, false);
          key = 0;
        }
        break;
      case cimg::keyT:
        if (ctrl_held(disp)) {
          // Double-sided, then single-sided, then single-sided with the faces turned round.
          if (--is_double_sided == -2) is_double_sided = 1;
          if (is_double_sided >= 0)
            reverse_primitives.assign();
          else
            primitives.get_reverse_object3d().move_to(reverse_primitives);
          disp.set_key(key, false);
          key = 0;
          redraw = true;
        }
        break;
      case cimg::keyZ:
        if (ctrl_held(disp)) {
          if (zbuffer)
            zbuffer.assign();
          else
            zbuffer.assign(visu0.width(), visu0.height(), 1, 1, 0);
          disp.set_key(key, false);
          key = 0;
          redraw = true;
        }
        break;
      case cimg::keyX:
        if (ctrl_held(disp)) {
          display_axes = !display_axes;
          disp.set_key(key, false);
          key = 0;
          redraw = true;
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
          const int mode = key == cimg::keyF1   ? 0
                           : key == cimg::keyF2 ? 1
                           : key == cimg::keyF3 ? 2
                           : key == cimg::keyF4 ? 3
                           : key == cimg::keyF5 ? 4
                                                : 5;
          render_motion = (render_static == mode && render_motion != mode) ? mode : -1;
          render_static = mode;
          disp.set_key(key, false);
          key = 0;
          redraw = true;
        }
        break;
      case cimg::keyS:
        if (ctrl_held(disp)) {
          static unsigned int snap_number = 0;
          next_file_name("bmp", snap_number, filename);
          (+visu).__draw_text(" Saving snapshot... ", font_size, 0).display(disp);
          visu.save(filename.data());
          saved(" Snapshot '%s' saved. ");
        }
        break;
      case cimg::keyG:
        if (ctrl_held(disp)) {
          static unsigned int snap_number = 0;
          next_file_name("off", snap_number, filename);
          (+visu).__draw_text(" Saving object... ", font_size, 0).display(disp);
          vertices.save_off(reverse_primitives ? reverse_primitives : primitives, colors,
                            filename.data());
          saved(" Object '%s' saved. ");
        }
        break;
      case cimg::keyO:
        if (ctrl_held(disp)) {
          static unsigned int snap_number = 0;
#ifdef cimg_use_zlib
          next_file_name("cimgz", snap_number, filename);
#else
          next_file_name("cimg", snap_number, filename);
#endif
          (+visu).__draw_text(" Saving object... ", font_size, 0).display(disp);
          vertices
              .get_object3dtoCImg3d(reverse_primitives ? reverse_primitives : primitives, colors,
                                    opacities)
              .save(filename.data());
          saved(" Object '%s' saved. ");
        }
        break;
      default:
        break;
    }
    if (disp.is_resized()) {
      disp.resize(false);
      visu0 = background.get_resize(disp, 1);
      if (zbuffer) zbuffer.assign(disp.width(), disp.height());
      redraw = true;
    }
    // Only Escape and Ctrl+W end the view; any other key is forgotten.
    if (key && key != cimg::keyESC && (key != cimg::keyW || !ctrl_held(disp))) key = 0;
  }
  disp.set_button().set_key(key);
}
