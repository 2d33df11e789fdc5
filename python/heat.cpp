// View 2: the heat map's weights and colours.

#include "arrays.h"
#include "bindings.h"
#include "compute.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// Registers the functions behind the heat map, which turn a scene, a list of hypotheses and a
// radius into numbers per vertex or colours per primitive. Each one judges its scalar arguments
// first, so that a bad threshold or radius fails before a large mesh is converted. The mesh and
// the list are then converted with the GIL held, and the tool's functions run inside compute() on
// plain pointers and containers. The hypotheses are passed in the order given, without a sort.
void init_heat(py::module_& m) {
  m.def(
      "heat_weights",
      [](const py::object& scene, const py::object& hypotheses, const py::object& min_thres_given,
         double radius_given) {
        const double min_thres = threshold(min_thres_given, "min_thres");
        const float radius = heat_radius(radius_given);
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        const int n = s.mesh->vertices.width();
        // The array is made, and its pointer taken, before compute(), because the work inside runs
        // without the GIL and must not call into Python.
        py::array_t<float> out(static_cast<py::ssize_t>(n));
        float* const weights = out.mutable_data();
        compute([&] {
          // The second argument true makes this image share the mesh's storage instead of copying
          // it. A write through it would therefore change the caller's Mesh.
          CImg<float> vertices(s.mesh->vertices, true);
          heat_map_weights(list, static_cast<float>(min_thres), n, vertices, weights, radius);
        });
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::arg("min_thres"), py::kw_only(),
      py::arg("radius") = 500.0,
      R"(View 2's vertex weights: per vertex, the strongest score of at least min_thres among the hypotheses closer than radius scene units (500 unless given), else 0.

scene: Mesh or (vertices, faces). hypotheses: (K, 5) x, y, z, angle, score (float32 read in
place, other dtypes converted once). Returns (N,) float32, score units.)");

  m.def(
      "heat_colours",
      [](const py::object& scene, const py::object& hypotheses, const py::object& min_thres_given,
         const py::object& max_thres_given, double radius_given) {
        const double min_thres = threshold(min_thres_given, "min_thres");
        const double max_thres = threshold(max_thres_given, "max_thres");
        const float radius = heat_radius(radius_given);
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        // The 0 fills the candidate threshold, which the heat map has no use for; only t[0]
        // (minimum) and t[1] (maximum) are read below.
        const std::array<float, 3> t = resolve(list, min_thres, max_thres, 0);
        const mesh_object& mesh = *s.mesh;
        // One row of three bytes per primitive, so a scene of 2000 primitives gives 6000 bytes,
        // filled through rgb.
        py::array_t<unsigned char> out(
            {static_cast<py::ssize_t>(mesh.primitives.size()), py::ssize_t{3}});
        unsigned char* const rgb = out.mutable_data();
        compute([&] {
          CImg<float> vertices(mesh.vertices, true);
          heat_map_colours(list, t[0], t[1], mesh.vertices.width(), vertices, mesh.primitives, rgb,
                           radius);
        });
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::arg("min_thres"), py::arg("max_thres") = -1.0,
      py::kw_only(), py::arg("radius") = 500.0,
      R"(View 2's face colours: (P, 3) uint8 red, green, blue per primitive of the scene.

max_thres -1 (the default) means the larger of min_thres and the highest score, as on the
command line. Thresholds are in score units, narrowed to float32 as the command line narrows
them; every threshold of every call may also be given as text, which must read wholly as a
number as ombrelo-render takes it ("0,2", "low" and "auto" raise ValueError naming it). radius:
the heat map's reach in scene units, as --heat-radius gives it (500, the viewer's, unless
given).)");

  m.def(
      "max_weights",
      [](const py::object& scene, const py::object& hypotheses, double radius_given) {
        const float radius = heat_radius(radius_given);
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        // Left empty here and given its size by max_weights, so the numpy array can only be made
        // after the work, from weights.size(), and filled by a copy.
        CImg<float> weights;
        compute([&] { max_weights(s.mesh->vertices, list, weights, radius); });
        py::array_t<float> out(static_cast<py::ssize_t>(weights.size()));
        std::copy(weights.begin(), weights.end(), out.mutable_data());
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::kw_only(), py::arg("radius") = 500.0,
      R"(Per vertex, the highest positive score among the hypotheses closer than radius scene units (500 unless given), else 0: (N,) float32.

heat_weights(scene, hypotheses, t) is this value where it is at least t and 0 elsewhere, for
every t, so one call serves a sweep over min_thres.)");
}
