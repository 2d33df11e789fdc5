// The response file and view 3's suppression.

#include <fstream>

#include "arrays.h"
#include "bindings.h"
#include "compute.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// Registers the functions that read a response file and thin its hypotheses. Arguments are
// converted and checked while the GIL is held, the tool's work runs inside compute(), and the
// result array is made after compute() returns, since creating it needs the GIL. The two
// suppressing functions share one path: convert the list, centre the human to get its tolerances,
// sort by score, then suppress. The sort has to come before the suppression in both.
void init_candidates(py::module_& m) {
  m.def(
      "read_hypotheses",
      [](const std::string& path) {
        check_readable(path);
        std::vector<hypothesis> list;
        compute([&] {
          std::ifstream in(path, std::ios::binary);
          response_flaw flaw;
          parse_hypotheses(in, list, &flaw);
          // The flaw noted while parsing is judged inside the work, so a refusal leaves through
          // compute() and no half-read list is returned.
          judge_responses(path.c_str(), flaw, input_policy::refuse);
        });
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
        compute([&] {
          sort_hypotheses(list);
          // Selection alone: without the human's primitives nothing is appended.
          CImgList<unsigned int> no_primitives;
          // working_copy starts as the centred human and the other buffers start empty; all of
          // them are dropped after the call, and only the changed list is kept.
          CImg<float> working_copy(body.vertices), vertices;
          CImgList<unsigned int> primitives;
          CImgList<unsigned char> colors;
          select_candidates(list, body.vertices, no_primitives, working_copy, 0, 1, c, body.tenths,
                            vertices, primitives, colors);
          // The list is in descending order, so the rows to keep are its leading ones: scores 0.9,
          // 0.7, 0.4 with c = 0.5 leave two rows.
          list.resize(leading_at_or_above(list, c));
        });
        return from_hypotheses(list);
      },
      py::arg("hypotheses"), py::arg("human"), py::arg("cand_thres"),
      R"(View 3's candidates, the rows of --candidates in its order: (C, 5) float32 x, y, z, angle, score.

The hypotheses sorted by descending score, then the greedy suppression down to cand_thres with
the tolerances of the human's extents (the human is centred on its bounding box first, as the
tool centres it).)");

  m.def(
      "survivors",
      [](const py::object& hypotheses, const py::object& human) {
        std::vector<hypothesis> list = to_hypotheses(hypotheses);
        mesh_argument h;
        take_mesh(human, "human", h);
        human_object body;
        centre_human(*h.mesh, body);
        std::vector<hypothesis> result;
        compute([&] {
          sort_hypotheses(list);
          // No threshold enters here, and of the human only the tenths of its extents are used.
          survivors(list, body.tenths, result);
        });
        return from_hypotheses(result);
      },
      py::arg("hypotheses"), py::arg("human"),
      R"(The greedy suppression walked down to the lowest score: (S, 5) float32 x, y, z, angle, score.

candidates(hypotheses, human, c) is the leading rows of this whose scores are at least c, for
every c, so one call serves a sweep over cand_thres.)");
}
