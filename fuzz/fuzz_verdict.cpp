// The verdict on small generated lists against its straightforward form: the same annotation
// for every survivor and the same rows, average precision and best F1, bit for bit. Positions
// come often from a coarse lattice, so that ties and places exactly at the tolerance are common.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "generated_input.h"
#include "verdict.h"
#include "verdict_oracle.h"

namespace {

float coordinate(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return 2.5f * static_cast<float>(in.ConsumeIntegralInRange<int>(-8, 8));
  return generated::number(in);
}

double tolerance(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return 2.5 * in.ConsumeIntegralInRange<int>(0, 6);
    case 1:
      return 0.7853981633974483;
    case 2:
      return any_heading;
    default:
      return static_cast<double>(generated::number(in));
  }
}

std::vector<hypothesis> placements(FuzzedDataProvider& in, std::size_t max_entries) {
  std::vector<hypothesis> list(in.ConsumeIntegralInRange<std::size_t>(0, max_entries));
  for (hypothesis& h : list) {
    h.x = coordinate(in);
    h.y = coordinate(in);
    h.z = coordinate(in);
    h.angle = in.ConsumeBool() ? 0.5f * static_cast<float>(in.ConsumeIntegralInRange<int>(-30, 30))
                               : generated::number(in);
    h.score = static_cast<float>(in.ConsumeIntegralInRange<int>(0, 6)) / 4;
  }
  return list;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const metrics_row& a, const metrics_row& b) {
  return std::memcmp(&a.cand_thres, &b.cand_thres, sizeof(float)) == 0 &&
         a.candidates == b.candidates && a.matched == b.matched && a.unmatched == b.unmatched &&
         a.missed == b.missed && same(a.precision, b.precision) && same(a.recall, b.recall) &&
         same(a.f1, b.f1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  match_tolerance t;
  t.x = tolerance(in);
  t.y = tolerance(in);
  t.z = tolerance(in);
  t.angle = tolerance(in);
  std::vector<hypothesis> survivors = placements(in, 48);
  // Survivors come with their scores descending, as the suppression leaves them.
  std::stable_sort(survivors.begin(), survivors.end());
  const std::vector<hypothesis> annotations = placements(in, 24);
  verdict fast, slow;
  evaluate(survivors, annotations, t, fast);
  reference::evaluate(survivors, annotations, t, slow);
  if (fast.annotation != slow.annotation || fast.annotations != slow.annotations ||
      fast.best != slow.best || !same(fast.average_precision, slow.average_precision) ||
      fast.rows.size() != slow.rows.size())
    __builtin_trap();
  for (std::size_t k = 0; k < fast.rows.size(); ++k)
    if (!same(fast.rows[k], slow.rows[k])) __builtin_trap();
  return 0;
}
