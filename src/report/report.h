#pragma once
// A report over a dataset: the manifest's scenes run (here on every core, or handed out one by
// one elsewhere), then the pooled curves, the scenes' table and the index written from their
// results in the manifest's order, so that the bytes never depend on who ran which scene when.

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "report/scene_work.h"

//! The manifest read and checked, the report's folder made, and one job per scene.
//! \param thresholds  min_thres, max_thres as given (-1: each scene's highest score),
//!   cand_thres.
//! \param absolute  the jobs open their files and write into the folder by absolute paths,
//!   for processes that run elsewhere (the paths shown stay as the manifest spells them).
//! \throw std::runtime_error with one line: the manifest's problem and its line, or a folder
//!   that cannot be made; nothing is written then.
void plan_report(const std::string& manifest_file, const std::array<float, 3>& thresholds,
                 const std::string& out, std::vector<scene_job>& jobs, bool absolute = false);

//! Called as each scene is done: its index in the jobs, and whether its result was kept from
//! an earlier run.
using scene_done = std::function<void(std::size_t job, bool kept)>;

//! Runs the jobs on this machine, several at once, in child processes that each run scene
//! after scene (scene_process): as many as there are cores, and no more than the memory left
//! holds by scene_memory_estimate (one at a time at least; a process is charged the largest
//! scene it has run, which its heap may keep). A scene whose result an earlier run kept
//! (load_cached) is not run again; each one that ran is kept as it ends (run_and_keep). A
//! scene whose process ends without a result (a crash, the kernel's out-of-memory killer)
//! has failed, with the way it ended as its error.
//! \param results  resized to jobs.size(), in the jobs' order.
void run_scenes(const std::vector<scene_job>& jobs, std::vector<scene_result>& results,
                const scene_done& done);

//! Writes metrics.csv (and metrics_b.csv when a scene has model B), scenes.csv and index.html
//! into out, the report's folder as the caller names it, each whole or not at all, each
//! followed by "Wrote PATH" on console; then one line per failed scene on errors.
//! \return the number of scenes that failed.
//! \throw std::runtime_error when a file cannot be written.
std::size_t finish_report(const std::vector<scene_job>& jobs,
                          const std::vector<scene_result>& results, const std::string& out,
                          std::ostream& console, std::ostream& errors);

//! A progress line for a terminal: "12 of 200 scenes done, 0:31 elapsed, about 0:12 left",
//! redrawn in place; nothing when the stream is not a terminal.
class progress_line {
 public:
  progress_line(std::size_t total, bool terminal);
  //! One more scene done; kept scenes count as done but not in the pace.
  void advance(bool kept);
  //! Ends the line.
  void finish();

 private:
  void draw();
  std::size_t total_, done_ = 0, ran_ = 0, kept_ = 0;
  bool terminal_;
  double start_;
};
