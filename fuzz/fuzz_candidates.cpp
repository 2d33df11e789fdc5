// The candidate selection on small generated humans and lists: the display object stays
// consistent (one colour per primitive, every copy a full human) and the list shrinks only.
#include <cstdint>

#include "generated_input.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const float min_thres = generated::number(in);
  const float max_thres = generated::number(in);
  const float cand_thres = generated::number(in);
  CImg<float> human;
  CImgList<unsigned int> human_primitives;
  generated::mesh(in, 16, 16, false, human, human_primitives);
  // The run centres the human and measures it before the selection.
  if (human) human.shift_object3d();
  const std::array<int, 3> extents = human_extents(human);
  const std::array<int, 3> tenths{extents[0] / 10, extents[1] / 10, extents[2] / 10};
  CImg<float> working_copy(human);
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  // A scene face that names a missing vertex stops the run at view 1, before the selection.
  generated::mesh(in, 16, 16, false, vertices, primitives);
  CImgList<unsigned char> colors(primitives.size(), 1, 3, 1, 1, 160);
  std::vector<hypothesis> list = generated::hypotheses(in, 24);
  const std::size_t before = list.size();
  const int scene_vertices = vertices.width();
  select_candidates(list, human, human_primitives, working_copy, min_thres, max_thres, cand_thres,
                    tenths, vertices, primitives, colors);
  if (list.size() > before) __builtin_trap();
  if (colors.size() != primitives.size()) __builtin_trap();
  if (human.width() && (vertices.width() - scene_vertices) % human.width() != 0) __builtin_trap();
  return 0;
}
