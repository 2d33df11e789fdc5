// The fast heat map, selection, view 3 build and response reader against their straightforward
// forms (tests/support/reference.h), side by side in one run, on the scan-scale workload.
//
// Where the straightforward form would take minutes it runs on part of the input and its time
// is scaled; every such row says how. Each benchmark also checks that the two forms agree on
// what both computed.

#include <CImg.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hypotheses.h"
#include "reference.h"
#include "views.h"
#include "visualisation.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

using workload::clock_type;
using workload::seconds_since;

// Holds one room at a time. The returned reference stays valid until a call with another n, so a
// caller must not keep it across such a call.
const workload::mesh& room(std::size_t n) {
  static std::map<std::size_t, workload::mesh> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    // Cleared before the new room is built, so that the two are not in memory together. This also
    // invalidates it, which the next line sets again.
    if (cache.size() >= 1) cache.clear();  // a 4M room alone holds about a gigabyte
    it = cache.emplace(n, workload::room(n)).first;
  }
  return it->second;
}

// Unlike room(), this keeps each list it has built. Map nodes do not move on insertion, so
// references handed out earlier stay valid when another size is added.
const std::vector<hypothesis>& detections(std::size_t n) {
  static std::map<std::size_t, std::vector<hypothesis>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, workload::detections(n)).first;
  return it->second;
}

const workload::mesh& human() {
  static const workload::mesh h = workload::human(2000);
  return h;
}

// Integer division drops the remainder: an extent of 57 gives 5.
std::array<int, 3> human_tenths() {
  const std::array<int, 3> e = human_extents(human().vertices);
  return {e[0] / 10, e[1] / 10, e[2] / 10};
}

// The arrays that the painting and selection calls change. reset() fills them from a scene, so the
// cached scene itself stays untouched; callers run it outside the timed stretch.
struct display {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  void reset(const workload::mesh& m) {
    reset_display_object(m.vertices, m.primitives, m.colors, vertices, primitives, colors);
  }
};

// Joins the colours in list order into one array, so that two lists can be compared with a single
// == or !=. The reserve assumes three bytes per colour but is only a hint; other lengths are still
// copied whole.
std::vector<unsigned char> flat_colors(const CImgList<unsigned char>& colors) {
  std::vector<unsigned char> out;
  out.reserve(colors.size() * 3);
  for (const CImg<unsigned char>& c : colors) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Ends the whole process with status 1, so after a mismatch no closing table appears with figures
// from forms that disagree.
void fail(const std::string& what) {
  std::cerr << "MISMATCH: " << what << std::endl;
  std::exit(1);
}

// The rows of the closing table.
struct row {
  // Stage and size together identify a row. A fast_s of 0 marks a row without times, for which
  // main prints only the text in how.
  std::string stage, size;
  double fast_s, slow_s;
  std::string how;
};
// Google Benchmark calls each benchmark more than once; the last call's figures stand.
std::vector<row>& rows() {
  static std::vector<row> r;
  return r;
}
// Replaces a row with the same stage and size in place, so the table keeps the order in which rows
// first appeared and a repeated call adds no duplicate.
void keep_row(const row& r) {
  for (row& old : rows())
    if (old.stage == r.stage && old.size == r.size) {
      old = r;
      return;
    }
  rows().push_back(r);
}

// Sends one result both to the benchmark's own output and to the closing table. The ratio is slow
// over fast: 20 s against 0.5 s gives 40, and a value below 1 means the first form was the slower
// one.
void report(benchmark::State& state, const std::string& stage, const std::string& size,
            double fast_s, double slow_s, const std::string& how) {
  state.counters["fast_ms"] = fast_s * 1e3;
  state.counters["straightforward_ms"] = slow_s * 1e3;
  state.counters["ratio"] = slow_s / fast_s;
  state.SetLabel(how);
  keep_row({stage, size, fast_s, slow_s, how});
}

// Shortens exact multiples only: 4000000 gives 4M and 10000 gives 10k, while 1250 stays 1250 and
// 1500000 gives 1500k. No digits are lost, so different counts keep different row names.
std::string count_text(std::size_t n) {
  if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// ---------------------------------------------------------------------------------------------

// The straightforward heat map costs one pass over the vertices per qualifying hypothesis plus
// one pass over the primitives: beyond 1e9 vertex-hypothesis pairs it runs on an even sample
// of the list and the per-hypothesis part is scaled to the whole list.
void BM_HeatMap(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::size_t h = static_cast<std::size_t>(state.range(1));
  const workload::mesh& scene = room(n);
  const std::vector<hypothesis>& list = detections(h);
  const int width = scene.vertices.width();
  display d;
  d.reset(scene);

  double fast_total = 0;
  for (auto _ : state) {
    // Only the call itself is between the clock readings. SetIterationTime passes that time on,
    // which the UseManualTime registration requires.
    const auto start = clock_type::now();
    paint_heat_map(list, 0, 1, width, d.vertices, d.primitives, d.colors);
    const double t = seconds_since(start);
    fast_total += t;
    state.SetIterationTime(t);
  }
  const double fast_s = fast_total / static_cast<double>(state.iterations());

  // The library may call this function several times for the same arguments while it settles on an
  // iteration count. The slow form and the colour check run on the first of these calls, and later
  // calls reuse the stored time and its label.
  static std::map<std::pair<std::size_t, std::size_t>, std::pair<double, std::string>> slow_cache;
  const auto key = std::make_pair(n, h);
  if (slow_cache.count(key)) {
    report(state, "heat map", count_text(n) + " vertices x " + count_text(h) + " hypotheses",
           fast_s, slow_cache[key].first, slow_cache[key].second);
    return;
  }
  const double pairs = static_cast<double>(list.size()) * static_cast<double>(width);
  std::vector<hypothesis> sample;
  std::string how;
  // Up to 2e9 pairs the whole list is used: 100k vertices by 10k hypotheses is 1e9 and is measured
  // directly. With 1M vertices the same list makes 1e10 pairs and is sampled.
  if (pairs <= 2e9) {
    sample = list;
    how = "measured";
  } else {
    // Sized for about 1e9 pairs: 1M vertices give 1000 hypotheses and 4M give 250. The maximum
    // keeps at least one, since the scaling below divides by the sample's size.
    const std::size_t s = std::max<std::size_t>(1, static_cast<std::size_t>(1e9 / width));
    // Spreads the picks evenly: 1000 out of 10000 takes entries 0, 10, 20 and so on to 9990. As k
    // stays below s, the index stays inside the list.
    for (std::size_t k = 0; k < s; ++k) sample.push_back(list[k * list.size() / s]);
    how = "scaled from " + std::to_string(s) + " of " + count_text(list.size()) + " hypotheses";
  }
  // The fast form on the same sample, to check the colours.
  paint_heat_map(sample, 0, 1, width, d.vertices, d.primitives, d.colors);
  // A copy is needed because the reference form below paints into the same d.colors.
  const std::vector<unsigned char> expected = flat_colors(d.colors);
  const std::vector<hypothesis> none;
  auto start = clock_type::now();
  // With an empty list only the part that does not depend on the hypotheses is left. Its time must
  // be known separately, as it must not be scaled with the list.
  reference::paint_heat_map(none, 0, 1, width, d.vertices, d.primitives, d.colors);
  const double primitive_pass = seconds_since(start);
  start = clock_type::now();
  reference::paint_heat_map(sample, 0, 1, width, d.vertices, d.primitives, d.colors);
  const double sample_s = seconds_since(start);
  if (flat_colors(d.colors) != expected) fail("heat map colours");
  // Only the per-hypothesis part grows. With 0.1 s for the empty list, 2.1 s for the sample and
  // 1000 of 10000 hypotheses, the result is 0.1 + 2.0 * 10 = 20.1 s. With the full list the factor
  // is 1 and the result is sample_s.
  const double slow_s = primitive_pass + (sample_s - primitive_pass) *
                                             static_cast<double>(list.size()) /
                                             static_cast<double>(sample.size());
  slow_cache[key] = {slow_s, how};
  report(state, "heat map", count_text(n) + " vertices x " + count_text(h) + " hypotheses", fast_s,
         slow_s, how);
}

// ---------------------------------------------------------------------------------------------

// Selection alone: a human without primitives, so that nothing is appended. The straightforward
// form erases one entry at a time, each erase moving the rest of the list, and is quadratic in
// the list's length: beyond 100k it is scaled from 100k by the square of the ratio.
void BM_Selection(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  // The second argument is a switch, not the threshold itself, since benchmark arguments are
  // integers: 0 selects 0.5 and 1 selects -10.
  const float cand = state.range(1) == 0 ? 0.5f : -10.0f;
  const std::vector<hypothesis>& list = detections(h);
  CImg<float> body = human().vertices, working = body;
  CImgList<unsigned int> no_primitives;
  const std::array<int, 3> tenths = human_tenths();
  display d;
  std::vector<hypothesis> fast_result;
  double fast_total = 0;
  for (auto _ : state) {
    // The selection shortens the list it is given, so each iteration needs the full list again.
    // The copy is made before the clock starts.
    std::vector<hypothesis> copy = list;
    const auto start = clock_type::now();
    select_candidates(copy, body, no_primitives, working, 0, 1, cand, tenths, d.vertices,
                      d.primitives, d.colors);
    const double t = seconds_since(start);
    fast_total += t;
    state.SetIterationTime(t);
    // Keeps the last iteration's result for the comparison below, after the clock has been read.
    fast_result.swap(copy);
  }
  const double fast_s = fast_total / static_cast<double>(state.iterations());

  static std::map<std::pair<std::size_t, int>, double> measured;
  const std::size_t measured_size = std::min<std::size_t>(h, 100000);
  // The key uses the capped size, so 100k and 1M hypotheses with the same threshold share one
  // entry.
  const auto key = std::make_pair(measured_size, static_cast<int>(state.range(1)));
  std::vector<hypothesis> slow = detections(measured_size);
  // At 1M the stored 100k time is reused if there is one. Up to 100k the slow form runs on every
  // call, because its result is also compared with the fast one.
  if (!measured.count(key) || measured_size == h) {
    const auto start = clock_type::now();
    select_candidates_one_by_one(slow, body, no_primitives, working, 0, 1, cand, tenths, d.vertices,
                                 d.primitives, d.colors);
    measured[key] = seconds_since(start);
    if (measured_size == h) {
      // The sizes are compared first, so that memcmp does not read past the shorter list. The test
      // is possible only when both forms had the same input, hence the condition around it.
      if (slow.size() != fast_result.size() ||
          std::memcmp(slow.data(), fast_result.data(), slow.size() * sizeof(hypothesis)) != 0)
        fail("selection list");
    }
  }
  // For 1M hypotheses the ratio is 10, so the 100k time is multiplied by 100. Up to 100k it is 1
  // and the measured time stands.
  const double ratio = static_cast<double>(h) / static_cast<double>(measured_size);
  const double slow_s = measured[key] * ratio * ratio;
  std::ostringstream how;
  how << "cand_thres " << cand << ", "
      << (measured_size == h ? std::string("measured")
                             : "scaled from " + count_text(measured_size) + " by (n/100k)^2");
  report(state, "selection",
         count_text(h) + " hypotheses, cand_thres " + (cand < 0 ? "-10" : "0.5"), fast_s, slow_s,
         how.str());
}

// ---------------------------------------------------------------------------------------------

// View 3 with k candidates none of which suppresses another, a 2k-vertex human on a 1M scene.
// The straightforward form copies the whole object at every append, a + b·k + c·k² in all; it
// runs at 0, 250 and 500 candidates and the a + b·k + c·k² through them is evaluated at k.
void BM_View3(benchmark::State& state) {
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  const workload::mesh& scene = room(1000000);
  const workload::mesh& body = human();
  const std::array<int, 3> tenths = human_tenths();
  // Copies, so that the calls below work on arrays of their own and not on the human shared
  // through human().
  CImg<float> vertices = body.vertices, working = body.vertices;
  CImgList<unsigned int> primitives = body.primitives;
  const std::vector<hypothesis> list = workload::separated(k);

  double fast_total = 0;
  for (auto _ : state) {
    // Built anew for each iteration, because the selection appends the figures to it; a reused
    // object would carry the previous iteration's figures. Building it is not timed.
    display d;
    d.reset(scene);
    std::vector<hypothesis> copy = list;
    const auto start = clock_type::now();
    select_candidates(copy, vertices, primitives, working, 0, 1, -10, tenths, d.vertices,
                      d.primitives, d.colors);
    const double t = seconds_since(start);
    fast_total += t;
    state.SetIterationTime(t);
    // Each of the k candidates must have added one whole human. A single suppressed candidate
    // would lower the count and make the timing one of a smaller job.
    if (d.primitives.size() != scene.primitives.size() + k * body.primitives.size())
      fail("view 3 primitive count");
  }
  const double fast_s = fast_total / static_cast<double>(state.iterations());

  // A negative first coefficient means that nothing has been fitted yet. The fit sets it to a
  // measured time, which is not negative, so the slow runs are made once and serve all values of
  // k.
  static double fitted[3] = {-1, 0, 0};
  if (fitted[0] < 0) {
    double t[3];
    const std::size_t ks[3] = {0, 250, 500};
    for (int i = 0; i < 3; ++i) {
      display slow, quick;
      slow.reset(scene);
      quick.reset(scene);
      // Both forms get the same list, each its own copy, and each its own display object, so
      // neither sees what the other has changed.
      std::vector<hypothesis> a = workload::separated(ks[i]), b = a;
      const auto start = clock_type::now();
      select_candidates_one_by_one(a, vertices, primitives, working, 0, 1, -10, tenths,
                                   slow.vertices, slow.primitives, slow.colors);
      t[i] = seconds_since(start);
      select_candidates(b, vertices, primitives, working, 0, 1, -10, tenths, quick.vertices,
                        quick.primitives, quick.colors);
      if (i == 1 && (slow.vertices != quick.vertices ||
                     flat_colors(slow.colors) != flat_colors(quick.colors)))
        fail("view 3 object");
    }
    // t = a + b k + c k^2 through the three points.
    const double k1 = 250, k2 = 500;
    // d1 equals b + 250c and d2 equals b + 500c, so their difference over 250 is c. Times of 1, 4
    // and 12 s give d1 = 0.012, d2 = 0.022, c = 0.00004, b = 0.002 and a = 1.
    const double d1 = (t[1] - t[0]) / k1, d2 = (t[2] - t[0]) / k2;
    fitted[2] = (d2 - d1) / (k2 - k1);
    fitted[1] = d1 - fitted[2] * k1;
    fitted[0] = t[0];
  }
  const double kd = static_cast<double>(k);
  // The registered values of k, 1250 to 5000, lie beyond the last measured point. With the
  // coefficients worked out above, k = 5000 gives 1 + 10 + 1000 = 1011 s.
  const double slow_s = fitted[0] + fitted[1] * kd + fitted[2] * kd * kd;
  report(state, "view 3", count_text(k) + " candidates x 2k human, 1M scene", fast_s, slow_s,
         "fitted a + b k + c k^2 from 0, 250 and 500 candidates");
}

// Peak memory of the view 3 build against the object it leaves, in a child process so that
// nothing else the benchmarks allocated counts.
using workload::status_kib;

void BM_View3Memory(benchmark::State& state) {
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  double peak_mb = 0, final_mb = 0;
  for (auto _ : state) {
    // The child measures itself and sends its figures back through this pipe, since memory changes
    // after the fork are not visible to the parent.
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) fail("pipe");
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fd[0]);
      const workload::mesh scene = workload::room(1000000);
      const workload::mesh body = workload::human(2000);
      const std::array<int, 3> e = human_extents(body.vertices);
      CImg<float> vertices = body.vertices, working = body.vertices;
      CImgList<unsigned int> primitives = body.primitives;
      std::vector<hypothesis> list = workload::separated(k);
      // Read once the scene, the human and the list exist, so that these inputs are subtracted
      // from the figures below and only the display object and the working memory of its build
      // remain.
      const long before = status_kib("VmRSS");
      display d;
      d.reset(scene);
      const long with_scene = status_kib("VmRSS");
      // Peak from here on.
      std::ofstream("/proc/self/clear_refs") << "5";
      select_candidates(list, vertices, primitives, working, 0, 1, -10,
                        {e[0] / 10, e[1] / 10, e[2] / 10}, d.vertices, d.primitives, d.colors);
      // Writing 5 to clear_refs set the high-water mark back to the resident size of that moment,
      // so VmHWM now covers the selection but not the setup before it.
      const long peak = status_kib("VmHWM"), after = status_kib("VmRSS");
      const double result[3] = {static_cast<double>(peak - before),
                                static_cast<double>(after - before),
                                static_cast<double>(with_scene - before)};
      if (write(pipe_fd[1], result, sizeof result) != sizeof result) _exit(2);
      // _exit skips the exit handlers and the flushing of output buffers inherited from the
      // parent, which could otherwise print the same text twice.
      _exit(0);
    }
    // The parent must close its copy of the write end. Otherwise a child that ended without
    // writing would leave the read below waiting forever instead of returning 0 bytes.
    close(pipe_fd[1]);
    double result[3] = {0, 0, 0};
    if (read(pipe_fd[0], result, sizeof result) != sizeof result) fail("memory child");
    close(pipe_fd[0]);
    int status = 0;
    // Collects the finished child so that it does not remain as a zombie.
    waitpid(child, &status, 0);
    peak_mb = result[0] / 1024;
    final_mb = result[1] / 1024;
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["final_MB"] = final_mb;
  state.counters["peak_over_final"] = peak_mb / final_mb;
  state.SetLabel("display object from its scene copy on; resident set");
  std::ostringstream how;
  // Three significant digits, so 2.3456 prints as 2.35 and 1234.5 as 1.23e+03.
  how.precision(3);
  how << "peak " << peak_mb << " MB, final object " << final_mb << " MB, peak/final "
      << peak_mb / final_mb;
  // The two zeros stand for times that do not apply; main recognises the row by them and prints
  // the text alone.
  keep_row({"view 3 memory", count_text(k) + " candidates x 2k human, 1M scene", 0, 0, how.str()});
}

// ---------------------------------------------------------------------------------------------

struct silenced_stdout {
  // A null buffer makes writes to std::cout fail without output. The destructor puts the old
  // buffer back, which also clears the error state, so printing works again after the scope ends.
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  ~silenced_stdout() { std::cout.rdbuf(saved); }
};

const std::string& response_file(std::size_t h) {
  static std::map<std::size_t, std::string> paths;
  auto it = paths.find(h);
  if (it == paths.end()) {
    const std::string path =
        "/tmp/ombrelo_bench_" + std::to_string(getpid()) + "_" + std::to_string(h) + ".txt";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Later calls with the same h reuse it.
    std::ofstream(path, std::ios::binary) << workload::response_text(detections(h));
    it = paths.emplace(h, path).first;
  }
  return it->second;
}

void BM_Read(benchmark::State& state) {
  const std::size_t h = static_cast<std::size_t>(state.range(0));
  const std::string& path = response_file(h);
  std::vector<hypothesis> fast;
  double fast_total = 0;
  for (auto _ : state) {
    std::vector<hypothesis> list;
    // Created before the clock starts, so that switching the output off is not part of the time.
    const silenced_stdout quiet;
    const auto start = clock_type::now();
    read_hypotheses(path.c_str(), list);
    const double t = seconds_since(start);
    fast_total += t;
    state.SetIterationTime(t);
    fast.swap(list);
  }
  const double fast_s = fast_total / static_cast<double>(state.iterations());
  static std::map<std::size_t, double> slow_cache;
  if (slow_cache.count(h)) {
    report(state, "response file", count_text(h) + " records", fast_s, slow_cache[h], "measured");
    return;
  }
  std::vector<hypothesis> slow;
  double slow_s = 0;
  {
    // The inner scope restores std::cout before report() is called.
    const silenced_stdout quiet;
    const auto start = clock_type::now();
    reference::read_hypotheses(path.c_str(), slow);
    slow_s = seconds_since(start);
  }
  if (slow.size() != fast.size() ||
      std::memcmp(slow.data(), fast.data(), slow.size() * sizeof(hypothesis)) != 0)
    fail("response records");
  slow_cache[h] = slow_s;
  report(state, "response file", count_text(h) + " records", fast_s, slow_s, "measured");
}

// The reader with the check the batch front ends make against the reader without it, side by
// side in one run: the check only notes what the reading meets, so the ratio stays near 1.
void BM_ReadChecked(benchmark::State& state) {
  const std::string& path = response_file(static_cast<std::size_t>(state.range(0)));
  double checked_total = 0, plain_total = 0;
  bool checked_first = true;
  for (auto _ : state) {
    const silenced_stdout quiet;
    // Reset per iteration because it is also the iteration's reported time; the plain read adds
    // straight to its total.
    double checked_s = 0;
    // Each first in turn, so that neither always finds the file's pages warm.
    for (const bool checked : {checked_first, !checked_first}) {
      std::vector<hypothesis> list;
      response_flaw flaw;
      const auto start = clock_type::now();
      read_hypotheses(path.c_str(), list, checked ? &flaw : nullptr);
      const double t = seconds_since(start);
      (checked ? checked_s : plain_total) += t;
      if (checked && flaw.what != response_flaw::kind::none) fail("a flaw in the bench's file");
    }
    checked_first = !checked_first;
    checked_total += checked_s;
    state.SetIterationTime(checked_s);
  }
  const auto n = static_cast<double>(state.iterations());
  // The checked read takes the place of the fast form and the plain read that of the slow one.
  // With 1.00 s checked and 0.98 s plain the ratio is 0.98, so the check costs about two percent.
  report(state, "response file, checked",
         count_text(static_cast<std::size_t>(state.range(0))) + " records", checked_total / n,
         plain_total / n, "measured against the unchecked read");
}

// The sizes repeat those registered for the two read benchmarks, and the names follow
// response_file(). A new size must be added here too, or its file stays behind. Where a filter
// skipped a size, the removal simply fails.
void cleanup_response_files() {
  for (std::size_t h : {10000, 100000, 1000000})
    std::remove(
        ("/tmp/ombrelo_bench_" + std::to_string(getpid()) + "_" + std::to_string(h) + ".txt")
            .c_str());
}

}  // namespace

BENCHMARK(BM_Read)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ReadChecked)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
// Registers the nine pairs of vertex count, state.range(0), and hypothesis count, state.range(1).
BENCHMARK(BM_HeatMap)
    ->ArgsProduct({{100000, 1000000, 4000000}, {10000, 100000, 1000000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Selection)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The iteration count is fixed at 2, since the library would otherwise choose it and may call the
// function again to do so.
BENCHMARK(BM_View3)->Arg(1250)->Arg(2500)->Arg(5000)->Iterations(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_View3Memory)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN because the files must be removed and the table printed
// after the benchmarks have finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup_response_files();

  std::printf("\nStraightforward against fast, same run, %u hardware threads:\n",
              std::thread::hardware_concurrency());
  std::printf("%-14s %-44s %12s %16s %10s  %s\n", "stage", "size", "fast (s)", "straightfwd (s)",
              "ratio", "straightforward time");
  // Holds rows just for the benchmarks that ran, so a run with a filter prints a shorter table.
  for (const row& r : rows()) {
    // Tested before the line below divides by fast_s.
    if (r.fast_s == 0) {
      std::printf("%-14s %-44s %s\n", r.stage.c_str(), r.size.c_str(), r.how.c_str());
      continue;
    }
    std::printf("%-14s %-44s %12.4f %16.3f %10.0f  %s\n", r.stage.c_str(), r.size.c_str(), r.fast_s,
                r.slow_s, r.slow_s / r.fast_s, r.how.c_str());
  }
  return 0;
}
