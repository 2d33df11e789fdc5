#pragma once
// The index's small picture of a scene: view 3 from above (the --view top pose, the viewer's
// centring and scale and its perspective), drawn with a depth buffer in one pass over the
// faces. At a few pixels a figure and a fraction of a pixel a face, the viewer's depth sort,
// per-face records and Gouraud light would cost most of a scene's time for a picture that
// shows nothing more: each face here is one flat colour, its view 3 colour lit by how
// squarely it faces the camera, and no axes are drawn. One thread, one order: the same bytes
// on every machine.

#include <CImg.h>

//! Draws the scene and the candidates' boxes from above into image.
//! \param scene_vertices, box_vertices  3 × N each (box_vertices may be empty).
//! \param scene_primitives, box_primitives  their primitives: triangles and quadrangles are
//!   filled, segments and points drawn as their corners' pixels; a primitive that names a
//!   missing vertex, or of another size, is left out.
//! \param scene_colors, box_colors  one RGB colour per primitive; a primitive beyond them is
//!   black.
//! \param image  replaced by a width × height × 1 × 3 picture on make_background's colour.
//! \pre width and height are positive.
void draw_thumbnail(const cimg_library::CImg<float>& scene_vertices,
                    const cimg_library::CImgList<unsigned int>& scene_primitives,
                    const cimg_library::CImgList<unsigned char>& scene_colors,
                    const cimg_library::CImg<float>& box_vertices,
                    const cimg_library::CImgList<unsigned int>& box_primitives,
                    const cimg_library::CImgList<unsigned char>& box_colors, int width, int height,
                    cimg_library::CImg<unsigned char>& image);
