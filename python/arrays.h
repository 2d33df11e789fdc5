#pragma once
// The module's conversions: numpy arrays checked at the boundary and turned into the tool's
// containers, and the tool's results turned back into arrays. Errors name the argument.

#include <CImg.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "hypotheses.h"
#include "run.h"

namespace py = pybind11;

// A mesh as the tool holds it after reading: the scene's colours are gray, as load_scene_mesh
// paints them, so that view 1 draws from it without a copy.
struct mesh_object {
  cimg_library::CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
};

// A Mesh as it is, or a (vertices, faces) pair converted for this call.
struct mesh_argument {
  const mesh_object* mesh;
  mesh_object converted;
};

// The human as load_human_mesh leaves it: its bounding box centred on the origin, every face
// index naming one of its vertices.
struct human_object {
  cimg_library::CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  std::array<int, 3> tenths{};
};

// An OSError with errno's subclass (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_os_error(int error, const std::string& message, const std::string& path);

// A ValueError for a path with a NUL in it, as Python's open() raises.
void check_path(const std::string& path, const char* name);

// The errors of a path that cannot be read, before the tool's reader would report them as a
// malformed file or (the response file) as no hypotheses; told without opening it, so that a
// pipe is left to the reader.
void check_readable(const std::string& path);

std::vector<hypothesis> to_hypotheses(const py::handle& value);
py::array_t<float> from_hypotheses(const std::vector<hypothesis>& list);

// What a verdict is asked: annotations (N, 4) x, y, z, angle, or (N, 5) with a score left
// unread; tolerances of at least 0 (infinity included), none: the suppression's; the angle
// of at least 0, infinity for any heading.
void take_verdict(const py::handle& annotations,
                  const std::optional<std::array<double, 3>>& tolerance, double angle,
                  run_verdict& asked);
py::array_t<float> from_annotations(const std::vector<hypothesis>& list);

// vertices: (N, 3) numbers; faces: (P, k) indices, k from 1 to 4, or a 1-D cell array.
mesh_object make_mesh(const py::handle& vertices, const py::handle& faces);
void take_mesh(const py::handle& value, const char* name, mesh_argument& out);
void centre_human(const mesh_object& m, human_object& human);

// min_thres, max_thres, cand_thres narrowed to float32 as the command line narrows them;
// A threshold as a number, or as the text the command line takes, held to ombrelo-render's rule
// (strtod must read all of it): ValueError naming the argument otherwise.
double threshold(const py::handle& value, const char* name);

// The heat map's radius, held to ombrelo-render's rule: ValueError otherwise.
float heat_radius(double radius);

// max_thres -1 resolved against the hypotheses' highest score, as run_sequence resolves it.
std::array<float, 3> resolve(const std::vector<hypothesis>& list, double min_thres,
                             double max_thres, double cand_thres);

// (H, W, 3) from CImg's planes.
py::array_t<unsigned char> to_pixels(const cimg_library::CImg<unsigned char>& image);
// A read-only view of a Mesh's vertices, kept alive by self.
py::array vertices_view(const py::object& self);
py::array faces_array(const mesh_object& m);
