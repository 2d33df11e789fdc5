// What ombrelo-render writes: the pictures, the view meshes and the page.

#include <pybind11/stl.h>

#include <cerrno>
#include <filesystem>

#include "arrays.h"
#include "bindings.h"
#include "draw/legend.h"
#include "io/output_file.h"
#include "io/write_gltf.h"
#include "io/write_html.h"
#include "io/write_ply.h"
#include "render_command.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Builds view 2's or 3's display object as the run does, from a sorted list (view 3 shortens
// it).
void make_view(int view, const mesh_object& scene, human_object& human,
               std::vector<hypothesis>& sorted, const thresholds& t, CImg<float>& vertices,
               CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  reset_display_object(scene.vertices, scene.primitives, scene.colors, vertices, primitives,
                       colors);
  if (view == 2) {
    paint_heat_map(sorted, t.min, t.max, scene.vertices.width(), vertices, primitives, colors);
  } else {
    CImg<float> working_copy(human.vertices);
    select_candidates(sorted, human.vertices, human.primitives, working_copy, t.min, t.max, t.cand,
                      human.tenths, vertices, primitives, colors);
  }
}

void check_view(int view) {
  if (view < 1 || view > 3)
    throw py::value_error("view: expected 1, 2 or 3, got " + std::to_string(view));
}

py::array_t<unsigned char> bound_render(const py::object& scene, const py::object& human,
                                        const py::object& hypotheses, double min_thres,
                                        double max_thres, double cand_thres, int view,
                                        std::array<int, 2> size, const std::string& pose,
                                        bool legend) {
  check_view(view);
  if (size[0] < 1 || size[0] > 16384 || size[1] < 1 || size[1] > 16384)
    throw py::value_error("size: expected (width, height), each from 1 to 16384");
  if (pose != "front" && pose != "top")
    throw py::value_error("pose: expected 'front' or 'top', got '" + pose + "'");
  mesh_argument s, h;
  take_mesh(scene, "scene", s);
  std::vector<hypothesis> list = to_hypotheses(hypotheses);
  human_object body;
  if (view == 3) {
    take_mesh(human, "human", h);
    centre_human(*h.mesh, body);
  }
  const thresholds t = resolve(list, min_thres, max_thres, cand_thres);
  CImg<unsigned char> image;
  {
    py::gil_scoped_release release;
    const CImg<unsigned char> background = make_background(size[0], size[1]);
    const std::array<float, 16> top = top_pose_matrix();
    const float* const matrix = pose == "top" ? top.data() : nullptr;
    const mesh_object& mesh = *s.mesh;
    if (view == 1) {
      render_view(background, mesh.vertices, mesh.primitives, mesh.colors, matrix, image);
    } else {
      sort_hypotheses(list);
      CImg<float> vertices;
      CImgList<unsigned int> primitives;
      CImgList<unsigned char> colors;
      make_view(view, mesh, body, list, t, vertices, primitives, colors);
      render_view(background, vertices, primitives, colors, matrix, image);
      if (legend) draw_legend(image, t.min, t.max);
    }
  }
  return to_pixels(image);
}

std::vector<std::string> bound_export(const py::object& scene, const py::object& human,
                                      const py::object& hypotheses, double min_thres,
                                      double max_thres, double cand_thres,
                                      const std::string& folder, std::vector<int> views) {
  for (const int v : views) check_view(v);
  mesh_argument s, h;
  take_mesh(scene, "scene", s);
  take_mesh(human, "human", h);
  human_object body;
  centre_human(*h.mesh, body);
  std::vector<hypothesis> list = to_hypotheses(hypotheses);
  const thresholds t = resolve(list, min_thres, max_thres, cand_thres);
  std::vector<std::string> written;
  std::string failed;
  {
    py::gil_scoped_release release;
    sort_hypotheses(list);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder))
      failed = "Cannot make folder '" + folder + "': " + (error ? error.message() : "not a folder");
    // Only the files' failures are OSErrors: a view that cannot be made (memory told
    // before it is spent) raises as render() raises it.
    for (std::size_t k = 0; k < views.size() && failed.empty(); ++k) {
      const int view = views[k];
      CImg<float> vertices;
      CImgList<unsigned int> primitives;
      CImgList<unsigned char> colors;
      std::vector<hypothesis> sorted = list;
      if (view == 1)
        reset_display_object(s.mesh->vertices, s.mesh->primitives, s.mesh->colors, vertices,
                             primitives, colors);
      else
        make_view(view, *s.mesh, body, sorted, t, vertices, primitives, colors);
      const std::filesystem::path stem =
          std::filesystem::path(folder) / ("view" + std::to_string(view));
      const std::string ply = stem.string() + ".ply", glb = stem.string() + ".glb";
      try {
        write_file(ply, [&](std::ostream& out) { write_ply(vertices, primitives, colors, out); });
        written.push_back(ply);
        write_file(glb, [&](std::ostream& out) { write_glb(vertices, primitives, colors, out); });
        written.push_back(glb);
      } catch (const std::runtime_error& e) {
        failed = e.what();
      }
    }
  }
  if (!failed.empty()) raise_os_error(EIO, failed, folder);
  return written;
}

void bound_write_html(const py::object& scene, const py::object& human,
                      const py::object& hypotheses, double min_thres, double max_thres,
                      double cand_thres, const std::string& path,
                      std::vector<std::string> arguments) {
  mesh_argument s, h;
  take_mesh(scene, "scene", s);
  take_mesh(human, "human", h);
  human_object body;
  centre_human(*h.mesh, body);
  std::vector<hypothesis> list = to_hypotheses(hypotheses);
  const float highest = highest_score(list);
  const std::array<float, 3> given{static_cast<float>(min_thres), static_cast<float>(max_thres),
                                   static_cast<float>(cand_thres)};
  if (arguments.size() < 6) arguments.resize(6);
  std::string failed;
  {
    py::gil_scoped_release release;
    sort_hypotheses(list);
    CImg<float> weights;
    max_weights(s.mesh->vertices, list, weights);
    std::vector<hypothesis> kept;
    survivors(list, body.tenths, kept);
    try {
      write_file(path, [&](std::ostream& out) {
        write_html(s.mesh->vertices, s.mesh->primitives, s.mesh->colors, body.vertices,
                   body.primitives, weights, kept, given, highest, arguments, out);
      });
    } catch (const std::runtime_error& e) {
      failed = e.what();
    }
  }
  if (!failed.empty()) raise_os_error(EIO, failed, path);
}

}  // namespace

void init_outputs(py::module_& m) {
  m.def("render", &bound_render, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
        py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::kw_only(),
        py::arg("view") = 1, py::arg("size") = std::array<int, 2>{640, 480},
        py::arg("pose") = "front", py::arg("legend") = false,
        R"(One view as ombrelo-render draws it: (H, W, 3) uint8, the PNG's pixels.

view: 1 (the gray scene), 2 (the heat map) or 3 (the candidates). size: (width, height) in
pixels. pose: 'front' (the viewer's first frame) or 'top' (looking down onto the floor).
legend: the colour scale on views 2 and 3. max_thres -1 follows the command line's rule.
The human is used by view 3 only.)");

  m.def(
      "export", &bound_export, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
      py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::arg("folder"),
      py::kw_only(), py::arg("views") = std::vector<int>{1, 2, 3},
      R"(Writes each view's object as viewN.ply (binary PLY) and viewN.glb (binary glTF 2.0) into folder, made when missing, as ombrelo-render --export does.

Each file is written whole under a temporary name and renamed, or not at all. Returns the
paths written. Raises OSError when a file or the folder cannot be written, ValueError when an
object cannot be written as a mesh file.)");

  m.def(
      "write_html", &bound_write_html, py::arg("scene"), py::arg("human"), py::arg("hypotheses"),
      py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"), py::arg("path"),
      py::kw_only(), py::arg("arguments") = std::vector<std::string>{},
      R"(Writes the browser page of ombrelo-render --html to path: the three views with live thresholds, one self-contained file.

arguments: the six positional arguments the page shows in its command line (default: blank).
Written whole under a temporary name and renamed, or not at all; OSError when it cannot be.)");
}
