// What ombrelo-render writes, by the same calls of the outputs wing: the pictures, the view
// meshes and the page.

#include <pybind11/stl.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "arrays.h"
#include "bindings.h"
#include "compute.h"
#include "outputs/page.h"
#include "outputs/view_files.h"
#include "run.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// View 4 is the verdict's, asked for with annotations.
void check_view(int view, const py::object& annotations) {
  // Both entry points call this before they convert any mesh, so a bad number costs nothing. With
  // annotations None, 3 passes and 4 is refused.
  if (view < 1 || view > 4)
    throw py::value_error("view: expected 1, 2, 3 or 4, got " + std::to_string(view));
  if (view == 4 && annotations.is_none())
    throw py::value_error("view: 4, the verdict, needs annotations");
}

// The inputs of a call that needs the human: converted and centred as the run reads them.
struct run_inputs {
  // The human and the body stay unfilled when take_inputs is told the call has no human, as render
  // does for views 1 and 2.
  mesh_argument scene, human;
  human_object body;
  std::vector<hypothesis> list;
  // build dereferences this for view 4 without a test of its own, and relies on check_view having
  // refused view 4 without annotations.
  std::optional<run_verdict> verdict;  // with annotations; judged with view 4's first build
  bool judged = false;
};

// Reads the Python arguments into C++ values before the work in compute starts. The order is
// scene, human, list, so when several are wrong the first of these is the one reported.
void take_inputs(const py::object& scene, const py::object& human, const py::object& hypotheses,
                 bool with_human, run_inputs& in) {
  take_mesh(scene, "scene", in.scene);
  if (with_human) {
    take_mesh(human, "human", in.human);
    // Must follow take_mesh, which fills the mesh dereferenced here. The body is what later steps
    // use: its vertices, primitives and tenths.
    centre_human(*in.human.mesh, in.body);
  }
  in.list = to_hypotheses(hypotheses);
}

// The verdict's inputs, when annotations are given.
struct verdict_arguments {
  // Holds references only. It is built as a temporary in the call to take_verdict_inputs and must
  // not be kept beyond that call.
  const py::object& annotations;
  const std::optional<std::array<double, 3>>& match_tolerance;
  double match_angle;
};

// Without annotations in.verdict stays empty, and the tolerance and angle are not looked at.
void take_verdict_inputs(const verdict_arguments& given, run_inputs& in) {
  if (given.annotations.is_none()) return;
  // The optional needs a value first, since take_verdict fills it through a reference.
  in.verdict.emplace();
  take_verdict(given.annotations, given.match_tolerance, given.match_angle, *in.verdict);
}

// in.list sorted.
void build(int view, run_inputs& in, const std::array<float, 3>& t, float radius,
           CImg<float>& vertices, CImgList<unsigned int>& primitives,
           CImgList<unsigned char>& colors) {
  const mesh_object& s = *in.scene.mesh;
  // A fresh copy for each call: whatever a builder does to it, in.body.vertices keeps its values
  // for the next view that export builds.
  CImg<float> working_copy(in.body.vertices);
  if (view == 4) {
    // Judging runs once per run_inputs, however often view 4 is built: views {4, 4} judge once and
    // build twice. The flag is set only after judge returns, so an exception there does not mark
    // the verdict as ready.
    if (!in.judged) judge(in.list, in.body.tenths, *in.verdict);
    in.judged = true;
    // Of the three thresholds only t[2], the candidate one, matters to the verdict; the heat
    // radius is not used either.
    build_verdict_view(s.vertices, s.primitives, s.colors, in.body.vertices, in.body.primitives,
                       working_copy, *in.verdict, t[2], vertices, primitives, colors);
    return;
  }
  // build_view gets its own copy of the list, so in.list stays as sorted for the views that follow
  // and for a later judge.
  std::vector<hypothesis> sorted = in.list;
  build_view(view, s.vertices, s.primitives, s.colors, in.body.vertices, in.body.primitives,
             working_copy, sorted, t, in.body.tenths, vertices, primitives, colors, radius);
}

// What write says when a file or folder cannot be written (its std::runtime_error) and its
// errno (EIO where it has none); an empty message when it is written.
struct write_failure {
  // The message alone decides whether there was a failure; callers look at error only when it is
  // not empty.
  std::string message;
  int error = 0;
};

// The order of the handlers matters: std::system_error derives from std::runtime_error, so with
// the general one first every failure would end as EIO. A system_error with code 13 gives 13, a
// plain runtime_error gives EIO. Other exceptions, such as std::bad_alloc, pass through to the
// caller.
template <typename Write>
write_failure file_failure(Write write) {
  try {
    write();
  } catch (const std::system_error& e) {
    return {e.what(), e.code().value()};
  } catch (const std::runtime_error& e) {
    return {e.what(), EIO};
  }
  return {};
}

// Plain values are checked first, then the Python inputs are converted, then the picture is made
// inside compute. The numpy result is created only after compute has returned.
py::array_t<unsigned char> bound_render(
    const py::object& scene, const py::object& human, const py::object& hypotheses,
    const py::object& min_thres_given, const py::object& max_thres_given,
    const py::object& cand_thres_given, int view, std::array<int, 2> size, const std::string& pose,
    bool legend, double radius_given, const py::object& annotations,
    const std::optional<std::array<double, 3>>& match_tolerance, double match_angle) {
  const float radius = heat_radius(radius_given);
  const double min_thres = threshold(min_thres_given, "min_thres");
  const double max_thres = threshold(max_thres_given, "max_thres");
  const double cand_thres = threshold(cand_thres_given, "cand_thres");
  check_view(view, annotations);
  // Both sides are checked before make_background is asked for a picture of that size: 1 and
  // max_picture_side are accepted, 0 and max_picture_side + 1 are refused.
  if (size[0] < 1 || size[0] > max_picture_side || size[1] < 1 || size[1] > max_picture_side)
    throw py::value_error("size: expected (width, height), each from 1 to " +
                          std::to_string(max_picture_side));
  if (pose != "front" && pose != "top")
    throw py::value_error("pose: expected 'front' or 'top', got '" + pose + "'");
  run_inputs in;
  // For views 1 and 2 the human argument is not read at all, so None will do; build then hands on
  // an empty body for view 2.
  take_inputs(scene, human, hypotheses, view >= 3, in);
  if (view == 4) take_verdict_inputs({annotations, match_tolerance, match_angle}, in);
  // Holds the minimum, maximum and candidate thresholds in that order: the picture's style takes
  // the first two, the verdict view the third.
  const std::array<float, 3> t = resolve(in.list, min_thres, max_thres, cand_thres);
  CImg<unsigned char> image;
  compute([&] {
    const CImg<unsigned char> background = make_background(size[0], size[1]);
    const picture_style style{pose == "top", legend, t[0], t[1]};
    const mesh_object& s = *in.scene.mesh;
    if (view == 1) {
      // The scene as it is: view 1's object is its copy.
      draw_picture(background, s.vertices, s.primitives, s.colors, 1, style, image);
    } else {
      // build expects the list sorted, both for judging and for building. View 1 uses no
      // hypotheses, so its branch skips this.
      sort_hypotheses(in.list);
      CImg<float> vertices;
      CImgList<unsigned int> primitives;
      CImgList<unsigned char> colors;
      build(view, in, t, radius, vertices, primitives, colors);
      draw_picture(background, vertices, primitives, colors, view, style, image);
    }
  });
  return to_pixels(image);
}

// Makes the folder, then builds and writes one view at a time, so only one view's object is held
// at once. It stops at the first file failure, and nothing here removes the views already written.
std::vector<std::string> bound_export(
    const py::object& scene, const py::object& human, const py::object& hypotheses,
    const py::object& min_thres_given, const py::object& max_thres_given,
    const py::object& cand_thres_given, const std::string& folder,
    std::optional<std::vector<int>> asked, double radius_given, const py::object& annotations,
    const std::optional<std::array<double, 3>>& match_tolerance, double match_angle) {
  const float radius = heat_radius(radius_given);
  const double min_thres = threshold(min_thres_given, "min_thres");
  const double max_thres = threshold(max_thres_given, "max_thres");
  const double cand_thres = threshold(cand_thres_given, "cand_thres");
  // By default the views ombrelo-render writes: the verdict's too with annotations.
  std::vector<int> views = asked.value_or(std::vector<int>{1, 2, 3});
  if (!asked && !annotations.is_none()) views.push_back(4);
  // The whole list is checked before anything reaches the disk: {1, 5} raises without making the
  // folder or writing view 1.
  for (const int v : views) check_view(v, annotations);
  check_path(folder, "folder");
  run_inputs in;
  // The human is converted whichever views are asked for, so it must be a valid mesh even for {1}.
  take_inputs(scene, human, hypotheses, true, in);
  take_verdict_inputs({annotations, match_tolerance, match_angle}, in);
  const std::array<float, 3> t = resolve(in.list, min_thres, max_thres, cand_thres);
  std::vector<std::string> written;
  // Carries a failure out of the lambda as plain data; the Python exception is raised once compute
  // has returned.
  write_failure failed;
  compute([&] {
    sort_hypotheses(in.list);
    failed = file_failure([&] { make_folder(folder); });
    // Only the files' failures are OSErrors: a view that cannot be made (memory told before it
    // is spent) raises as render() raises it.
    for (std::size_t k = 0; k < views.size() && failed.message.empty(); ++k) {
      CImg<float> vertices;
      CImgList<unsigned int> primitives;
      CImgList<unsigned char> colors;
      build(views[k], in, t, radius, vertices, primitives, colors);
      failed = file_failure([&] {
        write_view_meshes(vertices, primitives, colors, views[k], folder, nullptr, written);
      });
    }
  });
  if (!failed.message.empty()) raise_os_error(failed.error, failed.message, folder);
  return written;
}

// Annotations as (N, 4) numbers: x, y, z, angle.
std::vector<hypothesis> to_annotations(const py::object& value) {
  // ensure returns an empty handle, with the Python error cleared, when the value cannot be
  // converted. forcecast lets float64 input through, narrowed to float32.
  const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
  // The handle is tested before its shape is read. An array of shape (0, 4) is accepted and gives
  // an empty list; four numbers in a flat list have one dimension and are refused.
  if (!a || a.ndim() != 2 || a.shape(1) != 4)
    throw py::value_error("annotations: expected an array of shape (N, 4)");
  // This accessor does no bounds checks, so the reads of columns 0 to 3 rest on the shape test
  // above.
  const auto r = a.unchecked<2>();
  std::vector<hypothesis> list(static_cast<std::size_t>(r.shape(0)));
  // The angle moves from the fourth column to the fifth field, and the fourth field is set to 0:
  // the row (1, 2, 3, 0.5) becomes {1, 2, 3, 0, 0.5}.
  for (py::ssize_t i = 0; i < r.shape(0); ++i)
    list[static_cast<std::size_t>(i)] = {r(i, 0), r(i, 1), r(i, 2), 0, r(i, 3)};
  return list;
}

// Unlike render and export, this does not call resolve: the page receives the three thresholds and
// the highest score side by side.
void bound_write_html(const py::object& scene, const py::object& human,
                      const py::object& hypotheses, const py::object& min_thres_given,
                      const py::object& max_thres_given, const py::object& cand_thres_given,
                      const std::string& path, std::vector<std::string> arguments,
                      double radius_given, const py::object& annotations) {
  const float radius = heat_radius(radius_given);
  const double min_thres = threshold(min_thres_given, "min_thres");
  const double max_thres = threshold(max_thres_given, "max_thres");
  const double cand_thres = threshold(cand_thres_given, "cand_thres");
  check_path(path, "path");
  run_inputs in;
  take_inputs(scene, human, hypotheses, true, in);
  std::vector<hypothesis> truth;
  // An annotations array with no rows still counts as given: write_page then gets a pointer to an
  // empty list, and nullptr only for None.
  if (!annotations.is_none()) truth = to_annotations(annotations);
  const float highest = highest_score(in.list);
  const std::array<float, 3> given{static_cast<float>(min_thres), static_cast<float>(max_thres),
                                   static_cast<float>(cand_thres)};
  // The page is always given at least six arguments, the lacking ones as empty strings; a longer
  // list is passed on uncut.
  if (arguments.size() < 6) arguments.resize(6);
  write_failure failed;
  compute([&] {
    sort_hypotheses(in.list);
    const mesh_object& sc = *in.scene.mesh;
    failed = file_failure([&] {
      write_page(sc.vertices, sc.primitives, sc.colors, in.body.vertices, in.body.primitives,
                 in.list, in.body.tenths, given, highest, radius, arguments, path, nullptr,
                 annotations.is_none() ? nullptr : &truth);
    });
  });
  if (!failed.message.empty()) raise_os_error(failed.error, failed.message, path);
}

}  // namespace

// Arguments after kw_only can be given by name only, so options can be added or reordered there
// without breaking positional calls.
void init_outputs(py::module_& m) {
  m.def("render", &bound_render, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
        py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::kw_only(),
        py::arg("view") = 1, py::arg("size") = std::array<int, 2>{640, 480},
        py::arg("pose") = "front", py::arg("legend") = false, py::arg("radius") = 500.0,
        py::arg("annotations") = py::none(), py::arg("match_tolerance") = py::none(),
        py::arg("match_angle") = 0.7853981633974483,
        R"(One view as ombrelo-render draws it: (H, W, 3) uint8, the PNG's pixels.

view: 1 (the gray scene), 2 (the heat map), 3 (the candidates) or 4 (the verdict at
cand_thres, with annotations: as evaluate() takes them, with match_tolerance and match_angle).
size: (width, height) in pixels. pose: 'front' (the viewer's first frame) or 'top' (looking
down onto the floor). legend: the colour scale on views 2 and 3, the verdict's colours on
view 4. max_thres -1 follows the command line's rule. radius: the heat map's reach in scene
units, as --heat-radius gives it. The human is used by views 3 and 4.)");

  // views defaults to None instead of {1, 2, 3} so that bound_export can tell a list that was
  // asked for from the default, which gains view 4 with annotations.
  m.def(
      "export", &bound_export, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
      py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::arg("folder"),
      py::kw_only(), py::arg("views") = py::none(), py::arg("radius") = 500.0,
      py::arg("annotations") = py::none(), py::arg("match_tolerance") = py::none(),
      py::arg("match_angle") = 0.7853981633974483,
      R"(Writes each view's object as viewN.ply (binary PLY) and viewN.glb (binary glTF 2.0) into folder, made when missing, as ombrelo-render --export does.

views: those to write; None: 1, 2 and 3, and 4 (the verdict) when annotations are given (as
evaluate() takes them, with match_tolerance and match_angle). Each file is written whole under a temporary name and renamed, or not at all. Returns the
paths written. Raises OSError when a file or the folder cannot be written, ValueError when an
object cannot be written as a mesh file.)");

  m.def(
      "write_html", &bound_write_html, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
      py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::arg("path"),
      py::kw_only(), py::arg("arguments") = std::vector<std::string>{}, py::arg("radius") = 500.0,
      py::arg("annotations") = py::none(),
      R"(Writes the browser page of ombrelo-render --html to path: the three views with live thresholds, one self-contained file.

arguments: the six positional arguments the page shows in its command line (default: blank).
radius: the heat map's reach in scene units, as --heat-radius gives it.
annotations: (N, 4) x, y, z, angle, the scene's true placements: the page gains the verdict
tab, the candidates matched within the human's suppression tolerances and pi/4.
Written whole under a temporary name and renamed, or not at all; OSError when it cannot be.)");
}
