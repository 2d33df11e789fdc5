// The Python module: the tool's operations on numpy arrays, computed by the same functions the
// command line runs, so that every result equals the command line's bit for bit. Arrays are
// checked here, at the boundary, and turned into the tool's containers; the GIL is released
// while the tool computes. Nothing is printed: CImg's messages are off unless set_verbose asks.

#include <CImg.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/file_bytes.h"
#include "draw/legend.h"
#include "hypotheses.h"
#include "io/output_file.h"
#include "io/read_mesh.h"
#include "io/write_gltf.h"
#include "io/write_html.h"
#include "io/write_ply.h"
#include "mesh.h"
#include "parallel.h"
#include "render_command.h"
#include "views.h"
#include "visualisation.h"

namespace py = pybind11;
using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// A mesh as the tool holds it after reading: the scene's colours are gray, as load_scene_mesh
// paints them, so that view 1 draws from it without a copy.
struct mesh_object {
  // One column per vertex and three rows: all x, then all y, then all z. width() is therefore the
  // vertex count, and a mesh without vertices is an empty image.
  CImg<float> vertices;
  // One image per primitive, 1 wide and as high as the primitive has corners, holding vertex
  // indices.
  CImgList<unsigned int> primitives;
  // Derived from primitives by paint_gray, so it has to be painted again whenever primitives
  // changes.
  CImgList<unsigned char> colors;
};

// An OSError with errno's subclass (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_os_error(int error, const std::string& message, const std::string& path) {
  // Python's OSError picks its subclass from the first item of a three-item argument tuple, and
  // takes the other two as message and file name. This touches Python objects, so the GIL must be
  // held.
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message, path).ptr());
  throw py::error_already_set();
}

// The errors of a path that cannot be read, before the tool's reader would report them as a
// malformed file or (the response file) as no hypotheses; told without opening it, so that a
// pipe is left to the reader.
void check_readable(const std::string& path) {
  // A result of 0 means readable; any other value is used as an errno, both for the message text
  // and for the choice of exception class.
  if (const int error = unreadable_reason(path.c_str()))
    raise_os_error(error, std::strerror(error), path);
}

// Writes a shape as Python prints a tuple: (4, 3) for two dimensions, and (5,) with the trailing
// comma for one.
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// Never returns, so code after a failed check may rely on the shape and kind it asked for. It
// reads the array's dtype through Python and needs the GIL.
[[noreturn]] void bad_argument(const char* name, const std::string& expected,
                               const py::array& got) {
  throw py::value_error(std::string(name) + ": expected " + expected + ", got an array of shape " +
                        shape_text(got) + " and dtype " + dtype_text(got));
}

// Any array-like as a numpy array; numbers of a real kind only (bool, integer or float).
py::array as_real_array(const py::handle& value, const char* name) {
  py::array a;
  try {
    // ensure() gives a null array and clears Python's error when the value cannot be converted. An
    // exception caught here also leaves a null, so both cases end in the one message below.
    a = py::array::ensure(value);
  } catch (const py::error_already_set&) {
  }
  if (!a) throw py::value_error(std::string(name) + ": expected an array of numbers");
  const char kind = a.dtype().kind();
  // numpy's kind letters stand for bool, signed, unsigned and floating point of every width.
  // Complex numbers, strings and object arrays are refused here, before a cast to float32 could be
  // tried on them.
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') bad_argument(name, "numbers", a);
  return a;
}

// float32 arrays are read in place whatever their strides; others are converted once.
py::array_t<float> as_float32(const py::array& a) {
  // The test is for the very dtype object of native float32. A match only adds a reference to the
  // caller's array, so its strides may be anything and readers must go through an accessor such as
  // unchecked, not a flat pointer.
  if (a.dtype().is(py::dtype::of<float>())) return py::reinterpret_borrow<py::array_t<float>>(a);
  return py::array_t<float>::ensure(a);
}

std::vector<hypothesis> to_hypotheses(const py::handle& value) {
  const py::array a = as_real_array(value, "hypotheses");
  // The accessor below does no bounds checks, so this test is what keeps columns 0 to 4 inside the
  // array. Shape (0, 5) passes and gives an empty list; a plain empty Python list has shape (0,)
  // and is refused.
  if (a.ndim() != 2 || a.shape(1) != 5) bad_argument("hypotheses", "shape (K, 5)", a);
  const py::array_t<float> f = as_float32(a);
  const auto r = f.unchecked<2>();
  std::vector<hypothesis> list(static_cast<std::size_t>(r.shape(0)));
  // Copies every row into the tool's own structs, so the result no longer depends on the numpy
  // array and can be sorted or shortened without changing the caller's data.
  for (py::ssize_t i = 0; i < r.shape(0); ++i) {
    hypothesis& h = list[static_cast<std::size_t>(i)];
    h.x = r(i, 0);
    h.y = r(i, 1);
    h.z = r(i, 2);
    h.angle = r(i, 3);
    h.score = r(i, 4);
  }
  return list;
}

py::array_t<float> from_hypotheses(const std::vector<hypothesis>& list) {
  py::array_t<float> out({static_cast<py::ssize_t>(list.size()), py::ssize_t{5}});
  // A new array is contiguous in C order, so a single running pointer fills it: row i starts at
  // float 5 * i. The column order must stay that of to_hypotheses, so that a returned array can be
  // passed in again.
  float* p = out.mutable_data();
  for (const hypothesis& h : list) {
    *p++ = h.x;
    *p++ = h.y;
    *p++ = h.z;
    *p++ = h.angle;
    *p++ = h.score;
  }
  return out;
}

// Faces as a 2-D (P, k) array, k from 1 to 4, or a 1-D cell array (k, i0, ..., k, i0, ...).
void to_primitives(const py::handle& value, CImgList<unsigned int>& primitives) {
  // as_real_array is not used here because it lets bool and float through, and neither is taken as
  // an index. An empty Python list becomes a float64 array and is refused too; an empty integer
  // array is accepted.
  py::array a;
  try {
    a = py::array::ensure(value);
  } catch (const py::error_already_set&) {
  }
  if (!a) throw py::value_error("faces: expected an array of vertex indices");
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') bad_argument("faces", "integer vertex indices", a);
  // Makes the data contiguous and in C order, whatever the input's strides, so that it can be
  // walked as one flat run. A uint64 value too large for long long turns negative in the cast and
  // is caught by the range check below. indices owns the memory v points into.
  const auto indices = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
  const long long* const v = indices.data();
  const std::size_t n = static_cast<std::size_t>(indices.size());
  // Every entry is checked before any is narrowed to unsigned int, where -1 would silently become
  // 4294967295. In a cell array the size entries pass through this check as well and get their
  // tighter one later.
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] < 0 || v[i] > UINT_MAX)
      throw py::value_error("faces: index " + std::to_string(v[i]) +
                            " is not a vertex index (0 to 2^32 - 1)");
  // starts[p] and starts[p + 1] bound the entries of face p, so the list is one longer than the
  // number of faces. Two triangles in a (2, 3) array give 0, 3, 6.
  std::vector<std::size_t> starts{0};
  if (a.ndim() == 2) {
    const std::size_t k = static_cast<std::size_t>(a.shape(1));
    if (k < 1 || k > 4) bad_argument("faces", "shape (P, k) with k from 1 to 4", a);
    for (std::size_t p = 0; p < static_cast<std::size_t>(a.shape(0)); ++p)
      starts.push_back(starts.back() + k);
  } else if (a.ndim() == 1) {
    // at stands on a size entry at the top of each round. The cell array 3, 0, 1, 2, 2, 4, 5 gives
    // starts 0, 4, 7: a triangle at entry 0, then a segment at entry 4.
    std::size_t at = 0;
    while (at < n) {
      const long long k = v[at];
      // The size is tested before it is cast or added, and the last test makes the face end within
      // the array. As k is at least 1, at moves forward by two or more and the loop ends.
      if (k < 1 || k > 4 || at + 1 + static_cast<std::size_t>(k) > n)
        throw py::value_error("faces: the cell array's entry " + std::to_string(at) + " holds " +
                              std::to_string(k) +
                              ", not the size (1 to 4) of a face that follows in full");
      at += 1 + static_cast<std::size_t>(k);
      starts.push_back(at);
    }
  } else {
    bad_argument("faces", "shape (P, k) or a 1-D cell array", a);
  }
  const std::size_t count = starts.size() - 1;
  // A CImgList counts its images in unsigned int, so a larger count would be cut short by the cast
  // below.
  if (count > UINT_MAX) throw py::value_error("faces: more than a CImg list can hold");
  const bool cells = a.ndim() == 1;
  // The checks that throw Python errors are all above this line, because they need the GIL.
  // Declared after the arrays, this guard is destroyed before them, so the GIL is held again when
  // their references are dropped.
  py::gil_scoped_release release;
  // The list gets its full size before the parallel part; after that no thread changes the list
  // itself, only images in it.
  primitives.assign(static_cast<unsigned int>(count));
  // Face p reads its own span of v and writes only primitives[p], so ranges can run side by side
  // and the result does not depend on how they are shared out.
  parallel_for(count, 1 << 14, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      // A cell array's span begins with the size entry, which is skipped. With starts 0, 4, 7 the
      // first face takes entries 1 to 3 and the second takes 5 and 6.
      const std::size_t begin = starts[p] + (cells ? 1 : 0), end = starts[p + 1];
      CImg<unsigned int>& primitive = primitives[static_cast<unsigned int>(p)];
      primitive.assign(1, static_cast<unsigned int>(end - begin));
      for (std::size_t j = begin; j < end; ++j)
        primitive[static_cast<unsigned int>(j - begin)] = static_cast<unsigned int>(v[j]);
    }
  });
}

void to_vertices(const py::handle& value, CImg<float>& vertices) {
  const py::array a = as_real_array(value, "vertices");
  if (a.ndim() != 2 || a.shape(1) != 3) bad_argument("vertices", "shape (N, 3)", a);
  const py::array_t<float> f = as_float32(a);
  const auto r = f.unchecked<2>();
  const py::ssize_t n = r.shape(0);
  // width() returns an int and is used as the vertex count elsewhere, so the limit is INT_MAX and
  // not the larger unsigned range.
  if (n > INT_MAX) throw py::value_error("vertices: more than a CImg image can hold");
  // Emptied first, so that a (0, 3) array leaves an empty image even if vertices held something
  // before.
  vertices.assign();
  if (n == 0) return;
  vertices.assign(static_cast<unsigned int>(n), 3);
  // Turns numpy's rows of x, y, z into the three long rows of the image. data(0, axis) is the
  // start of one of these, and its n values lie next to each other, so a plain index reaches them
  // all.
  for (int axis = 0; axis < 3; ++axis) {
    float* const row = vertices.data(0, axis);
    for (py::ssize_t i = 0; i < n; ++i) row[i] = r(i, axis);
  }
}

// Vertices are converted before faces, so when both are wrong the error names the vertices. The
// two are not compared with each other here: a face index is only held to the range of unsigned
// int.
mesh_object make_mesh(const py::handle& vertices, const py::handle& faces) {
  mesh_object m;
  to_vertices(vertices, m.vertices);
  to_primitives(faces, m.primitives);
  // The conversions above need the GIL; painting works on the tool's containers only, so other
  // Python threads can run meanwhile.
  py::gil_scoped_release release;
  paint_gray(m.primitives, m.colors);
  return m;
}

// A Mesh as it is, or a (vertices, faces) pair converted for this call.
struct mesh_argument {
  // Points either at the mesh inside a Python object, which the caller must keep alive, or at
  // converted below. In the second case a copy of this struct would still point into the one it
  // was copied from, so it is filled in place and passed by reference.
  const mesh_object* mesh;
  // Stays empty when a Mesh was given, so that case costs no copy of the arrays.
  mesh_object converted;
};

void take_mesh(const py::handle& value, const char* name, mesh_argument& out) {
  if (py::isinstance<mesh_object>(value)) {
    out.mesh = &value.cast<const mesh_object&>();
    return;
  }
  // The tests run left to right, so the length is only asked of something that is a sequence.
  // Strings are sequences as well, and without their own test a two-character string would count
  // as a pair.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 2)
    throw py::value_error(std::string(name) +
                          ": expected an ombrelo.Mesh or a (vertices, faces) pair");
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
  // make_mesh does not know which argument it is converting, so its message gets the name put in
  // front: a bad scene pair reads "scene vertices: expected shape (N, 3), ...". Exceptions of
  // other types pass unchanged.
  try {
    out.converted = make_mesh(pair[0], pair[1]);
  } catch (const py::value_error& e) {
    throw py::value_error(std::string(name) + " " + e.what());
  }
  out.mesh = &out.converted;
}

// The human as load_human_mesh leaves it: its bounding box centred on the origin, every face
// index naming one of its vertices.
struct human_object {
  // A copy of its own, because centring moves it.
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  // A tenth of each extent in whole units, which the suppression takes as its tolerances. Zero
  // until centre_human has run.
  std::array<int, 3> tenths{};
};

void centre_human(const mesh_object& m, human_object& human) {
  // Has to come first: a mesh without vertices has no bounding box to centre.
  if (m.vertices.is_empty()) throw py::value_error("human: the mesh has no vertices");
  const unsigned int n = m.vertices.width();
  // Reading and converting a mesh do not compare its indices with its vertex count, so it is done
  // here, before anything is copied. With n vertices the highest index allowed is n - 1.
  for (const CImg<unsigned int>& p : m.primitives)
    for (const unsigned int index : p)
      if (index >= n)
        throw py::value_error("human: a face names vertex " + std::to_string(index) +
                              ", but the mesh has " + std::to_string(n) + " vertices");
  // A deep copy, so that the shift on the next line does not move the vertices of the caller's
  // Mesh.
  human.vertices.assign(m.vertices);
  // Moves the middle of the bounding box to the origin: an x range of 0 to 10 becomes -5 to 5.
  human.vertices.shift_object3d();
  human.primitives.assign(m.primitives);
  const std::array<int, 3> extents = human_extents(human.vertices);
  // Whole-number division drops the remainder, so an extent of 457 gives 45, and an extent below
  // 10 gives 0.
  human.tenths = {extents[0] / 10, extents[1] / 10, extents[2] / 10};
}

// The largest score above 0 among the hypotheses, as read_hypotheses returns it.
float max_score(const std::vector<hypothesis>& list) {
  // Starting at 0 means an empty list, or one with no positive score, gives 0. A NaN score is
  // passed over, since comparing with it is false.
  float m = 0;
  for (const hypothesis& h : list)
    if (h.score > m) m = h.score;
  return m;
}

struct thresholds {
  // resolve fills these by position, so changing their order here would swap thresholds without a
  // compile error.
  float min, max, cand;
};

// A threshold as a number, or as the text the command line takes, held to ombrelo-render's rule
// (strtod must read all of it): ValueError naming the argument otherwise.
double threshold(const py::handle& value, const char* name) {
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    // Throws unless the whole text is a number, which is why strtod below can be called without
    // asking where it stopped.
    judge_threshold(name, text.c_str(), input_policy::refuse);
    return std::strtod(text.c_str(), nullptr);
  }
  // Anything that is not a string must convert to a double. The cast's own error is replaced by
  // one that names the argument and shows the value.
  try {
    return value.cast<double>();
  } catch (const py::cast_error&) {
    throw py::value_error(std::string(name) + ": expected a number, or its text, got " +
                          py::repr(value).cast<std::string>());
  }
}

thresholds resolve(const std::vector<hypothesis>& list, double min_thres, double max_thres,
                   double cand_thres) {
  // Scores are float32, so the thresholds are narrowed before any comparison. As a double, 0.7 is
  // slightly above the float32 nearest to it, and a score of exactly that value would fall below
  // its own threshold.
  const float min = static_cast<float>(min_thres);
  // max_score is taken over the whole list given, so resolve must see the list before a view
  // shortens it. With min_thres 0.2, max_thres -1 and a highest score of 0.9, the maximum becomes
  // 0.9.
  return {min, resolve_max_thres(min, static_cast<float>(max_thres), max_score(list)),
          static_cast<float>(cand_thres)};
}

// The heat map's radius, held to ombrelo-render's rule.
float heat_radius(double radius) {
  // An empty text means the radius is acceptable. It is judged as the double that was given,
  // before narrowing.
  const std::string problem = heat_radius_problem(radius);
  if (!problem.empty()) throw py::value_error("radius: " + problem);
  return static_cast<float>(radius);
}

// Builds view 2's or 3's display object as the run does, from a sorted list (view 3 shortens
// it).
void make_view(int view, const mesh_object& scene, human_object& human,
               std::vector<hypothesis>& sorted, const thresholds& t, float radius,
               CImg<float>& vertices, CImgList<unsigned int>& primitives,
               CImgList<unsigned char>& colors) {
  // Starts the outputs from the plain scene. What follows paints or extends the outputs, so the
  // scene itself stays as it was and can serve the next view.
  reset_display_object(scene.vertices, scene.primitives, scene.colors, vertices, primitives,
                       colors);
  // Any number other than 2 is treated as view 3. Callers check the number first and deal with
  // view 1 themselves.
  if (view == 2) {
    paint_heat_map(sorted, t.min, t.max, scene.vertices.width(), vertices, primitives, colors,
                   radius);
  } else {
    // The selection gets a separate copy to work on beside the centred human. Here the human's
    // primitives are passed too, so the chosen candidates are added to the display object, and
    // sorted is shortened on the way.
    CImg<float> working_copy(human.vertices);
    select_candidates(sorted, human.vertices, human.primitives, working_copy, t.min, t.max, t.cand,
                      human.tenths, vertices, primitives, colors);
  }
}

void check_view(int view) {
  if (view < 1 || view > 3)
    throw py::value_error("view: expected 1, 2 or 3, got " + std::to_string(view));
}

py::array_t<unsigned char> to_pixels(const CImg<unsigned char>& image) {
  const py::ssize_t w = image.width(), h = image.height();
  py::array_t<unsigned char> out({h, w, py::ssize_t{3}});
  unsigned char* const p = out.mutable_data();
  // CImg keeps all red values, then all green, then all blue, and plane is the length of one such
  // block. In an image 2 wide and 1 high, the green of pixel 1 moves from data[1 * 2 + 1] =
  // data[3] to p[3 * 1 + 1] = p[4].
  const std::size_t plane = static_cast<std::size_t>(w * h);
  for (std::size_t i = 0; i < plane; ++i)
    for (std::size_t c = 0; c < 3; ++c) p[3 * i + c] = image.data()[c * plane + i];
  return out;
}

py::array vertices_view(const py::object& self) {
  // The view is built with strides of 4 bytes from vertex to vertex and 4 * n bytes from axis to
  // axis. For n = 100, the z of vertex 5 lies at byte 5 * 4 + 2 * 400 = 820. Passing self as the
  // base makes the array hold a reference to the Mesh, so the storage outlives every view of it.
  const mesh_object& m = self.cast<const mesh_object&>();
  const py::ssize_t n = m.vertices.width();
  // An empty image has no storage to view, so a separate array of shape (0, 3) is returned.
  if (n == 0) return py::array_t<float>(std::vector<py::ssize_t>{0, 3});
  // Fortran order: CImg holds the x row, then the y row, then the z row.
  py::array a(py::dtype::of<float>(), {n, py::ssize_t{3}},
              {static_cast<py::ssize_t>(sizeof(float)), static_cast<py::ssize_t>(n * 4)},
              m.vertices.data(), self);
  // An array over foreign memory is created writable. Clearing the flag stops Python code from
  // changing a mesh through its view.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::array faces_array(const mesh_object& m) {
  const unsigned int count = m.primitives.size();
  // The first primitive sets the size that all others are compared with. With no primitives k is
  // 3, so an empty mesh reports faces of shape (0, 3).
  std::size_t k = count ? m.primitives[0].size() : 3, total = 0;
  bool uniform = true;
  for (const CImg<unsigned int>& p : m.primitives) {
    uniform = uniform && p.size() == k;
    total += p.size();
  }
  if (uniform) {
    py::array_t<unsigned int> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(k)});
    unsigned int* q = out.mutable_data();
    // std::copy returns the end of what it wrote, which is the start of the next row in a
    // contiguous array.
    for (const CImg<unsigned int>& p : m.primitives) q = std::copy(p.begin(), p.end(), q);
    return out;
  }
  // One size entry per primitive plus all the indices: a triangle and a segment need 2 + 5 = 7
  // entries. This is the cell layout that to_primitives reads.
  py::array_t<unsigned int> out(static_cast<py::ssize_t>(count + total));
  unsigned int* q = out.mutable_data();
  for (const CImg<unsigned int>& p : m.primitives) {
    *q++ = static_cast<unsigned int>(p.size());
    q = std::copy(p.begin(), p.end(), q);
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_ombrelo, m) {
  // Quiet: CImg reports every exception and warning on the console when its mode is above 0.
  cimg_library::cimg::exception_mode(0);
  m.doc() = "Ombrelo's operations on numpy arrays, exact against the command line.";

  // Without this a CImg exception would reach Python as a RuntimeError, as any std::exception
  // does. An exception of another type is not caught here and goes on to the translators
  // registered before.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const cimg_library::CImgException& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  py::class_<mesh_object>(
      m, "Mesh", R"(A mesh as the tool holds it: vertices and the primitives of the display object.

Mesh(vertices, faces)
    vertices: (N, 3) numbers, scene units; converted to float32 once.
    faces: (P, k) integer vertex indices with k from 1 to 4 (points, segments, triangles,
        quadrangles), or a 1-D cell array (k, i0, ..., k, i0, ...) for mixed sizes.

Building a Mesh converts its arrays once; later calls use it as it is, whereas a
(vertices, faces) pair given to a call is converted on every call. A Mesh unpacks as
``vertices, faces = mesh``.)")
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
             // Uses the two properties rather than the C++ members, so unpacking yields the same
             // read-only view and the same choice of face layout as attribute access.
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
        {
          // The block ends the release: whether the reader returns or throws, the GIL is held
          // again before the mesh or the error is turned into a Python object.
          py::gil_scoped_release release;
          read_mesh_file(path.c_str(), face_index_rule::any, mesh.vertices, mesh.primitives,
                         mesh.colors);
          // Runs after the reader because the colours belong to the primitives it produced.
          paint_gray(mesh.primitives, mesh.colors);
        }
        return mesh;
      },
      py::arg("path"),
      R"(Reads an OFF, PLY or OBJ mesh file, told apart by its first bytes, as the tool reads the scene.

Returns a Mesh: vertices (N, 3) float32 in file order, faces as the display object makes them
(faces of 5 to 8 corners split as CImg splits them, faces of 0 or more than 8 left out).
Raises OSError when the file cannot be opened, ValueError with the tool's message when it is
malformed.)");

  m.def(
      "read_hypotheses",
      [](const std::string& path) {
        check_readable(path);
        std::vector<hypothesis> list;
        {
          py::gil_scoped_release release;
          std::ifstream in(path, std::ios::binary);
          response_flaw flaw;
          parse_hypotheses(in, list, &flaw);
          // Parsing only records what was wrong; this call turns it into an exception under the
          // refuse policy. It comes before the return, so a list from a malformed file never
          // reaches Python.
          judge_responses(path.c_str(), flaw, input_policy::refuse);
        }
        return from_hypotheses(list);
      },
      py::arg("path"), R"(Reads a response file as the tool reads it.

Returns (K, 5) float32 rows x, y, z (scene units), angle (radians), score, in file order.
Raises OSError when the file cannot be opened (where Ombrelo goes on without hypotheses), and
ValueError, as ombrelo-render stops, with one line naming the file, the line and what is wrong,
when the file is not a record count followed by exactly that many records of five numbers
separated by white space: a header line, no count line, commas, a count the records do not
fill, anything after the records, a word that is not a number.)");

  m.def(
      "heat_weights",
      [](const py::object& scene, const py::object& hypotheses, const py::object& min_thres_given,
         double radius_given) {
        // Thresholds and radius are judged before the mesh and the list are converted, so a
        // mistyped number fails at once even with a large scene.
        const double min_thres = threshold(min_thres_given, "min_thres");
        const float radius = heat_radius(radius_given);
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        const int n = s.mesh->vertices.width();
        py::array_t<float> out(static_cast<py::ssize_t>(n));
        // The pointer is fetched while the GIL is held; inside the block below only this plain
        // memory is written, with one float for each of the n vertices.
        float* const weights = out.mutable_data();
        {
          py::gil_scoped_release release;
          // The argument true shares the mesh's memory, which avoids copying a large scene.
          // Writing to this image would change the caller's Mesh.
          CImg<float> vertices(s.mesh->vertices, true);
          heat_map_weights(list, static_cast<float>(min_thres), n, vertices, weights, radius);
        }
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::arg("min_thres"), py::kw_only(),
      py::arg("radius") = 500.0,
      R"(View 2's vertex weights: per vertex, the strongest score of at least min_thres among the hypotheses closer than radius scene units, else 0.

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
        // The candidate threshold has no part in the colours, so 0 fills its place. The full list
        // is passed because the automatic maximum depends on its highest score.
        const thresholds t = resolve(list, min_thres, max_thres, 0);
        const mesh_object& mesh = *s.mesh;
        py::array_t<unsigned char> out(
            {static_cast<py::ssize_t>(mesh.primitives.size()), py::ssize_t{3}});
        unsigned char* const rgb = out.mutable_data();
        {
          py::gil_scoped_release release;
          // Shared with the mesh as in heat_weights, so no vertex is copied.
          CImg<float> vertices(mesh.vertices, true);
          heat_map_colours(list, t.min, t.max, mesh.vertices.width(), vertices, mesh.primitives,
                           rgb, radius);
        }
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
      "candidates",
      [](const py::object& hypotheses, const py::object& human,
         const py::object& cand_thres_given) {
        const double cand_thres = threshold(cand_thres_given, "cand_thres");
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        mesh_argument h;
        take_mesh(human, "human", h);
        human_object body;
        centre_human(*h.mesh, body);
        const float c = static_cast<float>(cand_thres);
        {
          py::gil_scoped_release release;
          // The suppression is greedy and goes from the best score down, so the order must be set
          // first. It is also what lets the loop below stop at the first score under c.
          sort_hypotheses(list);
          // Selection alone: without the human's primitives nothing is appended.
          CImgList<unsigned int> no_primitives;
          // These buffers receive a display object that nobody looks at; they are dropped at the
          // end of the block, and only the reordered and shortened list is used.
          CImg<float> working_copy(body.vertices), vertices;
          CImgList<unsigned int> primitives;
          CImgList<unsigned char> colors;
          select_candidates(list, body.vertices, no_primitives, working_copy, 0, 1, c, body.tenths,
                            vertices, primitives, colors);
          // Counts the leading rows with a score of at least c. Scores 0.9, 0.7, 0.4 with c = 0.5
          // give shown = 2, and the rest is cut off. An empty list gives 0, as the size is tested
          // before the element is read.
          std::size_t shown = 0;
          while (shown < list.size() && list[shown].score >= c) ++shown;
          list.resize(shown);
        }
        return from_hypotheses(list);
      },
      py::arg("hypotheses"), py::arg("human"), py::arg("cand_thres"),
      R"(View 3's candidates, the rows of --candidates in its order: (C, 5) float32 x, y, z, angle, score.

The hypotheses sorted by descending score, then the greedy suppression down to cand_thres with
the tolerances of the human's extents (the human is centred on its bounding box first, as the
tool centres it).)");

  m.def(
      "max_weights",
      [](const py::object& scene, const py::object& hypotheses, double radius_given) {
        const float radius = heat_radius(radius_given);
        mesh_argument s;
        take_mesh(scene, "scene", s);
        const std::vector<hypothesis> list = to_hypotheses(hypotheses);
        // max_weights decides the size of this image, so the numpy array is made afterwards, from
        // its size, and filled by one copy with the GIL held.
        CImg<float> weights;
        {
          py::gil_scoped_release release;
          max_weights(s.mesh->vertices, list, weights, radius);
        }
        py::array_t<float> out(static_cast<py::ssize_t>(weights.size()));
        std::copy(weights.begin(), weights.end(), out.mutable_data());
        return out;
      },
      py::arg("scene"), py::arg("hypotheses"), py::kw_only(), py::arg("radius") = 500.0,
      R"(Per vertex, the highest positive score among the hypotheses closer than radius scene units (500 unless given), else 0: (N,) float32.

heat_weights(scene, hypotheses, t) is this value where it is at least t and 0 elsewhere, for
every t, so one call serves a sweep over min_thres.)");

  m.def(
      "survivors",
      [](const py::object& hypotheses, const py::object& human) {
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        mesh_argument h;
        take_mesh(human, "human", h);
        human_object body;
        centre_human(*h.mesh, body);
        std::vector<hypothesis> result;
        {
          py::gil_scoped_release release;
          sort_hypotheses(list);
          // Takes the sorted list and the human's tolerances but no score limit, and collects into
          // result rather than shortening list.
          survivors(list, body.tenths, result);
        }
        return from_hypotheses(result);
      },
      py::arg("hypotheses"), py::arg("human"),
      R"(The greedy suppression walked down to the lowest score: (S, 5) float32 x, y, z, angle, score.

candidates(hypotheses, human, c) is the leading rows of this whose scores are at least c, for
every c, so one call serves a sweep over cand_thres.)");

  m.def(
      "render",
      [](const py::object& scene, const py::object& human, const py::object& hypotheses,
         const py::object& min_thres_given, const py::object& max_thres_given,
         const py::object& cand_thres_given, int view, std::array<int, 2> size,
         const std::string& pose, bool legend, double radius_given) {
        // The scalar arguments are all judged before any mesh is converted, so a wrong view, size
        // or pose costs nothing.
        const float radius = heat_radius(radius_given);
        const double min_thres = threshold(min_thres_given, "min_thres");
        const double max_thres = threshold(max_thres_given, "max_thres");
        const double cand_thres = threshold(cand_thres_given, "cand_thres");
        check_view(view);
        if (size[0] < 1 || size[0] > 16384 || size[1] < 1 || size[1] > 16384)
          throw py::value_error("size: expected (width, height), each from 1 to 16384");
        if (pose != "front" && pose != "top")
          throw py::value_error("pose: expected 'front' or 'top', got '" + pose + "'");
        mesh_argument s, h;
        take_mesh(scene, "scene", s);
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        human_object body;
        // For views 1 and 2 the human is neither converted nor checked, so None will do; body then
        // stays empty and is not read.
        if (view == 3) {
          take_mesh(human, "human", h);
          centre_human(*h.mesh, body);
        }
        // Done before the view is made, because view 3 shortens the list and the maximum must
        // follow the scores of all the hypotheses.
        const thresholds t = resolve(list, min_thres, max_thres, cand_thres);
        CImg<unsigned char> image;
        {
          py::gil_scoped_release release;
          const CImg<unsigned char> background = make_background(size[0], size[1]);
          // matrix points into this array, so top has to live as long as the drawing calls below.
          // The front pose is passed as a null matrix.
          const std::array<float, 16> top = top_pose_matrix();
          const float* const matrix = pose == "top" ? top.data() : nullptr;
          const mesh_object& mesh = *s.mesh;
          // View 1 draws straight from the mesh and its gray colours, and needs neither a copy,
          // nor the sorted list, nor a legend.
          if (view == 1) {
            render_view(background, mesh.vertices, mesh.primitives, mesh.colors, matrix, image);
          } else {
            sort_hypotheses(list);
            CImg<float> vertices;
            CImgList<unsigned int> primitives;
            CImgList<unsigned char> colors;
            make_view(view, mesh, body, list, t, radius, vertices, primitives, colors);
            render_view(background, vertices, primitives, colors, matrix, image);
            // Drawn last, over the finished image, and with the resolved thresholds, so the scale
            // shows the actual maximum and not the -1 that may have been given.
            if (legend) draw_legend(image, t.min, t.max);
          }
        }
        return to_pixels(image);
      },
      py::arg("scene"), py::arg("human"), py::arg("hypotheses"), py::arg("min_thres"),
      py::arg("max_thres"), py::arg("cand_thres"), py::kw_only(), py::arg("view") = 1,
      py::arg("size") = std::array<int, 2>{640, 480}, py::arg("pose") = "front",
      py::arg("legend") = false, py::arg("radius") = 500.0,
      R"(One view as ombrelo-render draws it: (H, W, 3) uint8, the PNG's pixels.

view: 1 (the gray scene), 2 (the heat map) or 3 (the candidates). size: (width, height) in
pixels. pose: 'front' (the viewer's first frame) or 'top' (looking down onto the floor).
legend: the colour scale on views 2 and 3. max_thres -1 follows the command line's rule.
radius: the heat map's reach in scene units, as --heat-radius gives it.
The human is used by view 3 only.)");

  m.def(
      "export",
      [](const py::object& scene, const py::object& human, const py::object& hypotheses,
         const py::object& min_thres_given, const py::object& max_thres_given,
         const py::object& cand_thres_given, const std::string& folder, std::vector<int> views,
         double radius_given) {
        const float radius = heat_radius(radius_given);
        const double min_thres = threshold(min_thres_given, "min_thres");
        const double max_thres = threshold(max_thres_given, "max_thres");
        const double cand_thres = threshold(cand_thres_given, "cand_thres");
        // All view numbers are checked before the folder is made, so a wrong one leaves nothing on
        // disk. A number given twice is accepted: its files are written twice and listed twice.
        for (const int v : views) check_view(v);
        mesh_argument s, h;
        take_mesh(scene, "scene", s);
        // The human is converted and checked whichever views are asked for, unlike in render.
        take_mesh(human, "human", h);
        human_object body;
        centre_human(*h.mesh, body);
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        const thresholds t = resolve(list, min_thres, max_thres, cand_thres);
        std::vector<std::string> written;
        // Carries a file error out of the block without the GIL, since the Python exception can
        // only be raised once the GIL is held. A non-empty text also ends the loop over the views.
        std::string failed;
        {
          py::gil_scoped_release release;
          sort_hypotheses(list);
          std::error_code error;
          // This form reports through error instead of throwing, and a folder that already exists
          // is no error. The test after it also covers a path that exists but is not a folder.
          std::filesystem::create_directories(folder, error);
          if (error || !std::filesystem::is_directory(folder))
            failed = "Cannot make folder '" + folder +
                     "': " + (error ? error.message() : "not a folder");
          // Only the files' failures are OSErrors: a view that cannot be made (memory told
          // before it is spent) raises as render() raises it.
          for (std::size_t k = 0; k < views.size() && failed.empty(); ++k) {
            const int view = views[k];
            CImg<float> vertices;
            CImgList<unsigned int> primitives;
            CImgList<unsigned char> colors;
            // A fresh copy for each view, because view 3 shortens its list. With views 3, 2 and
            // one shared list, the heat map would be built from the candidates alone.
            std::vector<hypothesis> sorted = list;
            if (view == 1)
              reset_display_object(s.mesh->vertices, s.mesh->primitives, s.mesh->colors, vertices,
                                   primitives, colors);
            else
              make_view(view, *s.mesh, body, sorted, t, radius, vertices, primitives, colors);
            const std::filesystem::path stem =
                std::filesystem::path(folder) / ("view" + std::to_string(view));
            const std::string ply = stem.string() + ".ply", glb = stem.string() + ".glb";
            try {
              write_file(ply,
                         [&](std::ostream& out) { write_ply(vertices, primitives, colors, out); });
              // Added only after write_file has returned, so the list names finished files. It is
              // not returned if a later file fails, though the earlier files stay in the folder.
              written.push_back(ply);
              write_file(glb,
                         [&](std::ostream& out) { write_glb(vertices, primitives, colors, out); });
              written.push_back(glb);
            } catch (const std::runtime_error& e) {
              // CImg's exceptions do not derive from std::runtime_error, so they pass this handler
              // and reach Python as ValueError through the translator.
              failed = e.what();
            }
          }
        }
        if (!failed.empty()) raise_os_error(EIO, failed, folder);
        return written;
      },
      py::arg("scene"), py::arg("human"), py::arg("hypotheses"), py::arg("min_thres"),
      py::arg("max_thres"), py::arg("cand_thres"), py::arg("folder"), py::kw_only(),
      py::arg("views") = std::vector<int>{1, 2, 3}, py::arg("radius") = 500.0,
      R"(Writes each view's object as viewN.ply (binary PLY) and viewN.glb (binary glTF 2.0) into folder, made when missing, as ombrelo-render --export does.

Each file is written whole under a temporary name and renamed, or not at all. Returns the
paths written. Raises OSError when a file or the folder cannot be written, ValueError when an
object cannot be written as a mesh file.)");

  m.def(
      "write_html",
      [](const py::object& scene, const py::object& human, const py::object& hypotheses,
         const py::object& min_thres_given, const py::object& max_thres_given,
         const py::object& cand_thres_given, const std::string& path,
         std::vector<std::string> arguments, double radius_given) {
        const float radius = heat_radius(radius_given);
        const double min_thres = threshold(min_thres_given, "min_thres");
        const double max_thres = threshold(max_thres_given, "max_thres");
        const double cand_thres = threshold(cand_thres_given, "cand_thres");
        mesh_argument s, h;
        take_mesh(scene, "scene", s);
        take_mesh(human, "human", h);
        human_object body;
        centre_human(*h.mesh, body);
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        // Taken over all hypotheses, before the suppression, as the scale of the heat map depends
        // on all of them.
        const float highest = max_score(list);
        // Narrowed but not resolved: a max_thres of -1 is handed on as it is, with the highest
        // score beside it, because the page's thresholds can still change.
        const std::array<float, 3> given{static_cast<float>(min_thres),
                                         static_cast<float>(max_thres),
                                         static_cast<float>(cand_thres)};
        // Fills up to six entries with empty strings; a longer list is left as it is.
        if (arguments.size() < 6) arguments.resize(6);
        std::string failed;
        {
          py::gil_scoped_release release;
          sort_hypotheses(list);
          CImg<float> weights;
          // Weights and survivors are both computed without a threshold: any min_thres or
          // cand_thres can later be applied to them by a comparison, which is what lets the page
          // move its thresholds without the full computation.
          max_weights(s.mesh->vertices, list, weights, radius);
          std::vector<hypothesis> kept;
          survivors(list, body.tenths, kept);
          try {
            write_file(path, [&](std::ostream& out) {
              write_html(s.mesh->vertices, s.mesh->primitives, s.mesh->colors, body.vertices,
                         body.primitives, weights, kept, given, highest, radius, arguments, out);
            });
          } catch (const std::runtime_error& e) {
            failed = e.what();
          }
        }
        // Raised here, after the block, because building a Python exception needs the GIL.
        if (!failed.empty()) raise_os_error(EIO, failed, path);
      },
      py::arg("scene"), py::arg("human"), py::arg("hypotheses"), py::arg("min_thres"),
      py::arg("max_thres"), py::arg("cand_thres"), py::arg("path"), py::kw_only(),
      py::arg("arguments") = std::vector<std::string>{}, py::arg("radius") = 500.0,
      R"(Writes the browser page of ombrelo-render --html to path: the three views with live thresholds, one self-contained file.

arguments: the six positional arguments the page shows in its command line (default: blank).
radius: the heat map's reach in scene units, as --heat-radius gives it.
Written whole under a temporary name and renamed, or not at all; OSError when it cannot be.)");

  m.def(
      "set_threads",
      [](int n) {
        // Tested before the cast below, which would turn -1 into an enormous size_t.
        if (n < 0) throw py::value_error("n: expected 0 (every usable core) or more");
        thread_limit() = static_cast<std::size_t>(n);
      },
      py::arg("n"),
      "Sets how many threads every call may use; 0 (the default) means every core the process "
      "may run on. Results never depend on it.");
  m.def(
      "threads", [] { return worker_count(); }, "The number of threads every call may use.");
  // The mode belongs to CImg as a whole, so the setting holds for all later calls in the process
  // until it is changed again.
  m.def(
      "set_verbose", [](bool on) { cimg_library::cimg::exception_mode(on ? 1U : 0U); },
      py::arg("on"),
      "With True, the readers' warnings (faces left out) and errors are also printed on "
      "standard error, as the command line prints them; False (the default) is quiet.");
}
