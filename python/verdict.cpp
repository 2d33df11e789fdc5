// The verdict: the annotations file, and the survivors matched against the annotations with
// the metrics of every cand_thres, as ombrelo-render --annotations computes them.

#include <pybind11/stl.h>

#include <cstdint>
#include <limits>

#include "arrays.h"
#include "bindings.h"
#include "compute.h"
#include "io/read_annotations.h"
#include "run.h"

namespace {

// One row of --metrics, as a numpy record.
struct metrics_record {
  // The field order is that of the braces in metrics_array; a field moved here must move there
  // too, or values land under the wrong name.
  float cand_thres;
  // Signed, so that the difference of two columns in numpy can fall below zero instead of wrapping
  // round.
  std::int64_t candidates, matched, unmatched, missed;
  double precision, recall, f1;
};

// Copies the rows into a new array that numpy owns, so it stays valid once the verdict is gone. No
// rows give an array of length 0.
py::array_t<metrics_record> metrics_array(const verdict& v) {
  py::array_t<metrics_record> out(static_cast<py::ssize_t>(v.rows.size()));
  metrics_record* r = out.mutable_data();
  // r advances once per row and the array was sized from the same rows, so the last write falls on
  // its last record. The casts are needed because braces refuse an implicit narrowing.
  for (const metrics_row& row : v.rows)
    *r++ = {row.cand_thres,
            static_cast<std::int64_t>(row.candidates),
            static_cast<std::int64_t>(row.matched),
            static_cast<std::int64_t>(row.unmatched),
            static_cast<std::int64_t>(row.missed),
            row.precision,
            row.recall,
            row.f1};
  return out;
}

// A template because it serves both the verdict's annotation list and the std::size_t indices
// gathered by missed_array.
template <typename List>
py::array_t<std::int64_t> index_array(const List& list) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(list.size()));
  std::int64_t* p = out.mutable_data();
  for (const auto i : list) *p++ = static_cast<std::int64_t>(i);
  return out;
}

// Worked out afresh on each call from the stored result and survivors, so any threshold can be
// asked for without judging again.
py::array_t<std::int64_t> missed_array(const run_verdict& judged, float cand_thres) {
  std::vector<std::size_t> missed;
  missed_annotations(judged.result, candidates_at(judged.survivors, cand_thres), missed);
  return index_array(missed);
}

// None for match_tolerance arrives as an empty optional; a sequence must hold exactly three
// numbers, or pybind11 refuses the call with a TypeError.
run_verdict bound_evaluate(const py::object& hypotheses, const py::object& human,
                           const py::object& annotations,
                           const std::optional<std::array<double, 3>>& match_tolerance,
                           double match_angle) {
  // A vector of its own, so the sort below leaves the caller's array in its order.
  std::vector<hypothesis> list = to_hypotheses(hypotheses);
  mesh_argument h;
  take_mesh(human, "human", h);
  human_object body;
  centre_human(*h.mesh, body);
  run_verdict judged;
  take_verdict(annotations, match_tolerance, match_angle, judged);
  // All Python arguments have been converted by now: the work inside touches only C++ objects.
  compute([&] {
    // Must come before judge, which takes the list as sorted here.
    sort_hypotheses(list);
    judge(list, body.tenths, judged);
  });
  return judged;
}

}  // namespace

void init_verdict(py::module_& m) {
  // Has to run before metrics_array makes its first array: pybind11 looks the record's dtype up at
  // run time and throws when it is not registered. It records each field's offset, so padding
  // after cand_thres does no harm.
  PYBIND11_NUMPY_DTYPE(metrics_record, cand_thres, candidates, matched, unmatched, missed,
                       precision, recall, f1);
  m.def(
      "read_annotations",
      [](const std::string& path) {
        // Comes before the reader, so that a path that cannot be opened is told apart from a
        // malformed file.
        check_readable(path);
        std::vector<hypothesis> list;
        compute([&] { read_annotations(path.c_str(), list); });
        return from_annotations(list);
      },
      py::arg("path"), R"(Reads an annotations file as ombrelo-render --annotations reads it.

Returns (N, 4) float32 rows x, y, z, angle in file order. The file is CSV with a header naming
x, y, z and angle among its columns (a --candidates table is one), or the response file's
layout (a count, then x y z angle score). Raises OSError when it cannot be opened, ValueError
naming the line when it is malformed.)");

  // No constructor is bound, so Python gets a Verdict only from evaluate. Registered ahead of
  // evaluate so that its generated signature shows the Python name.
  py::class_<run_verdict>(m, "Verdict",
                          R"(What evaluate() finds: each property gives a new array.

metrics: the rows of --metrics, a structured array (cand_thres float32; candidates, matched,
unmatched, missed int64; precision, recall, f1 float64; recall and f1 NaN without annotations).
survivors: (S, 5) float32, the suppression's survivors in order (survivors()); the candidates
at any cand_thres are their leading rows. annotation: (S,) int64, per survivor the index of the
annotation it matched, -1 for none (--candidates' annotation column). missed: (M,) int64, the
annotations no survivor matched, in file order; missed_at(c) those none of the candidates at
cand_thres c matched (view 4's). average_precision: all-point interpolated, NaN without
annotations. best: the metrics row of the best F1 (ties to the higher cand_thres), or None.)")
      .def_property_readonly("metrics",
                             [](const run_verdict& v) { return metrics_array(v.result); })
      .def_property_readonly("survivors",
                             [](const run_verdict& v) { return from_hypotheses(v.survivors); })
      .def_property_readonly("annotation",
                             [](const run_verdict& v) { return index_array(v.result.annotation); })
      .def_property_readonly("missed",
                             [](const run_verdict& v) {
                               // Minus infinity lies below every finite score, so the threshold
                               // leaves no such survivor out.
                               return missed_array(v, -std::numeric_limits<float>::infinity());
                             })
      .def(
          "missed_at",
          [](const run_verdict& v, double cand_thres) {
            // Narrowed to the float type the thresholds have: a cand_thres taken from metrics and
            // widened to double by Python comes back to exactly the same value.
            return missed_array(v, static_cast<float>(cand_thres));
          },
          py::arg("cand_thres"))
      .def_property_readonly("average_precision",
                             [](const run_verdict& v) { return v.result.average_precision; })
      .def_property_readonly("best", [](const run_verdict& v) -> std::optional<std::size_t> {
        // An index past the last row stands for no best: with 5 rows, 4 is returned as it is and 5
        // becomes None.
        if (v.result.best >= v.result.rows.size()) return std::nullopt;
        return v.result.best;
      });

  m.def(
      "evaluate", &bound_evaluate, py::arg("hypotheses"), py::arg("human"), py::arg("annotations"),
      py::arg("match_tolerance") = py::none(), py::arg("match_angle") = 0.7853981633974483,
      R"(The verdict of ombrelo-render --annotations: the survivors matched against the annotations, and precision, recall and F1 at every cand_thres. Returns a Verdict.

hypotheses: (K, 5) as for candidates(). annotations: (N, 4) x, y, z, angle (read_annotations)
or (N, 5), the fifth column unread. match_tolerance: (x, y, z), each at least 0; None: the
suppression's tolerances (half the centred human's extents). match_angle: radians, compared
wrapping around; math.inf: no heading test. Equal to --metrics and --candidates bit for bit.)");
}
