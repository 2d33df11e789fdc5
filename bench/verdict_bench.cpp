// The verdict beside the suppression it follows, in one run: the matching and the metrics of
// every cand_thres on 1M hypotheses and 100k annotations, against the time survivors() takes
// on the same hypotheses, and against the verdict of one cand_thres alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "verdict.h"
#include "visualisation.h"
#include "workload.h"

namespace {

using workload::clock_type;
using workload::seconds_since;

std::array<int, 3> human_tenths() {
  const std::array<int, 3> e = human_extents(workload::human(2000).vertices);
  return {e[0] / 10, e[1] / 10, e[2] / 10};
}

// n annotations: most a little off a placement of the list (as a detector misses the truth by
// a few centimetres and a few degrees), the rest anywhere in the room.
std::vector<hypothesis> annotations_near(const std::vector<hypothesis>& list, std::size_t n) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> off(-60, 60), turn(-0.3f, 0.3f), room(0, 12000);
  std::vector<hypothesis> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (j % 5 == 4 || list.empty()) {
      out[j].x = room(random);
      out[j].y = 855;
      out[j].z = room(random) * 0.75f;
      continue;
    }
    const hypothesis& h = list[(j * 7919) % list.size()];
    out[j].x = h.x + off(random);
    out[j].y = h.y + off(random) / 4;
    out[j].z = h.z + off(random);
    out[j].angle = h.angle + turn(random);
  }
  return out;
}

struct figures {
  std::string workload;
  std::size_t survivors = 0, matched = 0;
  double suppression_s = 0, verdict_s = 0, one_thres_s = 0;
};
std::vector<figures> table;

// range(0): 0 = the detector's 1M hypotheses (most suppressed), 1 = 1M hypotheses none of
// which suppresses another, so that all 1M are matched.
void BM_Verdict(benchmark::State& state) {
  const bool separated = state.range(0) == 1;
  const std::vector<hypothesis> list =
      separated ? workload::separated(1000000) : workload::detections(1000000);
  const std::array<int, 3> tenths = human_tenths();
  figures f;
  f.workload = separated ? "1M separated" : "1M detections";
  std::vector<hypothesis> top;
  auto start = clock_type::now();
  survivors(list, tenths, top);
  f.suppression_s = seconds_since(start);
  f.survivors = top.size();
  const std::vector<hypothesis> annotations = annotations_near(top, 100000);
  const match_tolerance tolerance = default_match_tolerance(tenths);

  verdict v;
  double total = 0;
  for (auto _ : state) {
    start = clock_type::now();
    evaluate(top, annotations, tolerance, v);
    const double t = seconds_since(start);
    total += t;
    state.SetIterationTime(t);
  }
  f.verdict_s = total / static_cast<double>(state.iterations());
  f.matched = v.rows.empty() ? 0 : v.rows.back().matched;

  // One cand_thres alone: the candidates at the median survivor's score.
  const float middle = top.empty() ? 0 : top[top.size() / 2].score;
  const std::vector<hypothesis> prefix(
      top.begin(), top.begin() + static_cast<std::ptrdiff_t>(candidates_at(top, middle)));
  start = clock_type::now();
  evaluate(prefix, annotations, tolerance, v);
  f.one_thres_s = seconds_since(start);
  state.counters["survivors"] = static_cast<double>(f.survivors);
  state.counters["suppression_ms"] = f.suppression_s * 1e3;
  table.push_back(f);
}

}  // namespace

BENCHMARK(BM_Verdict)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nThe verdict beside the suppression, 100k annotations, same run, %u hardware "
      "threads:\n",
      std::thread::hardware_concurrency());
  std::printf("%-14s %10s %9s %16s %22s %8s %18s\n", "hypotheses", "survivors", "matched",
              "suppression (s)", "matching+metrics (s)", "share", "one cand_thres (s)");
  for (const figures& f : table)
    std::printf("%-14s %10zu %9zu %16.4f %22.4f %7.1f%% %18.4f\n", f.workload.c_str(), f.survivors,
                f.matched, f.suppression_s, f.verdict_s,
                100 * f.verdict_s / (f.suppression_s + f.verdict_s), f.one_thres_s);
  return 0;
}
