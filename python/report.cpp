// The report over a dataset: the same run as ombrelo-report, here on every core, or scene by
// scene as tasks on a Dask cluster (ombrelo/dataset.py hands them out and calls the pieces
// below, which are private to the package).

#include "report/report.h"

#include <pybind11/stl.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "report/scene_store.h"

namespace {

// A threshold as the command line reads its text, or a number narrowed to float32.
float threshold(const py::handle& value) {
  // Only a Python str takes the command line's parser; anything else must convert to a double, and
  // the cast throws when it cannot.
  if (py::isinstance<py::str>(value)) return parse_threshold(value.cast<std::string>().c_str());
  return static_cast<float>(value.cast<double>());
}

// A manifest that is refused is a ValueError; a folder or file that cannot be made or read an
// OSError.
std::vector<scene_job> plan(const std::string& manifest_file, const py::handle& min_thres,
                            const py::handle& max_thres, const py::handle& cand_thres,
                            const std::string& out, bool absolute) {
  // Converted outside the try: a failed pybind11 cast is itself a std::runtime_error and would
  // otherwise be reported as an OSError about the manifest.
  const std::array<float, 3> t{threshold(min_thres), threshold(max_thres), threshold(cand_thres)};
  std::vector<scene_job> jobs;
  try {
    plan_report(manifest_file, t, out, jobs, absolute);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // rfind with position 0 tests whether the text starts with the prefix. The kind of Python
    // exception thus hangs on the wording of plan_report's messages: change "Invalid manifest"
    // there and a refused manifest becomes an OSError.
    if (what.rfind("Invalid manifest", 0) == 0) throw py::value_error(what);
    // The second prefix picks the file name the OSError carries: out for a folder that was not
    // made, the manifest for the rest.
    raise_os_error(EIO, what, what.rfind("Cannot make folder", 0) == 0 ? out : manifest_file);
  }
  return jobs;
}

using failures = std::vector<std::pair<std::string, std::string>>;

// The outputs from the results; the console lines only when asked for, as a module prints
// nothing of its own accord.
failures finish(const std::vector<scene_job>& jobs, const std::vector<scene_result>& results,
                const std::string& out, bool console) {
  // Takes both the normal and the error lines when console is false, and is then dropped.
  std::ostringstream quiet;
  std::string failed;
  {
    // Other Python threads may run during the writing, so nothing in this block may touch a Python
    // object. That is why a failure is kept as a string and raised after the block, when the lock
    // is held again.
    py::gil_scoped_release release;
    try {
      finish_report(jobs, results, out, console ? std::cout : quiet, console ? std::cerr : quiet);
    } catch (const std::runtime_error& e) {
      failed = e.what();
    }
  }
  if (!failed.empty()) raise_os_error(EIO, failed, out);
  failures failed_scenes;
  // A scene that failed does not raise; it is returned with its error, in the order of the
  // results.
  for (const scene_result& r : results)
    if (!r.error.empty()) failed_scenes.emplace_back(r.name, r.error);
  return failed_scenes;
}

}  // namespace

// report does the whole run in one call. The three underscored functions are the same run in
// pieces: plan gives one encoded job per scene, scene turns a job into an encoded result, and
// finish takes both lists back.
void init_report(py::module_& m) {
  m.def(
      "report",
      [](const std::string& manifest_file, const py::object& min_thres, const py::object& max_thres,
         const py::object& cand_thres, const std::string& out, const py::object& client) {
        // With a client the work is handed to the Python package, and only its list of failed
        // scenes comes back through here.
        if (!client.is_none())
          return py::module_::import("ombrelo.dataset")
              .attr("report_on")(client, manifest_file, min_thres, max_thres, cand_thres, out)
              .cast<failures>();
        const std::vector<scene_job> jobs =
            plan(manifest_file, min_thres, max_thres, cand_thres, out, false);
        std::vector<scene_result> results;
        {
          py::gil_scoped_release release;
          run_scenes(jobs, results, nullptr);
        }
        // Called after the block that released the lock has ended, because finish releases it
        // again itself and must hold it on entry.
        return finish(jobs, results, out, false);
      },
      py::arg("manifest"), py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"),
      py::arg("out"), py::arg("client") = py::none(),
      R"(Writes the report of ombrelo-report MANIFEST min_thres max_thres cand_thres -o out, with the same bytes.

Thresholds are numbers (narrowed to float32) or texts read as the command line reads them.
client: None runs the scenes on every core of this machine, within the memory left; a
dask.distributed Client runs each scene as a task on its cluster (the manifest's files and out
must be reachable at the same paths from every worker). Scenes whose results an earlier
run kept are not run again. Returns the failed scenes as (name, error) pairs, in the
manifest's order; raises ValueError for a manifest that is refused (with its line), OSError
for a folder or file that cannot be made or read.)");

  m.def(
      "_report_plan",
      [](const std::string& manifest_file, const py::object& min_thres, const py::object& max_thres,
         const py::object& cand_thres, const std::string& out) {
        // Jobs travel as bytes, since pybind11 would decode a returned std::string as UTF-8 text
        // and an encoded job need not be that.
        std::vector<py::tuple> jobs;
        for (const scene_job& job :
             plan(manifest_file, min_thres, max_thres, cand_thres, out, true))
          jobs.push_back(py::make_tuple(job.name, py::bytes(encode_job(job))));
        return jobs;
      },
      py::arg("manifest"), py::arg("min_thres"), py::arg("max_thres"), py::arg("cand_thres"),
      py::arg("out"),
      "The report's jobs, as (name, job) pairs, by absolute paths for the workers; the folder "
      "is made.");

  m.def(
      "_report_scene",
      [](const py::bytes& job_text) {
        // Decoded while the lock is still held, as job_text is a Python object. The block below
        // works on C++ values alone, and the bytes object is made after it.
        const scene_job job = decode_job(job_text);
        std::string text;
        {
          py::gil_scoped_release release;
          scene_result result;
          run_one_scene(job, result);
          text = encode_result(result);
        }
        return py::bytes(text);
      },
      py::arg("job"), "Runs one job (or takes its kept result) and returns its result.");

  m.def(
      "_report_finish",
      [](const std::vector<py::bytes>& job_texts, const std::vector<py::bytes>& result_texts,
         const std::string& out, bool console) {
        // Jobs and results are paired by position, so the counts must agree; an empty report is
        // refused too.
        if (job_texts.empty() || job_texts.size() != result_texts.size())
          throw py::value_error("one result per job is needed");
        std::vector<scene_job> jobs;
        std::vector<scene_result> results(result_texts.size());
        for (std::size_t i = 0; i < job_texts.size(); ++i) {
          jobs.push_back(decode_job(job_texts[i]));
          // The name is compared only once decoding has succeeded. It catches lists in different
          // orders: jobs a, b with results b, a raise at result 0, before any table is written.
          if (!decode_result(result_texts[i], results[i]) || results[i].name != jobs[i].name)
            throw py::value_error("result " + std::to_string(i) + " is not its job's");
        }
        return finish(jobs, results, out, console);
      },
      py::arg("jobs"), py::arg("results"), py::arg("out"), py::arg("console") = false,
      "Writes the report's tables and index from every job's result.");
}
