/*
 * Plans, runs and writes up a batch of scenes. plan_report turns a manifest into jobs; run_scenes
 * fills one result per job, reusing kept results and sharing the rest among child processes;
 * finish_report pools the results into curves, tables and an index page. A result sits at its
 * job's position, so the order in which scenes finish does not change the order of the output.
 * progress_line keeps its own counts and expects one advance per finished scene.
 */
#include "report/report.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "bytes/printable.h"
#include "hypotheses.h"
#include "io/output_file.h"
#include "memory_budget.h"
#include "outputs/metrics_csv.h"
#include "outputs/view_files.h"
#include "parallel.h"
#include "report/index_page.h"
#include "report/manifest.h"
#include "report/report_tables.h"
#include "report/scene_process.h"
#include "report/scene_store.h"

namespace {

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds to whole seconds before splitting, so 59.6 shows as 1:00 and not 0:60; 3725.4 gives
// 1:02:05.
std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void write_output(const std::string& path, const std::function<void(std::ostream&)>& body,
                  std::ostream& console) {
  write_file(path, body);
  console << "Wrote " << printable_path(path) << std::endl;
}

}  // namespace

void plan_report(const std::string& manifest_file, const std::array<float, 3>& thresholds,
                 const std::string& out, std::vector<scene_job>& jobs, bool absolute) {
  manifest m;
  read_manifest(manifest_file, m);
  // Made after the manifest has passed, so a refused one leaves no new folder behind.
  make_folder(out);
  jobs.clear();
  for (const manifest_entry& e : m.entries) {
    scene_job job;
    job.name = e.name;
    job.written = {e.scene, e.human, e.response, e.annotations, e.response_b};
    // An empty path means the scene has no such file and must stay empty: finish_report looks at
    // opened.response_b to decide whether model B's outputs are written.
    const auto opened = [&](const std::string& p) {
      if (p.empty()) return p;
      const std::string path = manifest_path(m, p);
      return absolute ? std::filesystem::absolute(path).string() : path;
    };
    job.opened = {opened(e.scene), opened(e.human), opened(e.response), opened(e.annotations),
                  opened(e.response_b)};
    job.thresholds = thresholds;
    job.out = absolute ? std::filesystem::absolute(out).string() : out;
    jobs.push_back(std::move(job));
  }
}

void run_scenes(const std::vector<scene_job>& jobs, std::vector<scene_result>& results,
                const scene_done& done) {
  results.assign(jobs.size(), scene_result{});
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (load_cached(jobs[i], results[i])) {
      if (done) done(i, true);
    } else {
      todo.push_back(i);
    }
  }
  std::vector<double> need(todo.size());
  for (std::size_t k = 0; k < todo.size(); ++k) need[k] = scene_memory_estimate(jobs[todo[k]]);
  const std::size_t available = available_memory();
  // A fifth of the available memory stays outside the budget; 1e300 in effect lifts the limit.
  const double budget = available == SIZE_MAX ? 1e300 : 0.8 * static_cast<double>(available);
  const std::size_t cores = usable_cores();
  // Scenes start in the manifest's order, each once a core is free and its memory fits
  // beside those running; the cores go round the scenes left, one each while there are more
  // scenes than cores. A worker is charged the largest scene it has run, which its heap may
  // keep; one that cannot take the next scene within the memory left is ended.
  std::vector<scene_worker> workers;
  std::size_t next = 0;
  double taken = 0;
  // Divides the cores by the scenes left, rounding up: with 8 cores, the last three scenes get 3,
  // 4 and 8 threads.
  const auto threads_for = [&](std::size_t k) {
    const std::size_t left = todo.size() - k;
    return left >= cores ? std::size_t{1} : (cores + left - 1) / left;
  };
  const auto busy = [&] {
    return std::any_of(workers.begin(), workers.end(),
                       [](const scene_worker& w) { return w.busy; });
  };
  // taken is the sum of holds over workers, so the charge is given back before the entry goes.
  // Erasing shifts later indices, which is why the loops that call this run downwards.
  const auto drop = [&](std::size_t w) {
    taken -= workers[w].holds;
    stop_scene_worker(workers[w]);
    workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(w));
  };
  while (next < todo.size() || busy()) {
    for (std::size_t w = workers.size(); w-- > 0;) {
      if (workers[w].busy) continue;
      scene_worker& worker = workers[w];
      const double holds = next < todo.size() ? std::max(worker.holds, need[next]) : 0;
      // The worker's old charge is replaced, not added to. With a budget of 10, taken at 9 and a
      // worker holding 4, a scene needing 5 makes 10 and is sent; one needing 6 makes 11, and the
      // worker is ended. With nothing running the budget is ignored, so an oversized scene still
      // gets its turn.
      if (next == todo.size() || (busy() && taken - worker.holds + holds > budget)) {
        drop(w);
        continue;
      }
      // On failure next stays put, so the same scene goes to another worker.
      if (!send_scene_job(worker, next, jobs[todo[next]], threads_for(next))) {
        drop(w);
        continue;
      }
      taken += holds - worker.holds;
      worker.holds = holds;
      ++next;
    }
    while (next < todo.size() && workers.size() < cores &&
           (!busy() || taken + need[next] <= budget)) {
      scene_worker worker;
      if (!start_scene_worker(worker, workers) ||
          !send_scene_job(worker, next, jobs[todo[next]], threads_for(next))) {
        stop_scene_worker(worker);
        // While others run, the scene waits at next for a later turn. With none running there is
        // nothing to wait for, so it runs in this process and holds up the loop until it ends.
        if (busy()) break;
        run_and_keep(jobs[todo[next]], results[todo[next]]);
        if (done) done(todo[next], false);
        ++next;
        continue;
      }
      worker.holds = need[next];
      taken += worker.holds;
      workers.push_back(worker);
      ++next;
    }
    // With no busy worker, poll would get an empty list and no timeout, and could sleep forever.
    if (!busy()) continue;
    std::vector<pollfd> fds;
    std::vector<std::size_t> polled;
    for (std::size_t w = 0; w < workers.size(); ++w)
      if (workers[w].busy) {
        fds.push_back({workers[w].fd, POLLIN, 0});
        polled.push_back(w);
      }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t p = polled.size(); p-- > 0;) {
      // Tests for any event, since poll also reports hang-ups and errors that were not asked for.
      if (fds[p].revents == 0) continue;
      const std::size_t w = polled[p], i = todo[workers[w].job];
      if (!collect_scene_worker(workers[w], jobs[i], results[i])) continue;
      if (workers[w].pid < 0) drop(w);
      if (done) done(i, false);
    }
  }
  // Workers that fell idle with the last scenes are still listed, because the loop ends without
  // visiting them again.
  for (scene_worker& w : workers) stop_scene_worker(w);
}

std::size_t finish_report(const std::vector<scene_job>& jobs,
                          const std::vector<scene_result>& results, const std::string& out,
                          std::ostream& console, std::ostream& errors) {
  // Needs at least one job, which parse_manifest ensures by refusing a manifest without scenes.
  // plan_report gives all jobs the same thresholds, so the first job's will do.
  const std::array<float, 3>& thresholds = jobs.front().thresholds;
  const bool b = std::any_of(jobs.begin(), jobs.end(),
                             [](const scene_job& j) { return !j.opened.response_b.empty(); });
  pooled_curve a, curve_b;
  pool_curve(results, false, a);
  pool_curve(results, true, curve_b);
  const auto path = [&out](const char* name) {
    return (std::filesystem::path(out) / name).string();
  };
  write_metrics_table(a.v, path("metrics.csv"), console);
  if (b) write_metrics_table(curve_b.v, path("metrics_b.csv"), console);
  const std::vector<std::vector<std::string>> rows = table_rows(results, thresholds[2], b);
  write_output(
      path("scenes.csv"), [&](std::ostream& s) { write_scenes_csv(results, rows, b, s); }, console);
  write_output(
      path("index.html"),
      [&](std::ostream& s) { write_index(results, rows, thresholds, a, curve_b, b, s); }, console);
  // Failures are told after the files are written, so a failed scene does not stop the report.
  std::size_t failed = 0;
  for (const scene_result& r : results) {
    if (r.error.empty()) continue;
    ++failed;
    errors << "ombrelo-report: scene '" << r.name << "' failed: " << r.error << std::endl;
  }
  return failed;
}

progress_line::progress_line(std::size_t total, bool terminal)
    : total_(total), terminal_(terminal), start_(seconds_now()) {}

void progress_line::advance(bool kept) {
  ++done_;
  (kept ? kept_ : ran_) += 1;
  draw();
}

void progress_line::draw() {
  if (!terminal_) return;
  const double elapsed = seconds_now() - start_;
  std::string line = "\r" + std::to_string(done_) + " of " + std::to_string(total_) +
                     " scenes done, " + clock_text(elapsed) + " elapsed";
  // The pace counts only scenes that ran: after 30 s with 10 run and 5 kept out of 25, 30 / 10 *
  // 10 leaves 0:30. Until one has run, the division would be by zero.
  if (ran_ > 0 && done_ < total_)
    line += ", about " +
            clock_text(elapsed / static_cast<double>(ran_) * static_cast<double>(total_ - done_)) +
            " left";
  // The escape sequence clears to the end of the line, or a shorter text would leave the old one's
  // tail.
  std::cout << line << "\x1b[K" << std::flush;
}

void progress_line::finish() {
  if (terminal_ && done_ > 0) std::cout << std::endl;
}
