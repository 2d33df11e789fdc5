/*
 * Turns scores and matched flags back into a verdict: hypotheses holding just a score, and
 * annotation entries of 0 or no_annotation, go to fill_metrics, which completes v.
 */
#include "report/scoring.h"

void fill_verdict(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                  std::size_t annotations, verdict& v) {
  v = verdict{};
  v.annotations = annotations;
  std::vector<hypothesis> survivors(scores.size());
  v.annotation.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    survivors[i].score = scores[i];
    v.annotation.push_back(matched[i] ? 0 : no_annotation);
  }
  fill_metrics(survivors, v);
}
