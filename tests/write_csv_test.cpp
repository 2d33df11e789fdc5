/*
 * Checks the text form of floats and the candidates table. Floats go through float_text and back
 * through strtof and strtod. Tables of small lists are compared as literal text; for whole runs,
 * run_sequence's candidates are written, parsed back by parse_csv and compared with
 * oracle_candidates, which sorts, selects and cuts the list itself. The thresholds that
 * run_sequence fills in are handed to that oracle, so the run has to come first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "hypotheses.h"
#include "io/float_text.h"
#include "mesh.h"
#include "outputs/candidates_csv.h"
#include "run.h"
#include "verdict.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

using fixtures::bits;

// Copies the bit pattern instead of converting the number: 0x3f800000 gives 1.0f, where a cast
// would give about 1.07e9.
float from_bits(std::uint32_t b) {
  float value;
  std::memcpy(&value, &b, sizeof value);
  return value;
}

// Both ways a reader may take the text: straight to float, or to double and then narrowed.
void expect_round_trip(float value) {
  // Bits are compared because == would accept -0 for 0. NaN must not be passed in, since its text
  // need not give back the same bits.
  const std::string text = float_text(value);
  EXPECT_EQ(bits(std::strtof(text.c_str(), nullptr)), bits(value)) << text;
  EXPECT_EQ(bits(static_cast<float>(std::strtod(text.c_str(), nullptr))), bits(value)) << text;
}

std::vector<hypothesis> parse_csv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x,y,z,angle,score");
  std::vector<hypothesis> list;
  while (std::getline(in, line)) {
    std::array<float, 5> v{};
    const char* at = line.c_str();
    // strtof stops at the first character that is not part of the number: a comma after the first
    // four fields, the line's terminator after the fifth. Stepping one past it starts the next
    // field, so in "1.5,-855" the first call stops at index 3 and the second starts at 4.
    for (std::size_t k = 0; k < 5; ++k) {
      char* end = nullptr;
      v[k] = std::strtof(at, &end);
      EXPECT_EQ(*end, k < 4 ? ',' : '\0') << line;
      at = end + 1;
    }
    // Fields are set by name because hypothesis stores score before angle, while the table has
    // angle first.
    hypothesis h;
    h.x = v[0];
    h.y = v[1];
    h.z = v[2];
    h.angle = v[3];
    h.score = v[4];
    list.push_back(h);
  }
  return list;
}

// The candidates as the selection's oracle finds them: the sorted list, suppressed, down to
// cand_thres.
std::vector<hypothesis> oracle_candidates(const std::string& human_path,
                                          const std::string& response_path, float min_thres,
                                          float max_thres, float cand_thres) {
  CImg<float> human, working;
  CImgList<unsigned int> human_primitives;
  CImgList<unsigned char> human_colors;
  load_human_mesh(human_path.c_str(), human, human_primitives, human_colors, working);
  const std::array<int, 3> e = human_extents(human);
  std::vector<hypothesis> list;
  read_hypotheses(response_path.c_str(), list);
  // The list has to be sorted before the selection and before the cut at the end, which keeps only
  // its front.
  sort_hypotheses(list);
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  // The extents are divided as integers, so 1000 and 1009 both give 100. The mesh outputs are not
  // used here; only what the call leaves in list matters.
  select_candidates_one_by_one(list, human, human_primitives, working, min_thres, max_thres,
                               cand_thres, {e[0] / 10, e[1] / 10, e[2] / 10}, vertices, primitives,
                               colors);
  list.resize(leading_at_or_above(list, cand_thres));
  return list;
}

void expect_same_bits(const std::vector<hypothesis>& a, const std::vector<hypothesis>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(bits(a[i].x), bits(b[i].x));
    EXPECT_EQ(bits(a[i].y), bits(b[i].y));
    EXPECT_EQ(bits(a[i].z), bits(b[i].z));
    EXPECT_EQ(bits(a[i].angle), bits(b[i].angle));
    EXPECT_EQ(bits(a[i].score), bits(b[i].score));
  }
}

}  // namespace

TEST(FloatText, ShortestTextThatReadsBackBothWays) {
  // The cases include both zeros, 2^24, the smallest subnormal and the limits of the normal range.
  // 3.14159265f needs eight digits: 3.141593 would read back as a different float.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.95f, "0.95"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {3.14159265f, "3.1415927"},
      {16777216.0f, "16777216"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    expect_round_trip(c.value);
  }
  EXPECT_EQ(float_text(std::numeric_limits<float>::quiet_NaN()), "nan");
}

TEST(FloatText, RandomBitPatternsReadBackExactly) {
  // The fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 rng(20261231);
  for (int i = 0; i < 200000; ++i) {
    const float value = from_bits(static_cast<std::uint32_t>(rng()));
    // Many NaN patterns share one text, so they cannot all read back bit for bit.
    if (std::isnan(value)) continue;
    expect_round_trip(value);
    if (HasFailure()) return;
  }
}

TEST(WriteCandidatesCsv, HeaderThenOneLinePerHypothesisInOrder) {
  std::vector<hypothesis> list(2);
  list[0] = {1.5f, -855, 4700, 0.9235f, 3.1416f};  // x y z score angle in memory order
  list[1] = {-0.0f, 1e-45f, 1e30f, -2.5f, -0.1f};
  std::ostringstream out;
  write_candidates_csv(list, out);
  EXPECT_EQ(out.str(),
            "x,y,z,angle,score\n"
            "1.5,-855,4700,3.1416,0.9235\n"
            "-0,1e-45,1e+30,-0.1,-2.5\n");
  std::ostringstream none;
  write_candidates_csv({}, none);
  EXPECT_EQ(none.str(), "x,y,z,angle,score\n");

  // With annotations, the matched one's index last, nothing for an unmatched candidate; the
  // verdict's entries beyond the candidates (survivors below cand_thres) are not written.
  const std::vector<std::int64_t> annotation{12, no_annotation, 0};
  std::ostringstream judged;
  write_candidates_csv(list, judged, &annotation);
  EXPECT_EQ(judged.str(),
            "x,y,z,angle,score,annotation\n"
            "1.5,-855,4700,3.1416,0.9235,12\n"
            "-0,1e-45,1e+30,-0.1,-2.5,\n");
  // The sixth column depends on the annotation pointer being given, not on there being rows.
  std::ostringstream judged_none;
  write_candidates_csv({}, judged_none, &annotation);
  EXPECT_EQ(judged_none.str(), "x,y,z,angle,score,annotation\n");
}

// The table the run writes equals the selection's result, for the bundled example and for a
// list whose ties and negative scores meet the suppression and the thresholds.
TEST(WriteCandidatesCsv, TheRunsCandidatesAreTheSelectionsBitForBit) {
  const fixtures::TempDir dir;
  // The oracle never reads the scene, so a single triangle is enough for the run's first argument.
  const std::string scene =
      dir.write("scene.off", "OFF\n3 1 0\n0 0 0\n5000 0 0\n0 0 5000\n3 0 1 2\n");
  // Centred it spans 1000 on every axis: entries within 250 on each axis of a candidate, at a
  // heading within pi/4, are suppressed.
  const std::string human =
      dir.write("human.off", "OFF\n4 1 0\n0 0 0\n1000 0 0\n0 1000 0\n0 0 1000\n3 0 1 2\n");
  // Ties at -1 (two far apart, two close together), a tie at cand_thres, and scores below it.
  const std::string crafted = dir.write("crafted.txt",
                                        "10\n"
                                        "0 0 0 0.5 -1\n"
                                        "3000 0 0 0.5 -1\n"
                                        "3000.1 0 0 0.4 -1\n"
                                        "0 0 2000 0 -0.25\n"
                                        "1000 0 1000 1.25 -3\n"
                                        "-1000 0 -1000 2 -3\n"
                                        "500 0 500 0 -3.0000002\n"
                                        "0.1 0 0.1 -1 -0.5\n"
                                        "7000 0 0 0 0\n"
                                        "7000 0 0 0 0\n");
  // Thresholds are text, in the order min_thres, max_thres, cand_thres. With -3 the rows scoring
  // exactly -3 stay and -3.0000002 goes; with -0.5 the cut falls on the row scoring -0.5.
  const struct {
    std::string scene, human, response;
    std::array<const char*, 3> thresholds;
  } cases[] = {
      {OMBRELO_EXAMPLES_DIR "/room.off",
       OMBRELO_EXAMPLES_DIR "/person.off",
       OMBRELO_EXAMPLES_DIR "/response.txt",
       {"0.2", "-1", "0.7"}},
      {OMBRELO_EXAMPLES_DIR "/room.off",
       OMBRELO_EXAMPLES_DIR "/person.off",
       OMBRELO_EXAMPLES_DIR "/response.txt",
       {"0", "-1", "0.3"}},
      {scene, human, crafted, {"-5", "1", "-3"}},
      {scene, human, crafted, {"-5", "-1", "-0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response + " " + c.thresholds[2]);
    const char* const arguments[6] = {c.scene.c_str(), c.human.c_str(), c.response.c_str(),
                                      c.thresholds[0], c.thresholds[1], c.thresholds[2]};
    // Without the views (a table or a page alone), the same walk, and no view built.
    for (const bool views : {true, false}) {
      SCOPED_TRACE(views ? "with the views" : "without the views");
      std::array<float, 3> thresholds{};
      std::vector<hypothesis> candidates;
      std::vector<int> shown;
      // The callback records only the view numbers, in the order they arrive.
      run_sequence(
          arguments,
          [&](int view, const CImg<float>&, const CImgList<unsigned int>&,
              const CImgList<unsigned char>&) { shown.push_back(view); },
          thresholds, candidates, nullptr, views);
      const std::vector<int> all{1, 2, 3}, none;
      EXPECT_EQ(shown, views ? all : none);
      std::ostringstream out;
      write_candidates_csv(candidates, out);
      const std::vector<hypothesis> table = parse_csv(out.str());
      const std::vector<hypothesis> expected =
          oracle_candidates(c.human, c.response, thresholds[0], thresholds[1], thresholds[2]);
      // Two empty lists would compare equal and prove nothing, so each case must yield a
      // candidate.
      ASSERT_FALSE(expected.empty());
      expect_same_bits(table, expected);
    }
  }
}
