/*
 * Draws one object with two renderers and reports where their output differs. difference_from_cimg
 * gives each renderer its own copy of the background and z-buffer, calls draw once for each, and
 * compares the results through first_difference. The comparison is on bytes, with no tolerance. An
 * empty string means equal, so callers can test the result directly.
 */
#include "render_check.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "draw/renderer.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace render_check {

void draw(bool ours, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
          const CImgList<unsigned char>& colors, const camera& c, CImg<unsigned char>& image,
          CImg<float>& zbuffer) {
  if (ours)
    render_object3d(image, zbuffer, c.x, c.y, c.z, vertices, primitives, colors, c.mode,
                    c.double_sided, c.focale, c.light_x, c.light_y, c.light_z, c.specular_lightness,
                    c.specular_shininess, 1);
  else
    image._draw_object3d(nullptr, zbuffer, c.x, c.y, c.z, vertices, primitives, colors,
                         CImgList<float>(), c.mode, c.double_sided, c.focale, c.light_x, c.light_y,
                         c.light_z, c.specular_lightness, c.specular_shininess, 1, 1);
}

namespace {

template <typename T>
std::string first_difference_of(const char* what, const CImg<T>& ours, const CImg<T>& theirs) {
  std::ostringstream out;
  // Sizes must match before the loop below, which indexes both buffers with the coordinates of
  // ours.
  if (!ours.is_sameXYZC(theirs)) {
    out << what << " is " << ours.width() << " x " << ours.height() << " x " << ours.depth()
        << " x " << ours.spectrum() << " vs " << theirs.width() << " x " << theirs.height() << " x "
        << theirs.depth() << " x " << theirs.spectrum();
    return out.str();
  }
  if (ours.is_empty() || std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(T)) == 0)
    return "";
  cimg_forXYZC(ours, x, y, z, v) {
    const T a = ours(x, y, z, v), b = theirs(x, y, z, v);
    // Bytes rather than ==, so that 0 and -0 count as different and two NaNs with the same bits as
    // equal.
    if (std::memcmp(&a, &b, sizeof a) != 0) {
      // Nine digits tell any two different floats apart in the message. The unary plus promotes an
      // unsigned char to int, so that 12 is printed as a number and not as a character.
      out.precision(9);
      out << what << " differs first at (" << x << ", " << y << ", " << z << ", " << v
          << "): " << +a << " vs " << +b;
      break;
    }
  }
  return out.str();
}

}  // namespace

std::string first_difference(const char* what, const CImg<unsigned char>& ours,
                             const CImg<unsigned char>& theirs) {
  return first_difference_of(what, ours, theirs);
}

std::string first_difference(const char* what, const CImg<float>& ours, const CImg<float>& theirs) {
  return first_difference_of(what, ours, theirs);
}

std::string difference_from_cimg(const CImg<float>& vertices,
                                 const CImgList<unsigned int>& primitives,
                                 const CImgList<unsigned char>& colors, const camera& c,
                                 const CImg<unsigned char>& background,
                                 const CImg<float>& zbuffer) {
  // Both renderers must start from the same pixels and depths: whatever neither of them touches
  // then compares equal.
  CImg<unsigned char> ours(background), theirs(background);
  CImg<float> zours(zbuffer), ztheirs(zbuffer);
  draw(true, vertices, primitives, colors, c, ours, zours);
  draw(false, vertices, primitives, colors, c, theirs, ztheirs);
  const std::string image = first_difference("image", ours, theirs);
  // The z-buffers are compared only when the images agree, so an image difference hides a depth
  // one.
  return image.empty() ? first_difference("z-buffer", zours, ztheirs) : image;
}

}  // namespace render_check
