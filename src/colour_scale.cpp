#include "colour_scale.h"

using cimg_library::CImg;

namespace {

// Truncation toward zero; values outside 0..255 (and NaN) cannot arise on the scale's bands,
// but a degenerate range must not turn into an out-of-range conversion.
unsigned char channel(float v) {
  if (v >= 255.0f) return 255;
  if (v > 0.0f) return static_cast<unsigned char>(static_cast<int>(v));
  return 0;
}

}  // namespace

void colorMap(CImg<unsigned char>& color, float value, float min, float max) {
  const float d = value - min;
  unsigned char r = scale_top[0], g = scale_top[1], b = scale_top[2];
  if (d < 0) {
    r = scale_bottom[0];
    g = scale_bottom[1];
    b = scale_bottom[2];
  } else {
    const float range = max - min;
    const float q = range * 0.25f;
    const float q2 = q + q;
    const float q3 = q * 3;
    if (d < q) {
      // From the bottom blue up by at most 111 to 255.
      r = 0;
      const float rise = (d * 111) / q;
      b = static_cast<unsigned char>(scale_bottom[2] + (rise >= 111.0f ? 111 : channel(rise)));
    } else if (d < q2) {
      r = 0;
      g = channel(((d - q) * 255) / q);
      b = 255;
    } else if (d < q3) {
      r = channel(((d - q2) * 255) / q);
      g = 255;
      b = static_cast<unsigned char>(255 - r);
    } else if (d < range) {
      g = channel(255 - ((d - q3) * 255) / q);
    }
  }
  color[0] = r;
  color[1] = g;
  color[2] = b;
}
