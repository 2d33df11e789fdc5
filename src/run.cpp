#include "run.h"

#include "memory_budget.h"
#include "mesh.h"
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

  const std::array<int, 3> extents = human_extents(human_vertices);
  const std::array<int, 3> tenths{extents[0] / 10, extents[1] / 10, extents[2] / 10};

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

  // View 1 shows the scene itself, which nothing changes; view 2 shows it in colours of its
  // own, and view 3 takes it over, since nothing needs it after. So no view copies more than
  // the colours, and view 1's first frame comes right after the read.
  show(1, scene_vertices, scene_primitives, scene_colors);

  // The scene's colours are one per primitive (load_scene_mesh), and the heat map paints
  // every one of them.
  require_memory("view 2", list_bytes(scene_colors));
  CImgList<unsigned char> colors(scene_primitives.size());
  paint_heat_map(hypotheses, min_thres, max_thres, scene_vertices.width(), scene_vertices,
                 scene_primitives, colors);
  show(2, scene_vertices, scene_primitives, colors);

  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  colors.assign();
  scene_vertices.move_to(vertices);
  scene_primitives.move_to(primitives);
  scene_colors.move_to(colors);
  select_candidates(hypotheses, human_vertices, human_primitives, working_copy, min_thres,
                    max_thres, cand_thres, tenths, vertices, primitives, colors);
  // Entries before the one that ended the walk are never erased: the candidates lead the list.
  std::size_t shown = 0;
  while (shown < hypotheses.size() && hypotheses[shown].score >= cand_thres) ++shown;
  candidates.assign(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(shown));
  show(3, vertices, primitives, colors);
}
