// The heat map on small generated scenes and lists, thresholds included, against its
// straightforward form: the same colour for every primitive, whatever the values and indices.
#include <cstdint>
#include <cstring>

#include "generated_input.h"
#include "reference.h"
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
  CImgList<unsigned char> colors(primitives.size(), 1, 3, 1, 1, 160), slow(colors);
  paint_heat_map(list, min_thres, max_thres, vertices.width(), vertices, primitives, colors);
  reference::paint_heat_map(list, min_thres, max_thres, vertices.width(), vertices, primitives,
                            slow);
  if (colors.size() != slow.size()) __builtin_trap();
  for (unsigned int i = 0; i < colors.size(); ++i)
    if (colors[i].size() != 3 || !colors[i].is_sameXYZC(slow[i]) ||
        std::memcmp(colors[i].data(), slow[i].data(), 3) != 0)
      __builtin_trap();
  return 0;
}
