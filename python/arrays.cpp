/*
 * Turns Python arguments into plain C++ and CImg data, and results back into numpy arrays. Input
 * first becomes some numpy array, then its kind of number and its shape are checked, and last its
 * values are copied out, so a bad argument fails with a ValueError before the computation starts.
 * Meshes change layout on the way: numpy holds one row per vertex, CImg one row per axis. Faces
 * travel as a list of small images, one per face, and may differ in size. No state is shared
 * between calls; what a caller must keep alive is the Python object behind a borrowed mesh or a
 * view.
 */
#include "arrays.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bytes/file_bytes.h"
#include "compute.h"
#include "input_checks.h"
#include "mesh.h"
#include "parallel.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// An OSError with errno's subclass (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_os_error(int error, const std::string& message, const std::string& path) {
  // Python builds the exception from this tuple, and its OSError constructor picks the subclass
  // from the first item. The error must be set before the throw, because error_already_set takes
  // over the one pending.
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message, path).ptr());
  throw py::error_already_set();
}

// Python's open() refuses a NUL in a path; the C calls would end the path there.
void check_path(const std::string& path, const char* name) {
  if (path.find('\0') != std::string::npos)
    throw py::value_error(std::string(name) + ": embedded null character");
}

// The errors of a path that cannot be read, before the tool's reader would report them as a
// malformed file or (the response file) as no hypotheses; told without opening it, so that a
// pipe is left to the reader.
void check_readable(const std::string& path) {
  // This comes first because c_str() below would show the C calls only the part before a NUL.
  check_path(path, "path");
  if (const int error = unreadable_reason(path.c_str()))
    raise_os_error(error, std::strerror(error), path);
}

namespace {

// Written as Python writes a tuple: (2, 5) for two dimensions, and (3,) with its comma for one.
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

[[noreturn]] void bad_argument(const char* name, const std::string& expected,
                               const py::array& got) {
  throw py::value_error(std::string(name) + ": expected " + expected + ", got an array of shape " +
                        shape_text(got) + " and dtype " + dtype_text(got));
}

// Any array-like as a numpy array; numbers of a real kind only (bool, integer or float).
py::array as_real_array(const py::handle& value, const char* name) {
  py::array a;
  // A failed conversion may throw or leave a null array; both end in the same ValueError below.
  try {
    a = py::array::ensure(value);
  } catch (const py::error_already_set&) {
  }
  if (!a) throw py::value_error(std::string(name) + ": expected an array of numbers");
  // Complex numbers, strings and objects stop here; the forced cast that follows could otherwise
  // drop an imaginary part or parse text without a word.
  const char kind = a.dtype().kind();
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') bad_argument(name, "numbers", a);
  return a;
}

// a converted by numpy to T, or numpy's MemoryError, or a ValueError naming the argument
// (numpy cannot convert an array that would not fit in memory, as one of 2^58 broadcast rows).
template <typename T, int Flags = py::array::forcecast>
py::array_t<T, Flags> converted(const py::array& a, const char* name) {
  try {
    return py::array_t<T, Flags>(a);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
    throw py::value_error(std::string(name) + ": the array cannot be converted (" + e.what() + ")");
  }
}

// float32 arrays are read in place whatever their strides; others are converted once.
py::array_t<float> as_float32(const py::array& a, const char* name) {
  // This compares the dtype object itself, so a float32 array in foreign byte order does not match
  // and is converted. The borrow adds a reference and copies nothing.
  if (a.dtype().is(py::dtype::of<float>())) return py::reinterpret_borrow<py::array_t<float>>(a);
  return converted<float>(a, name);
}

// Faces as a 2-D (P, k) array, k from 1 to 4, or a 1-D cell array (k, i0, ..., k, i0, ...).
void to_primitives(const py::handle& value, CImgList<unsigned int>& primitives) {
  py::array a;
  try {
    a = py::array::ensure(value);
  } catch (const py::error_already_set&) {
  }
  if (!a) throw py::value_error("faces: expected an array of vertex indices");
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') bad_argument("faces", "integer vertex indices", a);
  // C order gives one contiguous block, row after row, which the flat pointer v relies on whatever
  // the strides of a. A uint64 of 2^63 or more wraps to a negative number here and is refused by
  // the range check below.
  const auto indices = converted<long long, py::array::c_style | py::array::forcecast>(a, "faces");
  const long long* const v = indices.data();
  const std::size_t n = static_cast<std::size_t>(indices.size());
  // Only the range of the type is checked, and in a cell array the sizes pass through here too.
  // Whether an index names an existing vertex is left open; centre_human checks that for a human.
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] < 0 || v[i] > UINT_MAX)
      throw py::value_error("faces: index " + std::to_string(v[i]) +
                            " is not a vertex index (0 to 2^32 - 1)");
  // Face p takes the entries from starts[p] up to starts[p + 1], so there is one more start than
  // there are faces. Shape (2, 3) gives 0, 3, 6; the cell array 3, 0, 1, 2, 2, 4, 5 gives 0, 4, 7,
  // each start being the place of a size entry.
  std::vector<std::size_t> starts{0};
  if (a.ndim() == 2) {
    const std::size_t k = static_cast<std::size_t>(a.shape(1));
    if (k < 1 || k > 4) bad_argument("faces", "shape (P, k) with k from 1 to 4", a);
    for (std::size_t p = 0; p < static_cast<std::size_t>(a.shape(0)); ++p)
      starts.push_back(starts.back() + k);
  } else if (a.ndim() == 1) {
    std::size_t at = 0;
    while (at < n) {
      const long long k = v[at];
      // The range of k is tested first, so the cast never sees a negative. With n = 4 a leading 3
      // just fits, as 0 + 1 + 3 = 4; with n = 3 it is refused.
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
  if (count > UINT_MAX) throw py::value_error("faces: more than a CImg list can hold");
  const bool cells = a.ndim() == 1;
  // From here the work uses plain memory only, no Python object. The array named indices must stay
  // in scope, since v points into it.
  compute([&] {
    primitives.assign(static_cast<unsigned int>(count));
    // The list has its full length before the loop, and each p writes only its own image, so the
    // ranges need no lock.
    parallel_for(count, 1 << 14, [&](std::size_t first, std::size_t last) {
      for (std::size_t p = first; p < last; ++p) {
        // In a cell array the size entry is skipped: the second face of 3, 0, 1, 2, 2, 4, 5 starts
        // at 4, so its indices are entries 5 and 6.
        const std::size_t begin = starts[p] + (cells ? 1 : 0), end = starts[p + 1];
        CImg<unsigned int>& primitive = primitives[static_cast<unsigned int>(p)];
        primitive.assign(1, static_cast<unsigned int>(end - begin));
        for (std::size_t j = begin; j < end; ++j)
          primitive[static_cast<unsigned int>(j - begin)] = static_cast<unsigned int>(v[j]);
      }
    });
  });
}

void to_vertices(const py::handle& value, CImg<float>& vertices) {
  const py::array a = as_real_array(value, "vertices");
  if (a.ndim() != 2 || a.shape(1) != 3) bad_argument("vertices", "shape (N, 3)", a);
  const py::array_t<float> f = as_float32(a, "vertices");
  // Access through r follows the array's strides but does not check bounds; the shape test above
  // is what keeps column 2 within the array.
  const auto r = f.unchecked<2>();
  const py::ssize_t n = r.shape(0);
  if (n > INT_MAX) throw py::value_error("vertices: more than a CImg image can hold");
  vertices.assign();
  if (n == 0) return;
  vertices.assign(static_cast<unsigned int>(n), 3);
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis fills one row of the n by 3 image. With three vertices, the y of vertex 1 lands at
    // element 1 * 3 + 1 = 4.
    float* const row = vertices.data(0, axis);
    for (py::ssize_t i = 0; i < n; ++i) row[i] = r(i, axis);
  }
}

}  // namespace

std::vector<hypothesis> to_hypotheses(const py::handle& value) {
  const py::array a = as_real_array(value, "hypotheses");
  if (a.ndim() != 2 || a.shape(1) != 5) bad_argument("hypotheses", "shape (K, 5)", a);
  const py::array_t<float> f = as_float32(a, "hypotheses");
  const auto r = f.unchecked<2>();
  // Rows keep their order; nothing is sorted here.
  std::vector<hypothesis> list(static_cast<std::size_t>(r.shape(0)));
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

void take_verdict(const py::handle& annotations,
                  const std::optional<std::array<double, 3>>& tolerance, double angle,
                  run_verdict& asked) {
  const py::array a = as_real_array(annotations, "annotations");
  if (a.ndim() != 2 || (a.shape(1) != 4 && a.shape(1) != 5))
    bad_argument("annotations", "shape (N, 4) or (N, 5)", a);
  const py::array_t<float> f = as_float32(a, "annotations");
  const auto r = f.unchecked<2>();
  // Every score keeps the value hypothesis{} gives it, also when a fifth column is present.
  asked.annotations.assign(static_cast<std::size_t>(r.shape(0)), hypothesis{});
  for (py::ssize_t i = 0; i < r.shape(0); ++i) {
    hypothesis& h = asked.annotations[static_cast<std::size_t>(i)];
    h.x = r(i, 0);
    h.y = r(i, 1);
    h.z = r(i, 2);
    h.angle = r(i, 3);
  }
  if (tolerance)
    for (const double t : *tolerance)
      if (!(t >= 0))
        throw py::value_error("match_tolerance: expected (x, y, z), each at least 0, got " +
                              std::to_string(t));
  if (!(angle >= 0))
    throw py::value_error("match_angle: expected radians of at least 0 (math.inf: any), got " +
                          std::to_string(angle));
  asked.tolerance = tolerance;
  asked.angle = angle;
}

py::array_t<float> from_annotations(const std::vector<hypothesis>& list) {
  py::array_t<float> out({static_cast<py::ssize_t>(list.size()), py::ssize_t{4}});
  // A new array is contiguous in C order, so one running pointer fills it row by row.
  float* p = out.mutable_data();
  for (const hypothesis& h : list) {
    *p++ = h.x;
    *p++ = h.y;
    *p++ = h.z;
    *p++ = h.angle;
  }
  return out;
}

py::array_t<float> from_hypotheses(const std::vector<hypothesis>& list) {
  py::array_t<float> out({static_cast<py::ssize_t>(list.size()), py::ssize_t{5}});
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

mesh_object make_mesh(const py::handle& vertices, const py::handle& faces) {
  mesh_object m;
  to_vertices(vertices, m.vertices);
  to_primitives(faces, m.primitives);
  // Painting reads the finished face list, so it has to follow to_primitives.
  compute([&] { paint_gray(m.primitives, m.colors); });
  return m;
}

void take_mesh(const py::handle& value, const char* name, mesh_argument& out) {
  if (py::isinstance<mesh_object>(value)) {
    // The pointer refers to the mesh Python owns, so value must outlive the use of out.
    out.mesh = &value.cast<const mesh_object&>();
    return;
  }
  // A string is a sequence too, so one of two characters would pass the length test without its
  // own check.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 2)
    throw py::value_error(std::string(name) +
                          ": expected an ombrelo.Mesh or a (vertices, faces) pair");
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
  try {
    out.converted = make_mesh(pair[0], pair[1]);
  } catch (const py::value_error& e) {
    // The argument's name goes before the inner message: for "human", it reads "human vertices:
    // expected ...".
    throw py::value_error(std::string(name) + " " + e.what());
  }
  // This points into out itself, so copying or moving out afterwards would leave the copy's
  // pointer on the old object.
  out.mesh = &out.converted;
}

void centre_human(const mesh_object& m, human_object& human) {
  if (m.vertices.is_empty()) throw py::value_error("human: the mesh has no vertices");
  const unsigned int n = m.vertices.width();
  for (const CImg<unsigned int>& p : m.primitives)
    for (const unsigned int index : p)
      if (index >= n)
        throw py::value_error("human: a face names vertex " + std::to_string(index) +
                              ", but the mesh has " + std::to_string(n) + " vertices");
  // The shift works on a copy, so the caller's mesh stays where it was. The tenths are taken after
  // it, from the centred vertices.
  human.vertices.assign(m.vertices);
  human.vertices.shift_object3d();
  human.primitives.assign(m.primitives);
  human.tenths = human_tenths(human.vertices);
}

double threshold(const py::handle& value, const char* name) {
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    // This must come before strtod, which is given no end pointer and would read "0.5x" as 0.5.
    judge_threshold(name, text.c_str(), input_policy::refuse);
    return std::strtod(text.c_str(), nullptr);
  }
  try {
    return value.cast<double>();
  } catch (const py::cast_error&) {
    throw py::value_error(std::string(name) + ": expected a number, or its text, got " +
                          py::repr(value).cast<std::string>());
  }
}

float heat_radius(double radius) {
  const std::string problem = heat_radius_problem(radius);
  if (!problem.empty()) throw py::value_error("radius: " + problem);
  return static_cast<float>(radius);
}

std::array<float, 3> resolve(const std::vector<hypothesis>& list, double min_thres,
                             double max_thres, double cand_thres) {
  // Narrowed once, so that the maximum is resolved against the very float that is returned. The
  // special value -1 survives narrowing exactly.
  const float min = static_cast<float>(min_thres);
  return {min, resolve_max_thres(min, static_cast<float>(max_thres), highest_score(list)),
          static_cast<float>(cand_thres)};
}

py::array_t<unsigned char> to_pixels(const CImg<unsigned char>& image) {
  const py::ssize_t w = image.width(), h = image.height();
  py::array_t<unsigned char> out({h, w, py::ssize_t{3}});
  unsigned char* const p = out.mutable_data();
  // CImg stores whole colour planes, numpy wants the three values of a pixel together. In a 4 by 2
  // image a plane has 8 bytes, so channel 1 of pixel 5 moves from 8 + 5 = 13 to 3 * 5 + 1 = 16.
  const std::size_t plane = static_cast<std::size_t>(w * h);
  for (std::size_t i = 0; i < plane; ++i)
    for (std::size_t c = 0; c < 3; ++c) p[3 * i + c] = image.data()[c * plane + i];
  return out;
}

py::array vertices_view(const py::object& self) {
  const mesh_object& m = self.cast<const mesh_object&>();
  const py::ssize_t n = m.vertices.width();
  // An empty mesh has no data to point to, so it gets an array of its own that still has three
  // columns.
  if (n == 0) return py::array_t<float>(std::vector<py::ssize_t>{0, 3});
  // Fortran order: CImg holds the x row, then the y row, then the z row.
  py::array a(py::dtype::of<float>(), {n, py::ssize_t{3}},
              {static_cast<py::ssize_t>(sizeof(float)), static_cast<py::ssize_t>(n * 4)},
              m.vertices.data(), self);
  // The view shares the mesh's memory, and clearing this flag stops numpy code from writing into
  // it. The strides are 4 bytes per vertex and n * 4 per axis: with n = 10, the y of vertex 2 is
  // at 8 + 40 = 48 bytes.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::array faces_array(const mesh_object& m) {
  const unsigned int count = m.primitives.size();
  // Without faces k is 3, so the result has shape (0, 3).
  std::size_t k = count ? m.primitives[0].size() : 3, total = 0;
  bool uniform = true;
  for (const CImg<unsigned int>& p : m.primitives) {
    uniform = uniform && p.size() == k;
    total += p.size();
  }
  if (uniform) {
    py::array_t<unsigned int> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(k)});
    unsigned int* q = out.mutable_data();
    for (const CImg<unsigned int>& p : m.primitives) q = std::copy(p.begin(), p.end(), q);
    return out;
  }
  // Mixed sizes give the cell array that to_primitives reads: one size entry per face plus all
  // indices. A triangle and a segment take 2 + 5 = 7 entries.
  py::array_t<unsigned int> out(static_cast<py::ssize_t>(count + total));
  unsigned int* q = out.mutable_data();
  for (const CImg<unsigned int>& p : m.primitives) {
    *q++ = static_cast<unsigned int>(p.size());
    q = std::copy(p.begin(), p.end(), q);
  }
  return out;
}
