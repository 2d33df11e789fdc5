#pragma once
// The run sequence that Ombrelo and ombrelo-render share: both meshes, the response file, the
// thresholds and the sort, then the three display objects, each handed over to be shown; with
// annotations, the verdict and its view, the fourth.

#include <CImg.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "hypotheses.h"
#include "input_checks.h"
#include "verdict.h"

//! Shows one view and returns when it has ended.
//! \param view  1, 2 or 3; 4 in a run with annotations.
//! \param vertices, primitives, colors  the display object of that view; valid for the call.
using show_function = std::function<void(int view, const cimg_library::CImg<float>& vertices,
                                         const cimg_library::CImgList<unsigned int>& primitives,
                                         const cimg_library::CImgList<unsigned char>& colors)>;

//! Hands over what the run has read and resolved, before view 1, for an output that needs more
//! than the three views.
//! \param scene_vertices, scene_primitives, scene_colors  the scene as view 1 shows it.
//! \param human_vertices, human_primitives  the centred human.
//! \param hypotheses  the list sorted by descending score, as the views take it.
//! \param tenths  the human's extents divided by 10, per axis.
//! \param max_score  the highest score read (never below 0), which max_thres -1 refers to.
using inputs_function = std::function<void(
    const cimg_library::CImg<float>& scene_vertices,
    const cimg_library::CImgList<unsigned int>& scene_primitives,
    const cimg_library::CImgList<unsigned char>& scene_colors,
    const cimg_library::CImg<float>& human_vertices,
    const cimg_library::CImgList<unsigned int>& human_primitives,
    const std::vector<hypothesis>& hypotheses, const std::array<int, 3>& tenths, float max_score)>;

//! Builds a view's display object as the run builds it: a copy of the scene, then the heat map
//! (view 2) or the posed copies of the human at the candidates (view 3).
//! \param view  1, 2 or 3.
//! \param working_copy  as select_candidates takes it (view 3 only).
//! \param sorted  the hypotheses sorted by descending score; view 3 shortens it as
//!   select_candidates does.
//! \param thresholds  min_thres, max_thres (resolved), cand_thres.
//! \param vertices, primitives, colors  replaced by the display object.
//! \param heat_radius  view 2's radius, scene units.
//! \throw as paint_heat_map and select_candidates.
void build_view(int view, const cimg_library::CImg<float>& scene_vertices,
                const cimg_library::CImgList<unsigned int>& scene_primitives,
                const cimg_library::CImgList<unsigned char>& scene_colors,
                cimg_library::CImg<float>& human_vertices,
                cimg_library::CImgList<unsigned int>& human_primitives,
                cimg_library::CImg<float>& working_copy, std::vector<hypothesis>& sorted,
                const std::array<float, 3>& thresholds, const std::array<int, 3>& tenths,
                cimg_library::CImg<float>& vertices,
                cimg_library::CImgList<unsigned int>& primitives,
                cimg_library::CImgList<unsigned char>& colors,
                float heat_radius = default_heat_radius);

//! How a front end takes the inputs that are not what they seem, and the heat radius.
struct run_settings {
  //! warn (Ombrelo): read as specified, one warning line each; refuse (ombrelo-render): the
  //! thresholds are judged before anything is read, the response file once it is read, and
  //! either stops the run with std::invalid_argument before anything is written.
  input_policy policy = input_policy::warn;
  //! The heat map's radius, scene units (the viewer's 500 unless given).
  //! \pre heat_radius_problem(heat_radius) is empty.
  float heat_radius = default_heat_radius;
};

//! A run's verdict: what it is asked (the annotations and the tolerances) and what it finds.
struct run_verdict {
  std::vector<hypothesis> annotations;             //!< as read_annotations gives them
  std::optional<std::array<double, 3>> tolerance;  //!< x, y, z; none: the suppression's
  double angle = angle_tolerance;                  //!< radians (π/4), or any_heading
  std::vector<hypothesis> survivors;  //!< found: the suppression's survivors, in their order
  verdict result;                     //!< found: their matching and the metrics
};

//! The tolerances a verdict matches with: those asked for, else the suppression's on x, y, z
//! (default_match_tolerance), and the angle asked for.
match_tolerance verdict_tolerance(const run_verdict& asked, const std::array<int, 3>& tenths);

//! Fills asked.survivors (survivors) and asked.result (evaluate with verdict_tolerance).
//! \param sorted  the hypotheses sorted by descending score.
//! \throw std::bad_alloc
void judge(const std::vector<hypothesis>& sorted, const std::array<int, 3>& tenths,
           run_verdict& asked);

//! Builds view 4's display object: a copy of the scene, then the verdict at cand_thres
//! (place_verdict).
//! \param judged  as judge filled it.
//! \throw as place_verdict.
void build_verdict_view(const cimg_library::CImg<float>& scene_vertices,
                        const cimg_library::CImgList<unsigned int>& scene_primitives,
                        const cimg_library::CImgList<unsigned char>& scene_colors,
                        cimg_library::CImg<float>& human_vertices,
                        cimg_library::CImgList<unsigned int>& human_primitives,
                        cimg_library::CImg<float>& working_copy, const run_verdict& judged,
                        float cand_thres, cimg_library::CImg<float>& vertices,
                        cimg_library::CImgList<unsigned int>& primitives,
                        cimg_library::CImgList<unsigned char>& colors);

//! Runs the fixed sequence on the six positional arguments (scene, human, response file,
//! min_thres, max_thres, cand_thres) with its console lines, and calls show for views 1, 2
//! and 3 in turn.
//! \param arguments  six C strings, exactly as the user typed them.
//! \param thresholds  set to min_thres, max_thres and cand_thres as resolved, before view 1.
//! \param candidates  set to the hypotheses view 3 shows, in order, before view 3.
//! \param inputs  when set, called once after the sort, before view 1.
//! \param views  false when no output needs the display objects: none is built or shown, and
//!   candidates is set all the same, after inputs.
//! \param settings  the policy for thresholds and a response file that are not what they seem,
//!   and the heat radius.
//! \param verdict  when set, judged (judge) after the sort, before inputs is called; with
//!   views, view 4 is then built (build_verdict_view) and shown after view 3.
//! \throw cimg_library::CImgException from the mesh readers and from whatever show throws;
//!   std::invalid_argument, with one line saying what is wrong, when the settings refuse a
//!   threshold or the response file;
//!   std::runtime_error "view N would need ..., ... are available" when a display object
//!   would not fit in the memory left, before it is built; std::bad_alloc when memory runs
//!   out where the estimate did not foresee it.
void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates,
                  const inputs_function& inputs = nullptr, bool views = true,
                  const run_settings& settings = {}, run_verdict* verdict = nullptr);
