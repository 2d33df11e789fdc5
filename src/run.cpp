#include "run.h"

#include "memory_budget.h"
#include "mesh.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// The hypotheses a candidate walk has left that view 3 shows, in order. Entries before the
// one that ended the walk are never erased: the candidates lead the list.
void take_candidates(const std::vector<hypothesis>& walked, float cand_thres,
                     std::vector<hypothesis>& candidates) {
  std::size_t shown = 0;
  while (shown < walked.size() && walked[shown].score >= cand_thres) ++shown;
  candidates.assign(walked.begin(), walked.begin() + static_cast<std::ptrdiff_t>(shown));
}

}  // namespace

void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates,
                  const inputs_function& inputs, bool views) {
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
  if (!views) {
    // The same walk with no human to copy: the candidates without view 3's object.
    CImg<float> no_human, no_copy, no_vertices;
    CImgList<unsigned int> no_primitives, none;
    CImgList<unsigned char> no_colors;
    select_candidates(hypotheses, no_human, no_primitives, no_copy, min_thres, max_thres,
                      cand_thres, tenths, no_vertices, none, no_colors);
    take_candidates(hypotheses, cand_thres, candidates);
    return;
  }

  // View 1's copy of the scene; views 2 and 3 reuse it, and view 3 weighs its own growth.
  require_memory("view 1", scene_view_bytes(scene_vertices, scene_primitives, scene_colors));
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
  take_candidates(hypotheses, cand_thres, candidates);
  show(3, vertices, primitives, colors);
}
