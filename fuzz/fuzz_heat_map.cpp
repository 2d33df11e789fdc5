// The heat map on small generated scenes and lists, thresholds included: every primitive keeps
// one 3-channel colour, whatever the values and indices.
#include <cstdint>

#include "generated_input.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const float min_thres = generated::number(in);
  const float max_thres = generated::number(in);
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  generated::mesh(in, 64, 64, true, vertices, primitives);
  const std::vector<hypothesis> list = generated::hypotheses(in, 32);
  CImgList<unsigned char> colors(primitives.size(), 1, 3, 1, 1, 160);
  paint_heat_map(list, min_thres, max_thres, vertices.width(), vertices, primitives, colors);
  if (colors.size() != primitives.size()) __builtin_trap();
  for (const CImg<unsigned char>& c : colors)
    if (c.size() != 3) __builtin_trap();
  CImg<unsigned char> color(3, 1, 1, 1);
  colorMap(color, generated::number(in), min_thres, max_thres);
  return 0;
}
