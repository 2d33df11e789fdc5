// The report's pieces: the manifest's rules on a table of texts, the pooled verdict against
// evaluate() on random lists from a fixed seed, the pooling's independence from the scenes'
// order, and the results that travel as text read back to the same bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.h"
#include "outputs/metrics_csv.h"
#include "report/manifest.h"
#include "report/report_tables.h"
#include "report/scene_store.h"
#include "report/scoring.h"
#include "verdict.h"

namespace {

// One faulty manifest text and the end of the message it must give. The path in front is the same
// for every case, so the test adds it.
struct manifest_case {
  const char* name;
  const char* text;
  const char* problem;  // after "Invalid manifest 'lists/m.csv', "
};

class BadManifest : public ::testing::TestWithParam<manifest_case> {};

TEST_P(BadManifest, IsRefusedWithItsLine) {
  manifest m;
  // The exception is caught by hand because its whole message is compared, line number included.
  // An exception of another type escapes the handler, and GoogleTest reports it as a failure.
  try {
    parse_manifest(GetParam().text, "lists/m.csv", m);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), std::string("Invalid manifest 'lists/m.csv', ") + GetParam().problem);
  }
}

// The four required columns in their usual order, for a test that appends its own rows. The cases
// below spell their headers out, since several of them vary it.
const char* const head = "name,scene,human,response\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadManifest,
    ::testing::Values(
        manifest_case{"empty", "", "line 1: the manifest has no header"},
        manifest_case{"blank", "\n \n\t\n", "line 4: the manifest has no header"},
        manifest_case{"no_rows", "name,scene,human,response\n\n",
                      "line 3: the manifest lists no scene"},
        manifest_case{"column_twice", "name,scene,human,response,scene\n",
                      "line 1: the column 'scene' is named twice"},
        manifest_case{"duplicate_after_a_quoted_line_end",
                      "name,scene,human,response\na,\"s\nt\",h,r\na,s,h,r\n",
                      "line 4: the name 'a' is taken by line 2"},
        manifest_case{"too_many_fields", "name,scene,human,response\na,s,h,r,x\n",
                      "line 2: 5 fields, the header names 4"},
        manifest_case{"empty_name", "name,scene,human,response\n,s,h,r\n",
                      "line 2: the name is empty"},
        manifest_case{"long_name",
                      "name,scene,human,response\n"
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,s,h,r\n",
                      "line 2: the name is longer than 128 characters"},
        manifest_case{"space_in_name", "name,scene,human,response\na b,s,h,r\n",
                      "line 2: the name 'a b' holds a character other than A-Z a-z 0-9 . _ -"},
        manifest_case{"control_in_name", "name,scene,human,response\na\x1b[2J,s,h,r\n",
                      "line 2: the name 'a\\x1b[2J' holds a character other than A-Z a-z 0-9 . "
                      "_ -"},
        manifest_case{"quote_inside", "name,scene,human,response\na,s\"x\",h,r\n",
                      "line 2: a quote inside a field that does not start with one"},
        manifest_case{"no_response", "name,scene,human,response\na,s,h,\n",
                      "line 2: the scene 'a' has no response"}),
    case_name());

TEST(Manifest, ReadsQuotesLineEndsAndOptionalColumns) {
  manifest m;
  // One text joins the forms the parser must accept: a UTF-8 byte order mark, CRLF line ends,
  // columns in an unusual order, a blank line between header and rows, and a last row without a
  // line end.
  parse_manifest(
      "\xEF\xBB\xBF"
      "response_b,response,human,scene,name,annotations\r\n"
      "\r\n"
      "b.txt,\"a,1.txt\",/abs/h.off,\"s \"\"q\"\".off\",one,\r\n"
      ",a2.txt,h.off,s2.off,Two-2.x,t.csv",
      "lists/m.csv", m);
  // The folder is what stands before the file name in the path given; relative paths in the rows
  // are resolved against it.
  EXPECT_EQ(m.folder, "lists");
  EXPECT_TRUE(m.annotations_column);
  EXPECT_TRUE(m.response_b_column);
  ASSERT_EQ(m.entries.size(), 2u);
  const manifest_entry& a = m.entries[0];
  EXPECT_EQ(a.name, "one");
  // Inside a quoted field a doubled quote stands for one quote, and a comma, as in the response
  // below, does not end the field.
  EXPECT_EQ(a.scene, "s \"q\".off");
  EXPECT_EQ(a.response, "a,1.txt");
  EXPECT_EQ(a.response_b, "b.txt");
  // An empty optional field is accepted even though its column exists; the second row does the
  // same with response_b.
  EXPECT_EQ(a.annotations, "");
  EXPECT_EQ(a.line, 3u);
  EXPECT_EQ(m.entries[1].name, "Two-2.x");
  EXPECT_EQ(m.entries[1].line, 4u);
  // A relative path is joined to the manifest's folder, while an absolute one is kept as it is.
  EXPECT_EQ(manifest_path(m, a.scene), "lists/s \"q\".off");
  EXPECT_EQ(manifest_path(m, a.human), "/abs/h.off");
  manifest here;
  // With no folder in the manifest's own path, a relative path must come back unchanged, with no
  // separator put in front.
  parse_manifest(std::string(head) + "a,s,h,r\n", "m.csv", here);
  EXPECT_EQ(manifest_path(here, "s"), "s");
  EXPECT_FALSE(here.annotations_column);
}

// Survivors as the report keeps them: descending scores with ties, each flag at random.
void random_model(std::mt19937& rng, std::size_t n, std::vector<float>& scores,
                  std::vector<unsigned char>& matched) {
  // Scores are eighths from -2.5 to 2.5, exact in a float and only 41 distinct values, so longer
  // lists are sure to hold exact ties. A flag is set about one time in three.
  std::uniform_int_distribution<int> level(-20, 20), coin(0, 2);
  scores.clear();
  matched.clear();
  for (std::size_t i = 0; i < n; ++i) scores.push_back(static_cast<float>(level(rng)) / 8);
  std::sort(scores.begin(), scores.end(), [](float a, float b) { return a > b; });
  // The flags are drawn after the sort, so they do not depend on the score, and survivors with
  // tied scores can have different flags.
  for (std::size_t i = 0; i < n; ++i) matched.push_back(coin(rng) == 0);
}

// The survivors and annotations that make evaluate() give these flags: each matched survivor
// stands on an annotation of its own, the others far from every annotation.
void as_placements(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                   std::size_t extra, std::vector<hypothesis>& survivors,
                   std::vector<hypothesis>& annotations) {
  // Both outputs are rebuilt from nothing, so the caller may pass vectors already in use.
  survivors.clear();
  annotations.clear();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    hypothesis h;
    // Neighbours stand 100 apart, so with the caller's tolerance of 1 a survivor can match only
    // the annotation copied from it.
    h.x = static_cast<float>(100 * i);
    h.score = scores[i];
    survivors.push_back(h);
    if (matched[i]) annotations.push_back(h);
  }
  // The extra annotations lie about a million away in z, where no survivor can reach them. They
  // raise the annotation count, and so the misses, without adding a match.
  for (std::size_t k = 0; k < extra; ++k) {
    hypothesis far;
    far.z = 1e6f + static_cast<float>(k);
    annotations.push_back(far);
  }
}

// Two verdicts alike: their metrics tables (every count, and every rate as a double that reads
// back exactly), their average precisions and best rows.
void expect_same_verdict(const verdict& got, const verdict& expected) {
  std::ostringstream a, b;
  write_metrics_csv(got, a);
  write_metrics_csv(expected, b);
  EXPECT_EQ(a.str(), b.str());
  // Compared as text, so the check covers the value as it is written out and does not rest on ==,
  // which is false for a NaN even against itself.
  EXPECT_EQ(double_text(got.average_precision), double_text(expected.average_precision));
  EXPECT_EQ(got.best, expected.best);
  // Zeros of different sign compare equal with ==, so the sign bit is checked on its own. The loop
  // stops at the shorter list; a difference in length already shows in the tables above.
  for (std::size_t k = 0; k < got.rows.size() && k < expected.rows.size(); ++k)
    EXPECT_EQ(std::signbit(got.rows[k].cand_thres), std::signbit(expected.rows[k].cand_thres));
}

TEST(FillVerdict, EqualsEvaluateBitForBit) {
  std::mt19937 rng(2027);
  match_tolerance t;
  // The tolerance must stay well below the spacing of 100 in as_placements, or survivors would
  // match their neighbours' annotations and the flags would no longer hold.
  t.x = t.y = t.z = 1;
  // The sizes include zero, so that with no extra annotations both lists are empty, and with three
  // there are annotations but no survivors.
  for (const std::size_t n : {0u, 1u, 2u, 7u, 64u, 500u}) {
    for (const std::size_t extra : {0u, 3u}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", extra " + std::to_string(extra));
      std::vector<float> scores;
      std::vector<unsigned char> matched;
      random_model(rng, n, scores, matched);
      std::vector<hypothesis> survivors, annotations;
      as_placements(scores, matched, extra, survivors, annotations);
      verdict expected, got;
      evaluate(survivors, annotations, t, expected);
      // The count passed is the matched survivors plus the extra ones, the same total evaluate()
      // sees in its list.
      fill_verdict(scores, matched, annotations.size(), got);
      expect_same_verdict(got, expected);
    }
  }
}

// Builds a result for model A alone; model B stays as the default leaves it, which the tests use
// as a scene without B. An annotation count of -1 means the scene has no annotations at all,
// unlike 0, which means an empty set.
scene_result result_of(const std::string& name, const std::vector<float>& scores,
                       const std::vector<unsigned char>& matched, long long annotations) {
  scene_result r;
  r.name = name;
  r.annotations = annotations;
  r.a.present = true;
  r.a.scores = scores;
  r.a.matched = matched;
  return r;
}

TEST(PoolCurve, OneSceneIsItsVerdictAndTheOrderOfScenesDoesNotShow) {
  std::mt19937 rng(7);
  std::vector<scene_result> results;
  std::vector<float> all_scores;
  std::vector<unsigned char> all_matched;
  std::size_t annotations = 0;
  for (int k = 0; k < 6; ++k) {
    std::vector<float> scores;
    std::vector<unsigned char> matched;
    random_model(rng, 40 + 10 * static_cast<std::size_t>(k), scores, matched);
    // Zeros of both signs, which must group alike whatever the order.
    for (float& s : scores)
      if (s == 0 && k % 2) s = -0.0f;
    // The flags are 0 or 1, so their sum is the number of matches. Two more annotations than that
    // leave two misses in each scene.
    std::size_t hits = 0;
    for (const unsigned char f : matched) hits += f;
    results.push_back(
        result_of("s" + std::to_string(k), scores, matched, static_cast<long long>(hits + 2)));
    annotations += hits + 2;
  }
  // Left out of the pool: a scene without annotations, one that failed, one without model B.
  results.push_back(result_of("none", {1.5f}, {}, -1));
  // This scene has scores, a flag and annotations, so only the error set on the next line keeps it
  // out. If it were pooled, the annotation total checked below would be 5 too high.
  results.push_back(result_of("failed", {2.0f}, {1}, 5));
  results.back().error = "Invalid OFF file";
  pooled_curve one, all, shuffled;
  pool_curve({results[0]}, false, one);
  verdict expected;
  fill_verdict(results[0].a.scores, results[0].a.matched,
               static_cast<std::size_t>(results[0].annotations), expected);
  expect_same_verdict(one.v, expected);
  pool_curve(results, false, all);
  EXPECT_TRUE(all.present);
  EXPECT_EQ(all.v.annotations, annotations);
  std::vector<scene_result> reversed(results.rbegin(), results.rend());
  pool_curve(reversed, false, shuffled);
  expect_same_verdict(shuffled.v, all.v);
  // Every row counts the candidates every scene has at that score.
  for (const metrics_row& row : all.v.rows) {
    std::size_t candidates = 0;
    // Only the first six results are summed, as the two added after them are not in the pool.
    for (std::size_t k = 0; k < 6; ++k) candidates += candidates_at(results[k].a, row.cand_thres);
    EXPECT_EQ(row.candidates, candidates);
  }
  pooled_curve b;
  // No scene has a model B, so the pool must come out absent and without rows, not as a curve of
  // zeros.
  pool_curve(results, true, b);
  EXPECT_FALSE(b.present);
  EXPECT_TRUE(b.v.rows.empty());
}

// The sort on keys against std::sort with score_before, the straightforward form, bit for bit:
// zeros of both signs, ties, infinities, subnormals, and a NaN, which takes the straightforward
// form itself.
TEST(SortScores, GivesTheSequenceScoreBeforeGives) {
  std::mt19937 rng(11);
  // The range 0 to 9 serves both as an index into the ten special values and as a digit for the
  // ordinary ones. About half the scores are special; the rest take at most 100 values, so 3000
  // scores must tie.
  std::uniform_int_distribution<int> pick(0, 9);
  const float specials[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            1e-45f,
                            -1e-45f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.5f,
                            0.25f};
  for (const std::size_t n : {0u, 1u, 2u, 50u, 3000u}) {
    for (const bool with_nan : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " scores" << (with_nan ? ", one NaN" : ""));
      std::vector<float> scores;
      for (std::size_t i = 0; i < n; ++i)
        scores.push_back(pick(rng) < 5 ? specials[pick(rng)]
                                       : static_cast<float>(pick(rng) * 1000 + pick(rng)) / 7);
      // The NaN goes into the middle, at index 25 of 50, so it starts among ordinary scores. With
      // n at 0 it is the only element.
      if (with_nan)
        scores.insert(scores.begin() + static_cast<std::ptrdiff_t>(n / 2), std::nanf(""));
      std::vector<float> expected = scores;
      // std::sort is not stable, so comparing bits is reliable only while score_before tells apart
      // values that differ in their bits, such as the two zeros.
      std::sort(expected.begin(), expected.end(), score_before);
      sort_scores(scores);
      ASSERT_EQ(scores.size(), expected.size());
      // The bytes are compared because == would take 0.0 and -0.0 as equal and a NaN as different
      // from itself.
      for (std::size_t i = 0; i < scores.size(); ++i)
        EXPECT_EQ(std::memcmp(&scores[i], &expected[i], sizeof(float)), 0) << i;
    }
  }
}

TEST(SceneStore, ResultsAndJobsReadBackToTheSameBits) {
  // The scores are deliberately not in descending order: encoding and decoding must keep them in
  // the order given, with the extremes of float, a subnormal and a NaN intact.
  scene_result r = result_of("room-1",
                             {std::numeric_limits<float>::infinity(), 1.0f / 3, 1e-45f, -0.0f,
                              -std::numeric_limits<float>::infinity(), std::nanf(""), 3.4e38f},
                             {1, 0, 1, 0, 1, 0, 0}, 12);
  r.vertices = 123456789;
  r.hypotheses = 42;
  r.b.present = true;
  r.b.scores = {0.5f};
  r.b.matched = {0};
  scene_result back;
  ASSERT_TRUE(decode_result(encode_result(r), back));
  // Comparing the two encodings covers whatever the encoder writes, but would not show a field it
  // leaves out, so the main fields are also checked one by one.
  EXPECT_EQ(encode_result(back), encode_result(r));
  ASSERT_EQ(back.a.scores.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(std::memcmp(&back.a.scores[i], &r.a.scores[i], sizeof(float)), 0);
  EXPECT_EQ(back.a.matched, r.a.matched);
  EXPECT_EQ(back.vertices, r.vertices);
  EXPECT_EQ(back.annotations, 12);
  scene_result failed;
  failed.name = "x";
  // The message holds a line end and digits followed by a colon, so a decoder that took either as
  // a separator would cut it short.
  failed.error = "line one: with a colon\nand 12:34 inside";
  // The decoder writes into a result still filled from the first scene, so the check on
  // back.a.present also shows that old contents are cleared.
  ASSERT_TRUE(decode_result(encode_result(failed), back));
  EXPECT_EQ(back.error, failed.error);
  EXPECT_FALSE(back.a.present);
  // Text that is empty, cut early, one character short or one character too long must be refused:
  // a result counts only when the whole text is used up exactly.
  const std::string text = encode_result(r);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size() - 1})
    EXPECT_FALSE(decode_result(text.substr(0, cut), back)) << cut;
  EXPECT_FALSE(decode_result(text + "x", back));

  scene_job job;
  job.name = "a";
  // The empty fourth path must keep its place, or response_b would move up into it.
  job.opened = {"/d/s.off", "/d/h.off", "/d/r.txt", "", "/d/b.txt"};
  job.written = {"s.off", "h.off", "r.txt", "", "b.txt"};
  job.thresholds = {0.1f, -1.0f, std::nanf("")};
  job.out = "out dir";
  const scene_job j = decode_job(encode_job(job));
  EXPECT_EQ(encode_job(j), encode_job(job));
  EXPECT_EQ(j.opened.response_b, "/d/b.txt");
  EXPECT_TRUE(std::isnan(j.thresholds[2]));
  // A malformed job throws, whereas a malformed result makes decode_result return false; callers
  // must handle the two differently.
  EXPECT_THROW(decode_job("3:abc\n"), std::invalid_argument);
}

TEST(TableCells, EmptyWhereUndefined) {
  scene_result r = result_of("s", {0.9f, 0.8f, 0.4f}, {1, 0, 1}, 4);
  r.vertices = 10;
  r.hypotheses = 7;
  // At 0.5 two scores pass and one of them is matched, so 3 of the 4 annotations are missed,
  // precision is 1/2 and recall 1/4. Average precision uses all the scores: (1/1 + 2/3) / 4 =
  // 0.41666.
  EXPECT_EQ(table_cells(r, 0.5f, false),
            (std::vector<std::string>{"s", "10", "7", "2", "1", "3", "0.5", "0.25",
                                      "0.41666666666666663"}));
  // No score reaches 1.0, so precision would be 0/0 and its cell stays empty, while recall is a
  // true 0. Average precision does not depend on the threshold and is unchanged.
  EXPECT_EQ(
      table_cells(r, 1.0f, false),
      (std::vector<std::string>{"s", "10", "7", "0", "0", "4", "", "0", "0.41666666666666663"}));
  scene_result bare = result_of("t", {0.9f}, {}, -1);
  // With model B included there are 15 cells: three for the scene and six for each model. Without
  // annotations only A's candidate count is known, and all of B's cells are empty.
  EXPECT_EQ(
      table_cells(bare, 0.5f, true),
      (std::vector<std::string>{"t", "0", "0", "1", "", "", "", "", "", "", "", "", "", "", ""}));
  scene_result none = result_of("u", {0.9f}, {0}, 0);
  // With an annotation count of 0, precision is 0/1 and so defined, but recall and average
  // precision would divide by zero and stay empty.
  EXPECT_EQ(table_cells(none, 0.5f, false),
            (std::vector<std::string>{"u", "0", "0", "1", "0", "0", "0", "", ""}));
  // An error blanks everything but the name, even though the scores are still in the result.
  bare.error = "bad";
  EXPECT_EQ(table_cells(bare, 0.5f, false),
            (std::vector<std::string>{"t", "", "", "", "", "", "", "", ""}));
}

TEST(FourDecimals, RoundsTiesToEven) {
  // 1/32 is exactly 0.03125 and 3/32 exactly 0.09375, both true ties in binary: the first goes
  // down to the even 2, the second up to the even 8. 2/3 is no tie and rounds as usual.
  EXPECT_EQ(fixed4(1.0 / 32), "0.0312");
  EXPECT_EQ(fixed4(3.0 / 32), "0.0938");
  EXPECT_EQ(fixed4(2.0 / 3), "0.6667");
}

}  // namespace
