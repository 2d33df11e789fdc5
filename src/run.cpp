#include "run.h"

#include "memory_budget.h"
#include "mesh.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

static_assert(sizeof(CImg<float>) == image_header_bytes, "the header the estimates count");

// The bytes a list of images takes on the heap: the headers and each image's block.
template <typename T>
double list_bytes(const CImgList<T>& list) {
  double bytes = heap_block_bytes(static_cast<double>(list.size()) * image_header_bytes);
  for (const CImg<T>& image : list)
    if (!image.is_empty()) bytes += heap_block_bytes(static_cast<double>(image.size() * sizeof(T)));
  return bytes;
}

}  // namespace

void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates,
                  const inputs_function& inputs) {
  CImg<float> scene_vertices;
  CImgList<unsigned int> scene_primitives;
  CImgList<unsigned char> scene_colors;
  load_scene_mesh(arguments[0], scene_vertices, scene_primitives, scene_colors);

  CImg<float> human_vertices, working_copy;
  CImgList<unsigned int> human_primitives;
  CImgList<unsigned char> human_colors;
  load_human_mesh(arguments[1], human_vertices, human_primitives, human_colors, working_copy);

  const std::array<int, 3> tenths = human_tenths(human_vertices);

  std::vector<hypothesis> hypotheses;
  const float max_score = read_hypotheses(arguments[2], hypotheses);

  const float min_thres = parse_threshold(arguments[3]);
  const float max_thres = resolve_max_thres(min_thres, parse_threshold(arguments[4]), max_score);
  const float cand_thres = parse_threshold(arguments[5]);
  thresholds = {min_thres, max_thres, cand_thres};

  sort_hypotheses(hypotheses);
  print_score_range(hypotheses);
  if (inputs)
    inputs(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
           hypotheses, tenths, max_score);

  // View 1's copy of the scene; views 2 and 3 reuse it, and view 3 weighs its own growth.
  require_memory("view 1", static_cast<double>(scene_vertices.size() * sizeof(float)) +
                               list_bytes(scene_primitives) + list_bytes(scene_colors));
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;

  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);
  show(1, vertices, primitives, colors);

  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);
  paint_heat_map(hypotheses, min_thres, max_thres, scene_vertices.width(), vertices, primitives,
                 colors);
  show(2, vertices, primitives, colors);

  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);
  select_candidates(hypotheses, human_vertices, human_primitives, working_copy, min_thres,
                    max_thres, cand_thres, tenths, vertices, primitives, colors);
  // Entries before the one that ended the walk are never erased: the candidates lead the list.
  std::size_t shown = 0;
  while (shown < hypotheses.size() && hypotheses[shown].score >= cand_thres) ++shown;
  candidates.assign(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(shown));
  show(3, vertices, primitives, colors);
}
