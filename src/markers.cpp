#include "markers.h"

#include "colour_scale.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The steps every builder shares once its edge lengths, centre and colour are known.
void append_cuboid(float sx, float sy, float sz, float cx, float cy, float cz,
                   const CImg<unsigned char>& color, CImgList<unsigned int>& primitives,
                   CImg<float>& vertices, CImgList<unsigned char>& colors) {
  CImgList<unsigned int> marker_primitives;
  CImg<float> marker_vertices = CImg<float>::box3d(marker_primitives, sx, sy, sz);
  marker_vertices.shift_object3d();
  marker_vertices.shift_object3d(cx, cy, cz);
  const CImgList<unsigned char> marker_colors(marker_primitives.size(), color);
  // Throws on a target that is not a set of 3D vertices before it touches anything, so the
  // colours are only appended once the geometry is in.
  vertices.append_object3d(primitives, marker_vertices, marker_primitives);
  colors.insert(marker_colors);
}

}  // namespace

void insert_voxel(float x, float y, float z, int edge, CImgList<unsigned int>& primitives,
                  CImg<float>& vertices, CImgList<unsigned char>& colors) {
  const float s = static_cast<float>(edge);
  append_cuboid(s, s, s, x, y, z, CImg<unsigned char>::vector(160, 160, 160), primitives, vertices,
                colors);
}

void insert_dot(float x, float y, float z, float value, float min, float max,
                CImgList<unsigned int>& primitives, CImg<float>& vertices,
                CImgList<unsigned char>& colors) {
  CImg<unsigned char> color(3, 1, 1, 1);
  colorMap(color, value, min, max);
  append_cuboid(5, 5, 5, x, y, z, color, primitives, vertices, colors);
}

void insert_box(const triangle_box& box, CImgList<unsigned int>& primitives, CImg<float>& vertices,
                CImgList<unsigned char>& colors) {
  float s[3], c[3];
  for (int d = 0; d < 3; ++d) {
    const double lo = box.min_coord(d), hi = box.max_coord(d);
    s[d] = static_cast<float>(hi - lo);
    c[d] = static_cast<float>((hi + lo) * 0.5);
  }
  append_cuboid(s[0], s[1], s[2], c[0], c[1], c[2], CImg<unsigned char>::vector(160, 160, 160),
                primitives, vertices, colors);
}
