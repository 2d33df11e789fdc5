/*
 * Takes a scene from its files to its views: run_sequence reads the meshes and responses, settles
 * the thresholds, sorts the hypotheses and hands each view to the show callback once it is built.
 * build_view builds a single view on a fresh display object, whereas run_sequence builds views 1
 * to 3 from the scene's own arrays where it can, to spare copies. judge fills a run_verdict with
 * the survivors and their evaluation, and has to run before build_verdict_view, which draws them.
 */
#include "run.h"

#include "image_lists.h"
#include "memory_budget.h"
#include "mesh.h"
#include "spatial_index.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// The object is reset whatever the view, so that nothing of an earlier view stays in it; a view
// other than 2 or 3 is left as that reset made it.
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
    // heat_index_cells takes the radius squared, paint_heat_map the radius itself: a radius of 3
    // is passed as 9 here and as 3 below.
    const double cells =
        static_cast<double>(heat_index_cells(sorted, thresholds[0], heat_radius * heat_radius));
    require_memory("view 2",
                   with_arena_slack(heat_map_bytes(scene_vertices.width(),
                                                   static_cast<double>(sorted.size()), cells)));
    paint_heat_map(sorted, thresholds[0], thresholds[1], scene_vertices.width(), vertices,
                   primitives, colors, heat_radius);
  } else if (view == 3) {
    select_candidates(sorted, human_vertices, human_primitives, working_copy, thresholds[0],
                      thresholds[1], thresholds[2], tenths, vertices, primitives, colors);
  }
}

// A given tolerance replaces x, y and z together, never one alone; without it they keep the
// defaults derived from tenths. The angle comes from asked in both cases.
match_tolerance verdict_tolerance(const run_verdict& asked, const std::array<int, 3>& tenths) {
  match_tolerance t = default_match_tolerance(tenths);
  if (asked.tolerance) {
    t.x = (*asked.tolerance)[0];
    t.y = (*asked.tolerance)[1];
    t.z = (*asked.tolerance)[2];
  }
  t.angle = asked.angle;
  return t;
}

// asked is input and output at once: its annotations, tolerance and angle are read, its survivors
// and result written. The result refers to that list of survivors, so the two must be kept
// together.
void judge(const std::vector<hypothesis>& sorted, const std::array<int, 3>& tenths,
           run_verdict& asked) {
  survivors(sorted, tenths, asked.survivors);
  evaluate(asked.survivors, asked.annotations, verdict_tolerance(asked, tenths), asked.result);
}

void build_verdict_view(const CImg<float>& scene_vertices,
                        const CImgList<unsigned int>& scene_primitives,
                        const CImgList<unsigned char>& scene_colors, CImg<float>& human_vertices,
                        CImgList<unsigned int>& human_primitives, CImg<float>& working_copy,
                        const run_verdict& judged, float cand_thres, CImg<float>& vertices,
                        CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  // Starts again from the bare scene, since the caller's buffers may still hold view 3's object.
  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);
  place_verdict(judged.survivors, judged.annotations, judged.result, cand_thres, human_vertices,
                human_primitives, working_copy, vertices, primitives, colors);
}

// arguments holds the scene, the human mesh and the responses at 0 to 2, and the three thresholds
// at 3 to 5. verdict may be null and inputs empty; each is then skipped.
void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates,
                  const inputs_function& inputs, bool views, const run_settings& settings,
                  run_verdict* verdict) {
  static const char* const threshold_names[3] = {"min_thres", "max_thres", "cand_thres"};
  // Under refuse the thresholds are judged before a file is read, so that a bad one costs no
  // loading. Under warn the same check waits until the responses have been read and judged.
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

  // One measure of the figure for the whole run: the verdict, the candidates and view 3 all use
  // these tenths, and so agree on what they suppress.
  const std::array<int, 3> tenths = human_tenths(human_vertices);

  std::vector<hypothesis> hypotheses;
  response_flaw flaw;
  const float max_score = read_hypotheses(arguments[2], hypotheses, &flaw);
  judge_responses(arguments[2], flaw, settings.policy);
  if (settings.policy == input_policy::warn)
    for (int t = 0; t < 3; ++t)
      judge_threshold(threshold_names[t], arguments[3 + t], settings.policy);

  const float min_thres = parse_threshold(arguments[3]);
  // The maximum may be given as -1 for the highest score, so it can be resolved only once
  // read_hypotheses has returned max_score.
  const float max_thres = resolve_max_thres(min_thres, parse_threshold(arguments[4]), max_score);
  const float cand_thres = parse_threshold(arguments[5]);
  // Handed to the caller before inputs or show is called, so that those callbacks can already read
  // the resolved values.
  thresholds = {min_thres, max_thres, cand_thres};

  // The verdict, the candidates' walk and view 3 take the hypotheses in this order, so the sort
  // comes before them.
  sort_hypotheses(hypotheses);
  print_score_range(hypotheses);
  // Judged ahead of inputs and of the return below: the verdict is ready for that callback, and is
  // filled even when no view is wanted.
  if (verdict) judge(hypotheses, tenths, *verdict);
  if (inputs)
    inputs(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
           hypotheses, tenths, max_score);
  if (!views) {
    // The same walk as view 3's, without its object.
    double tolerance[4];
    suppression_tolerances(tenths, tolerance);
    candidates = pick_candidates(hypotheses, cand_thres, tolerance);
    return;
  }

  // View 1 shows the scene itself, which nothing changes; view 2 shows it in colours of its
  // own, and view 3 takes it over when no view follows that needs it. So no view copies more
  // than the colours, and view 1's first frame comes right after the read.
  const double frame = frame_bytes(scene_vertices.width(), scene_primitives.size());
  require_memory("view 1", with_arena_slack(frame));
  show(1, scene_vertices, scene_primitives, scene_colors);

  // The scene's colours are one per primitive (load_scene_mesh), and the heat map paints
  // every one of them.
  const double cells = static_cast<double>(
      heat_index_cells(hypotheses, min_thres, settings.heat_radius * settings.heat_radius));
  // Views 2's vertices and primitives are the scene's own, already in memory, so empty ones stand
  // in the estimate and just the new colours are counted.
  require_memory(
      "view 2",
      with_arena_slack(
          heat_map_bytes(scene_vertices.width(), static_cast<double>(hypotheses.size()), cells) +
          display_object_bytes(CImg<float>(), CImgList<unsigned int>(), scene_colors) + frame));
  CImgList<unsigned char> colors;
  assign_empty_images(colors, scene_primitives.size());
  // Paints into colors and leaves scene_colors untouched, because view 3 needs the scene's
  // original colours.
  paint_heat_map(hypotheses, min_thres, max_thres, scene_vertices.width(), scene_vertices,
                 scene_primitives, colors, settings.heat_radius);
  show(2, scene_vertices, scene_primitives, colors);

  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  // Drops the heat map's colours before the buffer is used again; otherwise the swap below would
  // leave them in scene_colors.
  free_images(colors);
  // View 4 needs the scene once more after view 3 has added to it, so with a verdict view 3 works
  // on a copy. Without one it takes over the scene's arrays.
  if (verdict) {
    reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                         colors);
  } else {
    // Swapped, not moved: CImgList's move_to moves image by image on one thread.
    scene_vertices.swap(vertices);
    scene_primitives.swap(primitives);
    // After the three swaps the scene's variables hold the empty buffers, so nothing below may
    // read the scene from them unless verdict is set.
    scene_colors.swap(colors);
  }
  select_candidates(hypotheses, human_vertices, human_primitives, working_copy, min_thres,
                    max_thres, cand_thres, tenths, vertices, primitives, colors);
  // Counted on the list as select_candidates leaves it, so this must stay after that call. The
  // caller's candidates are set before view 3 is shown, which lets the callback read them.
  const std::size_t shown = leading_at_or_above(hypotheses, cand_thres);
  candidates.assign(hypotheses.begin(), hypotheses.begin() + static_cast<std::ptrdiff_t>(shown));
  show(3, vertices, primitives, colors);

  if (verdict) {
    // Reuses view 3's buffers, whose object has been shown by now and is lost here.
    build_verdict_view(scene_vertices, scene_primitives, scene_colors, human_vertices,
                       human_primitives, working_copy, *verdict, cand_thres, vertices, primitives,
                       colors);
    show(4, vertices, primitives, colors);
    // Needed in this branch alone: without a verdict these lists were swapped into primitives and
    // colors, which are freed below.
    free_images(scene_primitives, scene_colors);
  }
  // The largest object of the run, freed on every core rather than by its destructors.
  free_images(primitives, colors);
}
