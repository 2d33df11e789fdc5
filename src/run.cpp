#include "run.h"

#include "memory_budget.h"
#include "mesh.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

void build_view(int view, const CImg<float>& scene_vertices,
                const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, CImg<float>& human_vertices,
                CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                std::vector<hypothesis>& sorted, const std::array<float, 3>& thresholds,
                const std::array<int, 3>& tenths, CImg<float>& vertices,
                CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors,
                float heat_radius) {
  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);
  if (view == 2) {
    paint_heat_map(sorted, thresholds[0], thresholds[1], scene_vertices.width(), vertices,
                   primitives, colors, heat_radius);
  } else if (view == 3) {
    select_candidates(sorted, human_vertices, human_primitives, working_copy, thresholds[0],
                      thresholds[1], thresholds[2], tenths, vertices, primitives, colors);
  }
}

void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates,
                  const inputs_function& inputs, bool views, const run_settings& settings) {
  static const char* const threshold_names[3] = {"min_thres", "max_thres", "cand_thres"};
  if (settings.policy == input_policy::refuse)
    for (int t = 0; t < 3; ++t)
      judge_threshold(threshold_names[t], arguments[3 + t], settings.policy);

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
  response_flaw flaw;
  const float max_score = read_hypotheses(arguments[2], hypotheses, &flaw);
  judge_responses(arguments[2], flaw, settings.policy);
  if (settings.policy == input_policy::warn)
    for (int t = 0; t < 3; ++t)
      judge_threshold(threshold_names[t], arguments[3 + t], settings.policy);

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
    candidates.assign(hypotheses.begin(),
                      hypotheses.begin() +
                          static_cast<std::ptrdiff_t>(leading_at_or_above(hypotheses, cand_thres)));
    return;
  }

  // View 1's copy of the scene; views 2 and 3 reuse it, and view 3 weighs its own growth.
  require_memory(
      "view 1", with_arena_slack(scene_view_bytes(scene_vertices, scene_primitives, scene_colors)));
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;

  build_view(1, scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
             working_copy, hypotheses, thresholds, tenths, vertices, primitives, colors);
  show(1, vertices, primitives, colors);

  build_view(2, scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
             working_copy, hypotheses, thresholds, tenths, vertices, primitives, colors,
             settings.heat_radius);
  show(2, vertices, primitives, colors);

  build_view(3, scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
             working_copy, hypotheses, thresholds, tenths, vertices, primitives, colors);
  const std::size_t shown = leading_at_or_above(hypotheses, cand_thres);
  candidates.assign(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(shown));
  show(3, vertices, primitives, colors);
}
