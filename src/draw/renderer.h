#pragma once
// Drawing a 3D object into an image: what CImg's viewer draws for each frame, on every core.
//
// Five stages, called in this order, each spread over worker_count() threads; what they hand
// on within a frame is in draw/frame.h.
// 1. The projection (project): each vertex's screen position.
// 2. The order (order_primitives): CImg's culling (off-screen, behind the camera, back faces
//    when single-sided) and its own quicksort by depth (draw/cimg_sort.h), swap for swap, so
//    that ties land where CImg puts them; the two halves of a partition are sorted on
//    different threads.
// 3. The light (light): for modes 4 and 5 the vertex normals, summed over the visible
//    primitives in primitive order (each thread owns a range of vertices and adds the normals
//    of the primitives touching it, in that order), then the light of each vertex.
// 4. The records (gather): what the drawing of each visible primitive needs (rounded corners,
//    depths, brightness, colour), in primitive order; the rows it can touch at its place in
//    the drawing order.
// 5. The bands (rasterize, draw/bands.h): CImg's triangle, line and point routines compute
//    each row from its index and the integer corners alone, so the image is cut into
//    horizontal bands, one per thread, and each band scans the rows in the sorted order and
//    draws the primitives that reach it, into a band image of its own with every y moved by the
//    band's first row. CImg's own routines draw the triangles and points; lines are drawn by a
//    copy of CImg's draw_line that leaves out its static hatch state (a data race between
//    bands, and with the full pattern it never hides a pixel).
//
// CImg's own _draw_object3d still draws, on one core: render types above 5, primitives other
// than 1 to 4 indices (spheres, textured forms), a colour count other than one per primitive,
// a colour whose size is not the image's channel count (sprites), more than 7 channels, a
// z-buffer of another size, and any frame in which a visible primitive has a corner more than
// 1e9 pixels above or below the image (the band shift must not overflow).
//
// Memory: each thread holds one band of the image (one image in all; the z-buffer's bands are
// its own rows, drawn in place); a frame also works in arrays of up to about 120 bytes per
// visible primitive, 5 per primitive and 40 per vertex, each freed once its last stage is done
// or, given a render_memory, all kept there for the next frame.

#include <CImg.h>

#include <memory>

namespace renderer_detail {
struct frame_arrays;
}

//! The working arrays of render_object3d, kept by a caller that draws frame after frame (the
//! viewer): a frame drawn in the arrays of the one before takes no fresh pages, which the
//! kernel would clear first. It holds as much as the largest frame drawn in it needed.
struct render_memory {
  render_memory();
  ~render_memory();
  render_memory(const render_memory&) = delete;
  render_memory& operator=(const render_memory&) = delete;
  std::unique_ptr<renderer_detail::frame_arrays> arrays;
};

//! Draws the object into image as CImg 3.2.1's CImg<unsigned char>::_draw_object3d draws it
//! with no board, fully opaque primitives (empty opacities) and a global opacity of 1: the
//! same bytes in image and the same floats in zbuffer, whatever the thread count.
//! \param image  3 channels (up to 7 are drawn by this code, more by CImg); drawn on in place.
//! \param zbuffer  image.width() × image.height() floats filled with 0 by the caller, or empty
//!   to draw without a z-buffer (as the viewer does in motion).
//! \param X, Y, Z  where the object's origin lands: the image centre and the pose offsets.
//! \param vertices  3 × N, already posed (rotated and scaled) as the viewer poses them.
//! \param primitives  1 to 4 indices each (5 to 9 for CImg's textured forms are not used).
//! \param colors  one RGB image per primitive.
//! \param render_type  0 points, 1 lines, 2 flat, 3 flat shaded, 4 Gouraud, 5 Phong. Mode 5
//!   keeps CImg's light texture between calls as CImg does (rebuilt when the light, the
//!   shininess change or the channel count grows), under a lock: calls may come from several
//!   threads.
//! \param memory  null, or arrays kept from earlier frames, used and kept for later ones;
//!   never shared by two calls at once.
//! \pre colors has one entry per primitive.
//! \throw cimg_library::CImgArgumentException when a primitive names a missing vertex (CImg
//!   would read past the vertices).
void render_object3d(cimg_library::CImg<unsigned char>& image, cimg_library::CImg<float>& zbuffer,
                     float X, float Y, float Z, const cimg_library::CImg<float>& vertices,
                     const cimg_library::CImgList<unsigned int>& primitives,
                     const cimg_library::CImgList<unsigned char>& colors, unsigned int render_type,
                     bool double_sided, float focale, float light_x, float light_y, float light_z,
                     float specular_lightness, float specular_shininess, float sprite_scale,
                     render_memory* memory = nullptr);
