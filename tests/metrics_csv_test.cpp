// The metrics table and the console line: exact text, numbers that read back to the same bits.

#include "outputs/metrics_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "verdict.h"

namespace {

// Sets only the position along x and the score. Annotations are built with it too, with a score of
// 0.
hypothesis at(float x, float score) {
  hypothesis h;
  h.x = x;
  h.score = score;
  return h;
}

// Points in these tests lie 100 apart, or 50 when meant to miss, so a reach of 10 lets a candidate
// match at most one annotation.
match_tolerance reach() {
  match_tolerance t;
  t.x = t.y = t.z = 10;
  return t;
}

// Matched, unmatched, matched against three annotations.
verdict three_rows() {
  verdict v;
  // The candidates at 0 and 200 sit on annotations, the one at 100 has none within reach, and the
  // annotation at -500 is never found.
  evaluate({at(0, 0.9f), at(100, 0.8f), at(200, 0.7f)}, {at(200, 0), at(0, 0), at(-500, 0)},
           reach(), v);
  return v;
}

TEST(WriteMetrics, TheTable) {
  std::ostringstream out;
  write_metrics_csv(three_rows(), out);
  // A row counts the candidates scored at or above its threshold. At 0.8 that is 2 candidates with
  // 1 match, so precision is 1/2, recall 1/3 and F1 2 * (1/6) / (5/6) = 0.4.
  EXPECT_EQ(out.str(),
            "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1\n"
            "0.9,1,1,0,2,1,0.3333333333333333,0.5\n"
            "0.8,2,1,1,2,0.5,0.3333333333333333,0.4\n"
            "0.7,3,2,1,1,0.6666666666666666,0.6666666666666666,0.6666666666666666\n");
}

TEST(WriteMetrics, RatesReadBackExactly) {
  verdict v;
  std::vector<hypothesis> survivors, annotations;
  for (int i = 0; i < 97; ++i) {
    // Every third candidate is moved 50 away, out of reach of the annotations on either side, so
    // matches and misses mix and the rates take many values with long decimals.
    survivors.push_back(
        at(static_cast<float>(i * 100 + (i % 3 ? 0 : 50)), 1.0f - 0.001f * static_cast<float>(i)));
    annotations.push_back(at(static_cast<float>(i * 100), 0));
  }
  // Leaves the last eight candidates, from 8900 up, without an annotation.
  annotations.resize(89);
  evaluate(survivors, annotations, reach(), v);
  std::ostringstream out;
  write_metrics_csv(v, out);
  std::istringstream in(out.str());
  std::string line;
  // Skips the header line.
  std::getline(in, line);
  for (const metrics_row& row : v.rows) {
    ASSERT_TRUE(std::getline(in, line));
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) fields.push_back(f);
    // Splitting this way yields nothing after a trailing comma, so a row with an empty F1 would
    // give seven fields and fail here.
    ASSERT_EQ(fields.size(), 8u) << line;
    // The threshold is a float, so the parsed double is narrowed before the bits are compared. The
    // rates below are compared as parsed.
    EXPECT_EQ(fixtures::bits(static_cast<float>(std::strtod(fields[0].c_str(), nullptr))),
              fixtures::bits(row.cand_thres));
    EXPECT_EQ(std::strtod(fields[5].c_str(), nullptr), row.precision);
    EXPECT_EQ(std::strtod(fields[6].c_str(), nullptr), row.recall);
    EXPECT_EQ(std::strtod(fields[7].c_str(), nullptr), row.f1);
  }
}

TEST(WriteMetrics, RecallAndF1EmptyWithoutAnnotations) {
  verdict v;
  evaluate({at(0, 0.5f), at(100, -0.25f)}, {}, reach(), v);
  std::ostringstream out;
  write_metrics_csv(v, out);
  // With no annotations recall would divide by zero, so its cell and F1's stay empty instead of
  // showing 0. Precision is still defined, as there are candidates.
  EXPECT_EQ(out.str(),
            "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1\n"
            "0.5,1,0,1,0,0,,\n"
            "-0.25,2,0,2,0,0,,\n");
}

TEST(WriteMetrics, TheConsoleLine) {
  // The two matches come at precision 1 and 2/3 and each adds a third of the recall: (1 + 2/3) / 3
  // = 0.5556.
  EXPECT_EQ(verdict_line(three_rows()),
            "Average precision 0.5556 over 3 annotations; best F1 0.6667 at cand_thres 0.7 "
            "(precision 0.6667, recall 0.6667)");
  verdict v;
  evaluate({at(0, 0.5f)}, {}, reach(), v);
  EXPECT_EQ(verdict_line(v), "Average precision undefined (no annotations)");
  // The verdict is reused, so evaluate has to replace the earlier result. With an annotation but
  // no candidates the average is 0, not undefined.
  evaluate({}, {at(0, 0)}, reach(), v);
  EXPECT_EQ(verdict_line(v), "Average precision 0.0000 over 1 annotations; no candidates");
  // A score written as --candidates writes it, not rounded to 4 decimals.
  evaluate({at(0, 0.123456789f)}, {at(0, 0)}, reach(), v);
  // The threshold keeps the eight digits that give the same float again, while the rates stay at
  // four decimals.
  EXPECT_EQ(verdict_line(v),
            "Average precision 1.0000 over 1 annotations; best F1 1.0000 at cand_thres 0.12345679 "
            "(precision 1.0000, recall 1.0000)");
}

TEST(WriteMetrics, SavedWhole) {
  fixtures::TempDir dir;
  const std::string path = (dir.path() / "metrics.csv").string();
  save_metrics(path, three_rows());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::ostringstream expected;
  // The stream writer's text, checked exactly above, is the reference for the saved file.
  write_metrics_csv(three_rows(), expected);
  EXPECT_EQ(text.str(), expected.str());
}

}  // namespace
