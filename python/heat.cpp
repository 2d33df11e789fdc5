// View 2: the heat map's weights and colours.

#include "arrays.h"
#include "bindings.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

void init_heat(py::module_& m) {
  m.def(
      "heat_weights",
      [](const py::object& scene, const py::object& hypotheses, double min_thres) {
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        const int n = s.mesh->vertices.width();
        py::array_t<float> out(static_cast<py::ssize_t>(n));
        float* const weights = out.mutable_data();
        {
          py::gil_scoped_release release;
          CImg<float> vertices(s.mesh->vertices, true);
          heat_map_weights(list, static_cast<float>(min_thres), n, vertices, weights);
        }
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::arg("min_thres"),
      R"(View 2's vertex weights: per vertex, the strongest score of at least min_thres among the hypotheses closer than 500 scene units, else 0.

scene: Mesh or (vertices, faces). hypotheses: (K, 5) x, y, z, angle, score (float32 read in
place, other dtypes converted once). Returns (N,) float32, score units.)");

  m.def(
      "heat_colours",
      [](const py::object& scene, const py::object& hypotheses, double min_thres,
         double max_thres) {
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        const std::array<float, 3> t = resolve(list, min_thres, max_thres, 0);
        const mesh_object& mesh = *s.mesh;
        py::array_t<unsigned char> out(
            {static_cast<py::ssize_t>(mesh.primitives.size()), py::ssize_t{3}});
        unsigned char* const rgb = out.mutable_data();
        {
          py::gil_scoped_release release;
          CImg<float> vertices(mesh.vertices, true);
          heat_map_colours(list, t[0], t[1], mesh.vertices.width(), vertices, mesh.primitives, rgb);
        }
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::arg("min_thres"), py::arg("max_thres") = -1.0,
      R"(View 2's face colours: (P, 3) uint8 red, green, blue per primitive of the scene.

max_thres -1 (the default) means the larger of min_thres and the highest score, as on the
command line. Thresholds are in score units, narrowed to float32 as the command line narrows
them.)");

  m.def(
      "max_weights",
      [](const py::object& scene, const py::object& hypotheses) {
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        CImg<float> weights;
        {
          py::gil_scoped_release release;
          max_weights(s.mesh->vertices, list, weights);
        }
        py::array_t<float> out(static_cast<py::ssize_t>(weights.size()));
        std::copy(weights.begin(), weights.end(), out.mutable_data());
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"),
      R"(Per vertex, the highest positive score among the hypotheses closer than 500 scene units, else 0: (N,) float32.

heat_weights(scene, hypotheses, t) is this value where it is at least t and 0 elsewhere, for
every t, so one call serves a sweep over min_thres.)");
}
