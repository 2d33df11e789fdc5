/*
 * Checks how score records are read, sorted and printed, and how thresholds are taken from text,
 * against tables of literal inputs and exact results. The parsing tests read a text both from a
 * stream and in place from memory and hold both lists to one expectation. The flaw tests pass an
 * extra response_flaw, compare what it tells, and show that asking for it leaves the records
 * unchanged. The file tests write into a TempDir and capture the standard streams, or read under a
 * memory limit in a child process whose exit code carries the result.
 */
#include "hypotheses.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "helpers.h"
#include "thread_limit.h"

namespace {

struct ResponseCase {
  const char* name;
  const char* text;
  std::vector<hypothesis> expected;  // x, y, z, score, angle (memory order)
  // The maximum starts at 0, not at the first score, so a list with only negative scores still
  // gives 0.
  float max_score;
};

// Fields in memory order: x, y, z, score, angle.
hypothesis h(float x, float y, float z, float score, float angle) {
  return {x, y, z, score, angle};
}

// Compares exactly, without a tolerance: a decimal in the text has to arrive as the same float as
// the literal in the table.
void expect_same(const hypothesis& a, const hypothesis& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.angle, b.angle);
}

const ResponseCase response_cases[] = {
    {"two records on three lines",
     "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n",
     {h(1, 2, 3, 0.9f, 0.5f), h(4, 5, 6, 0.3f, 1.0f)},
     0.9f},
    {"count 3 with two records: a third all-zero entry",
     "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3",
     {h(1, 2, 3, 0.9f, 0.5f), h(4, 5, 6, 0.3f, 1.0f), h(0, 0, 0, 0, 0)},
     0.9f},
    {"count 2.9 reads two, the rest is ignored",
     "2.9 1 2 3 0.5 0.9 4 5 6 1.0 0.3 7 8 9 0 5 junk",
     {h(1, 2, 3, 0.9f, 0.5f), h(4, 5, 6, 0.3f, 1.0f)},
     0.9f},
    {"count 0.5 reads nothing", "0.5 1 2 3 0.5 0.9", {}, 0},
    {"every score negative: maximum 0",
     "2 1 1 1 0 -0.5 2 2 2 0 -0.25",
     {h(1, 1, 1, -0.5f, 0), h(2, 2, 2, -0.25f, 0)},
     0},
    {"a record spanning lines, tabs",
     "1\n1\t2\n3\n\n0.5\n   0.9\n",
     {h(1, 2, 3, 0.9f, 0.5f)},
     0.9f},
    {"1.5abc yields 1.5, then reading stops",
     "2 1.5abc 2 3 4 5",
     {h(1.5f, 0, 0, 0, 0), h(0, 0, 0, 0, 0)},
     0},
    {"a short record keeps the fields read before it",
     "2 1 2 3 0.5 0.9 7 8",
     {h(1, 2, 3, 0.9f, 0.5f), h(7, 8, 0, 0, 0)},
     0.9f},
    {"signs and exponents", "1 +1 -2e1 .5 -0.25 3E-1", {h(1, -20, 0.5f, 0.3f, -0.25f)}, 0.3f},
    {"an out-of-range number stops reading and stays 0",
     "2 1 2 1e50 0 0.5 1 1 1 0 1",
     {h(1, 2, 0, 0, 0), h(0, 0, 0, 0, 0)},
     0},
    {"words such as nan and inf are not numbers", "2 nan 1 1 1 1", {h(0, 0, 0, 0, 0)}, 0},
    {"an empty file", "", {}, 0},
    {"a count that is not a number", "many 1 2 3 0.5 0.9", {}, 0},
    {"a negative count", "-1 1 2 3 0.5 0.9", {}, 0},
    {"a count beyond the double range", "1e400 1 2 3 0.5 0.9", {}, 0},
    // Entries beyond what the file holds are all zero; one stands for all of them.
    {"a hostile count with two records",
     "1e18 1 2 3 0.5 0.9 4 5 6 1.0 0.3",
     {h(1, 2, 3, 0.9f, 0.5f), h(4, 5, 6, 0.3f, 1.0f), h(0, 0, 0, 0, 0)},
     0.9f},
    {"a count beyond the size type",
     "1e30 1 2 3 0.5 0.9",
     {h(1, 2, 3, 0.9f, 0.5f), h(0, 0, 0, 0, 0)},
     0.9f},
    {"an equal score does not change the maximum",
     "2 0 0 0 0 0.5 1 1 1 1 0.5",
     {h(0, 0, 0, 0.5f, 0), h(1, 1, 1, 0.5f, 1)},
     0.5f},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class ResponseFile : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseFile, ParsesAsTheReaderShould) {
  const ResponseCase& c = GetParam();
  std::istringstream in(c.text);
  std::vector<hypothesis> list;
  EXPECT_EQ(parse_hypotheses(in, list), c.max_score);
  // In place, as a mapped file is read, from a block of exactly the text's size.
  const std::size_t size = std::strlen(c.text);
  std::vector<hypothesis> in_place;
  EXPECT_EQ(parse_hypotheses(fixtures::exact_copy(c.text).get(), size, in_place), c.max_score);
  for (const std::vector<hypothesis>* read : {&list, &in_place}) {
    SCOPED_TRACE(read == &list ? "streamed" : "in place");
    ASSERT_EQ(read->size(), c.expected.size());
    for (std::size_t i = 0; i < read->size(); ++i) {
      SCOPED_TRACE(i);
      expect_same((*read)[i], c.expected[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponseFile, testing::ValuesIn(response_cases), case_name());

// A file of 40000 records, one per line (record i on line i + 2), with one flaw made at a
// place of the text: the flaw is told the same read in place on every core, on one, and
// streamed in blocks, wherever the pieces and blocks are cut.
TEST(ResponseFlaws, AreFoundTheSameWhereverTheTextIsCut) {
  // count is what the first line promises and n how many records really follow, so the two can be
  // made to disagree. Record i begins with i, which makes its line unique and lets find locate it.
  const auto records = [](std::size_t count, std::size_t n) {
    std::string text = std::to_string(count) + "\n";
    for (std::size_t i = 0; i < n; ++i)
      text += std::to_string(i) + " 855 " + std::to_string(i) + " 0.5 0.75\n";
    return text;
  };
  using kind = response_flaw::kind;
  std::string glued = records(40000, 40000);
  glued.replace(glued.find("\n25000 855 25000 0.5 0.75\n") + 25, 0, "x");
  std::string comma = records(40000, 40000);
  // Offset 6 skips the line end and the five digits, so the space after 39999 becomes the comma.
  // With no white space left between them, 39999,855 is one word, told at the record's first
  // number, 5 * 39999 = 199995.
  comma.replace(comma.find("\n39999 855") + 6, 1, ",");
  const struct {
    const char* name;
    std::string text;
    kind what;
    std::size_t line, index;
    const char* word;
  } cases[] = {
      {"what it seems", records(40000, 40000), kind::none, 0, 0, ""},
      {"a word glued to a score", glued, kind::bad_number, 25002, 5 * 25000 + 4, "0.75x"},
      {"a comma", comma, kind::bad_number, 40001, 5 * 39999, "39999,855"},
      {"a record after those promised", records(39999, 40000), kind::too_many, 40001, 5 * 39999,
       "39999"},
      {"a count larger than the records", records(40001, 40000), kind::too_few, 40001, 0, ""},
      {"a line end alone", "\n", kind::no_count, 1, 0, ""},
      {"white space over many lines", std::string(100000, '\n') + " \t\r\n", kind::no_count, 1, 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}}) {
      const scoped_thread_limit limit(threads);
      response_flaw in_place, streamed;
      std::vector<hypothesis> a, b;
      parse_hypotheses(fixtures::exact_copy(c.text).get(), c.text.size(), a, &in_place);
      std::istringstream in(c.text);
      parse_hypotheses(in, b, &streamed);
      for (const response_flaw* f : {&in_place, &streamed}) {
        SCOPED_TRACE(f == &in_place ? "in place" : "streamed");
        EXPECT_EQ(f->what, c.what);
        // Leaves only this pass of the inner loop: the comparison with the plain reading below
        // still runs for a text without a flaw.
        if (c.what == kind::none) continue;
        EXPECT_EQ(f->line, c.line);
        EXPECT_EQ(f->word, c.word);
        if (c.what == kind::bad_number) {
          EXPECT_EQ(f->index, c.index);
        }
        // The count is told as the text promised it, not corrected to the records found: 39999
        // with one too many, 40001 with one too few.
        EXPECT_EQ(f->promised, c.what == kind::too_many   ? 39999u
                               : c.what == kind::too_few  ? 40001u
                               : c.what == kind::no_count ? 0u
                                                          : 40000u);
      }
      // The check changes nothing of the reading.
      std::vector<hypothesis> plain;
      parse_hypotheses(fixtures::exact_copy(c.text).get(), c.text.size(), plain);
      ASSERT_EQ(a.size(), plain.size());
      ASSERT_EQ(b.size(), plain.size());
      EXPECT_EQ(std::memcmp(a.data(), plain.data(), a.size() * sizeof(hypothesis)), 0);
      EXPECT_EQ(std::memcmp(b.data(), plain.data(), b.size() * sizeof(hypothesis)), 0);
    }
  }
}

// Every line of the table the end-to-end tests run, read in memory: the flaw's line, as both
// batch front ends and the viewer's warning tell it.
TEST(ResponseFlaws, NameTheLineAndWhatIsWrong) {
  const struct {
    const char* text;
    const char* told;
  } cases[] = {
      {"x y z angle score\n1\n0 0 0 0 1\n",
       "line 1: 'x' is not a record count: the file should start with the number of records (a "
       "header line?)"},
      {"1\n\n\n1 2 3 4\n\n",
       "line 4: the file ends after 0 records and 4 numbers, where the "
       "count promises 1 record"},
      {"2 1 2 3 4 5\n6 7 8 9 x\n", "line 2: 'x' is not a number (the score of record 2)"},
      {"0\n\n 1", "line 3: '1' follows the 0 records the count promises"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    response_flaw flaw;
    std::vector<hypothesis> list;
    std::istringstream in(c.text);
    parse_hypotheses(in, list, &flaw);
    ASSERT_NE(flaw.what, response_flaw::kind::none);
    EXPECT_EQ(flaw_text(flaw), c.told);
  }
}

TEST(ReadHypotheses, ReportsTheFileOnStandardOutput) {
  fixtures::TempDir dir;
  const std::string path = dir.write("response.txt", "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n");
  std::vector<hypothesis> list;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_hypotheses(path.c_str(), list), 0.9f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read " + path + "\n");
  EXPECT_EQ(list.size(), 2u);
}

TEST(ReadHypotheses, MissingFileIsReportedOnStandardErrorOnly) {
  fixtures::TempDir dir;
  const std::string path = (dir.path() / "absent.txt").string();
  std::vector<hypothesis> list;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_hypotheses(path.c_str(), list), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot read " + path + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(list.size(), 0u);
}

// Reads path under an address-space limit of bytes, and ends with 0 when it gives a maximum
// of 0.9 and entries entries.
[[noreturn]] void read_under_memory_limit(const std::string& path, rlim_t bytes,
                                          std::size_t entries) {
  // Both the soft and the hard limit are lowered, which an unprivileged process cannot undo, so
  // this has to run in a process that ends afterwards, as std::exit below makes it do.
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
  std::vector<hypothesis> list;
  std::ostringstream ignored;
  std::streambuf* const out = std::cout.rdbuf(ignored.rdbuf());
  const float max = read_hypotheses(path.c_str(), list);
  std::cout.rdbuf(out);
  std::exit(max == 0.9f && list.size() == entries ? 0 : 1);
}

TEST(ReadHypotheses, HostileCountStaysWithinAMemoryLimit) {
  if (fixtures::address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
  fixtures::TempDir dir;
  // The count promises 10^18 entries but the file holds two records, so the list has to be three
  // long: both records and one all-zero entry. The limit 512u << 20 is 512 MiB.
  const std::string path = dir.write("response.txt", "1e18\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n");
  // Run in a child so that the address-space limit cannot affect the other tests.
  EXPECT_EXIT(read_under_memory_limit(path, 512u << 20, 3), testing::ExitedWithCode(0), "");
}

TEST(ReadHypotheses, AFileLargerThanTheMemoryLeftIsReadInBlocks) {
  if (fixtures::address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
  fixtures::TempDir dir;
  // Two records, then 64 MB the count never reaches: read whole, it would need 64 MB more.
  std::string text = "2 1 2 3 0.5 0.9 4 5 6 1.0 0.3 ";
  text.append(std::size_t{64} << 20, ' ');
  const std::string path = dir.write("response.txt", text);
  // Measured after text is built, so its 64 MiB already count as in use. The 48 MiB on top are
  // fewer than the file's 64 MiB, so neither a buffer for the whole file nor a mapping of it fits.
  const auto limit = static_cast<rlim_t>(fixtures::address_space_in_use() + (48 << 20));
  EXPECT_EXIT(read_under_memory_limit(path, limit, 2), testing::ExitedWithCode(0), "");
}

TEST(SortHypotheses, PutsTheHighestScoreFirst) {
  std::vector<hypothesis> list = {h(0, 0, 0, 0.3f, 0), h(1, 0, 0, 0.9f, 0), h(2, 0, 0, -1, 0),
                                  h(3, 0, 0, 0.5f, 0), h(4, 0, 0, 0.9f, 0)};
  sort_hypotheses(list);
  const float expected[] = {0.9f, 0.9f, 0.5f, 0.3f, -1};
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].score, expected[i]) << i;
  // Score 0.5 belonged to the record with x = 3, so this shows that whole records move, not just
  // their scores. The order of the two 0.9 entries is left open.
  EXPECT_EQ(list[2].x, 3);

  std::vector<hypothesis> none;
  sort_hypotheses(none);
  EXPECT_EQ(none.size(), 0u);
}

TEST(SortHypotheses, NanScoresGoLastAndTheRestStaysSorted) {
  const float nan = std::nanf("");
  std::vector<hypothesis> list;
  // i % 7 == 0 holds for 0, 7, ..., 196, which is 29 of the 200 entries, so 171 scores are
  // numbers. NaN compares false with everything, so a plain > would not give a sort a valid order.
  for (int i = 0; i < 200; ++i) list.push_back(h(0, 0, 0, i % 7 == 0 ? nan : float(i % 13), 0));
  sort_hypotheses(list);
  std::size_t numbered = 0;
  while (numbered < list.size() && !std::isnan(list[numbered].score)) ++numbered;
  for (std::size_t i = numbered; i < list.size(); ++i) EXPECT_TRUE(std::isnan(list[i].score));
  for (std::size_t i = 1; i < numbered; ++i) EXPECT_GE(list[i - 1].score, list[i].score);
  EXPECT_EQ(numbered, 200u - 29u);
}

TEST(PrintScoreRange, FormatsInTheStreamsDefaultNotation) {
  // The stream's default is six significant digits, with an exponent for very large or small
  // values: 0.987654321 prints as 0.987654 and 2e6 as 2e+06.
  struct Case {
    float high, low;
    const char* line;
  } cases[] = {{0.9f, 0.3f, "0.9 0.3\n"},
               {0.987654321f, 0.5f, "0.987654 0.5\n"},
               {2e6f, 0.00001f, "2e+06 1e-05\n"},
               {1, -1, "1 -1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<hypothesis> list = {h(0, 0, 0, c.high, 0), h(0, 0, 0, c.low, 0)};
    testing::internal::CaptureStdout();
    print_score_range(list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  testing::internal::CaptureStdout();
  // One record is both ends of the range, so its score is printed twice; the empty list below
  // prints nothing, not even a line end.
  print_score_range({h(0, 0, 0, 0.25f, 0)});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.25 0.25\n");
  testing::internal::CaptureStdout();
  print_score_range({});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Thresholds, ParseAsStrtodNarrowedToFloat) {
  // Leading white space is skipped, text after the number is ignored, and text without a number
  // gives 0. 1e400 overflows to infinity.
  struct Case {
    const char* text;
    float value;
  } cases[] = {{"0.5", 0.5f}, {"abc", 0},   {"0.5abc", 0.5f},    {"  0.5", 0.5f}, {"", 0},
               {"-1", -1},    {"-1.0", -1}, {"-1e0", -1},        {"-1.5", -1.5f}, {"1e-1", 0.1f},
               {"0.1", 0.1f}, {"+2", 2},    {"1e400", HUGE_VALF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_threshold(c.text), c.value);
  }
}

TEST(Thresholds, MinusOneTakesTheLargerOfMinThresAndTheMaximumScore) {
  // The parsed value decides, not the spelling: -1, -1.0 and -1e0 all ask for the automatic
  // maximum, while -1.5 is taken as it stands. With min_thres 1.5 and maximum score 0.9 the result
  // is 1.5. Other values pass through even below min_thres, as the 0 from abc does under 0.2.
  struct Case {
    const char* max_text;
    float min_thres, max_score, resolved;
  } cases[] = {{"-1", 0.2f, 0.9f, 0.9f},    {"-1", 1.5f, 0.9f, 1.5f},  {"-1.0", 0.9f, 0.9f, 0.9f},
               {"-1e0", 0, 0, 0},           {"-1", 0.3f, 0, 0.3f},     {"-1", -0.5f, 0, 0},
               {"-1.5", 0.2f, 0.9f, -1.5f}, {"0.7", 0.2f, 0.9f, 0.7f}, {"abc", 0.2f, 0.9f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_text);
    EXPECT_EQ(resolve_max_thres(c.min_thres, parse_threshold(c.max_text), c.max_score), c.resolved);
  }
}

}  // namespace
