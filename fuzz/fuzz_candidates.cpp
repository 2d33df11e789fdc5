// The candidate selection on small generated humans and lists against its straightforward
// form: the same shortened list, display object and working copy, or the same exception.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "generated_input.h"
#include "same_bits.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

struct objects {
  std::vector<hypothesis> list;
  CImg<float> working_copy, vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  int thrown = 0;  // 1: a CImg exception, 2: std::length_error
};

}  // namespace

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
  objects fast;
  fast.working_copy = human;
  // A scene face that names a missing vertex stops the run at view 1, before the selection.
  generated::mesh(in, 16, 16, false, fast.vertices, fast.primitives);
  fast.colors.assign(fast.primitives.size(), 1, 3, 1, 1, 160);
  fast.list = generated::hypotheses(in, 24);
  objects slow = fast;
  const std::size_t before = fast.list.size();
  for (int form = 0; form < 2; ++form) {
    objects& o = form ? slow : fast;
    try {
      (form ? select_candidates_one_by_one : select_candidates)(
          o.list, human, human_primitives, o.working_copy, min_thres, max_thres, cand_thres, tenths,
          o.vertices, o.primitives, o.colors);
    } catch (const cimg_library::CImgException&) {
      o.thrown = 1;
    } catch (const std::length_error&) {
      o.thrown = 2;
    }
  }
  if (fast.thrown != slow.thrown || fast.list.size() != slow.list.size()) __builtin_trap();
  if (!fast.list.empty() &&
      std::memcmp(fast.list.data(), slow.list.data(), fast.list.size() * sizeof(hypothesis)) != 0)
    __builtin_trap();
  if (!same(fast.vertices, slow.vertices) || !same(fast.working_copy, slow.working_copy) ||
      !same(fast.primitives, slow.primitives) || !same(fast.colors, slow.colors))
    __builtin_trap();
  if (fast.list.size() > before) __builtin_trap();
  if (!fast.thrown && fast.colors.size() != fast.primitives.size()) __builtin_trap();
  return 0;
}
