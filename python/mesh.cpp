// The Mesh class and the mesh reader.

#include "mesh.h"

#include "arrays.h"
#include "bindings.h"
#include "compute.h"
#include "io/read_mesh.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// Registers the Mesh class and the reader that makes one from a file. A mesh comes either from two
// arrays through make_mesh or from a file through read_mesh_file, and in both cases gray colours
// are painted once the primitives are known. Python sees the vertices as a view of the mesh's
// storage but gets the faces as a fresh array at each access.
void init_mesh(py::module_& m) {
  py::class_<mesh_object>(
      m, "Mesh", R"(A mesh as the tool holds it: vertices and the primitives of the display object.

Mesh(vertices, faces)
    vertices: (N, 3) numbers, scene units; converted to float32 once.
    faces: (P, k) integer vertex indices with k from 1 to 4 (points, segments, triangles,
        quadrangles), or a 1-D cell array (k, i0, ..., k, i0, ...) for mixed sizes.

Building a Mesh converts its arrays once; later calls use it as it is, whereas a
(vertices, faces) pair given to a call is converted on every call: make the Mesh once (at a
million vertices a pair costs 0.5 s a call, some 80 times heat_colours itself). A Mesh unpacks
as ``vertices, faces = mesh``.)")
      .def(py::init([](const py::object& vertices, const py::object& faces) {
             return make_mesh(vertices, faces);
           }),
           py::arg("vertices"), py::arg("faces"))
      .def_property_readonly("vertices", &vertices_view,
                             "(N, 3) float32, read-only, in Fortran order: a view of the mesh's "
                             "own storage (x, y, z of vertex i in row i).")
      .def_property_readonly(
          "faces", &faces_array,
          "The primitives in the display object's order and with its corner order: a new "
          "(P, k) uint32 array when every primitive has k indices, else a 1-D uint32 cell "
          "array (k, i0, ..., k, i0, ...).")
      .def("__iter__",
           [](const py::object& self) {
             // Going through the Python attributes reuses both properties, so unpacking gives the
             // same read-only vertex view, and each unpacking builds a new faces array.
             return py::iter(py::make_tuple(self.attr("vertices"), self.attr("faces")));
           })
      .def("__repr__", [](const mesh_object& mesh) {
        return "<ombrelo.Mesh: " + std::to_string(mesh.vertices.width()) + " vertices, " +
               std::to_string(mesh.primitives.size()) + " primitives>";
      });

  m.def(
      "read_mesh",
      [](const std::string& path) {
        check_readable(path);
        mesh_object mesh;
        compute([&] {
          // The reader fills the local mesh in place; if it throws, the exception leaves compute()
          // and the partly filled mesh is destroyed unseen.
          read_mesh_file(path.c_str(), face_index_rule::any, mesh.vertices, mesh.primitives,
                         mesh.colors);
          // Must follow the reading, as the colours are made for the primitives just read.
          paint_gray(mesh.primitives, mesh.colors);
        });
        return mesh;
      },
      py::arg("path"),
      R"(Reads an OFF, PLY or OBJ mesh file, told apart by its first bytes, as the tool reads the scene.

Returns a Mesh: vertices (N, 3) float32 in file order, faces as the display object makes them
(faces of 5 to 8 corners split as CImg splits them, faces of 0 or more than 8 left out).
Raises OSError when the file cannot be opened, ValueError with the tool's message when it is
malformed.)");
}
