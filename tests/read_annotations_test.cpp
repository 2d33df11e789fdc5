// The annotations reader: both forms, told by the first character, and a table of malformed
// files, each refused in one line that names the file, the line and what is wrong.

#include "io/read_annotations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "helpers.h"
#include "outputs/candidates_csv.h"

namespace {

// Parses text under the name a.txt. The list goes in holding one default hypothesis, so a reader
// that appended, or that left the list alone on an empty file, would return one record too many
// and fail the callers' size checks.
std::vector<hypothesis> parsed(const std::string& text) {
  const auto copy = fixtures::exact_copy(text);
  std::vector<hypothesis> out{hypothesis{}};  // replaced, not appended to
  parse_annotations(copy.get(), text.size(), "a.txt", out);
  return out;
}

// Returns the message of the refusal, or an empty string when the text is accepted, which then
// differs from the expected message in the comparison. The capture is ended after the try block,
// so it closes whether the reader returns or throws a CImgIOException.
std::string refusal(const std::string& text) {
  const auto copy = fixtures::exact_copy(text);
  std::vector<hypothesis> out;
  testing::internal::CaptureStderr();  // CImg prints an exception as it is made
  std::string message;
  try {
    parse_annotations(copy.get(), text.size(), "a.txt", out);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStderr();
  return message;
}

// One accepted text and the placements it must give. The scores are left out because the test
// wants them zero whatever the file says.
struct valid_case {
  const char* name;
  std::string text;
  std::vector<std::array<float, 4>> records;  // x, y, z, angle
};

// In the response layout a count comes first and each record takes five numbers, so the first row
// gives angles 0.5 and 7 and drops the scores 0.9 and -1. In the CSV form the header decides which
// field is which: under id, angle, z, y, x, annotation the row "first,1,2,3,4," gives x 4, y 3, z
// 2 and angle 1.
const valid_case valid_cases[] = {
    {"response layout",
     "2\n1 2 3 0.5 0.9\n-4e3 5.5 -6 7 -1\n",
     {{1, 2, 3, 0.5f}, {-4e3f, 5.5f, -6, 7}}},
    {"response layout, a score that is not finite", "1\n1 2 3 4 nan\n", {{1, 2, 3, 4}}},
    {"response layout, CR-LF, blank lines and blanks",
     "\r\n  2\r\n\r\n1\t2 3 4 5\r\n 6 7 8 9 10 \r\n\n",
     {{1, 2, 3, 4}, {6, 7, 8, 9}}},
    {"response layout, no final line end", "1\n1 2 3 4 5", {{1, 2, 3, 4}}},
    {"response layout, no records", "0\n", {}},
    {"CSV, the candidates table",
     "x,y,z,angle,score\n1,2,3,0.25,0.5\n4,5,6,-1,0.25\n",
     {{1, 2, 3, 0.25f}, {4, 5, 6, -1}}},
    {"CSV, columns in any order, others ignored, an empty ignored field",
     "id, angle ,z,y,x,annotation\nfirst,1,2,3,4,\nsecond,5,6,7,8,0\n",
     {{4, 3, 2, 1}, {8, 7, 6, 5}}},
    {"CSV, byte order mark and CR-LF",
     "\xEF\xBB\xBFx,y,z,angle\r\n1,2,3,4\r\n\r\n",
     {{1, 2, 3, 4}}},
    {"CSV, header alone", "x,y,z,angle\n", {}},
    {"empty", "", {}},
    {"blanks alone", " \n\t\n", {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// valid_case. Failures then show the name of the case instead of a dump of its bytes.
void PrintTo(const valid_case& c, std::ostream* os) { *os << c.name; }

class ValidAnnotations : public testing::TestWithParam<valid_case> {};

TEST_P(ValidAnnotations, ReadInFileOrderWithoutScores) {
  const valid_case& c = GetParam();
  const std::vector<hypothesis> out = parsed(c.text);
  // Asserted, not just expected: the loop below indexes c.records by the size of out.
  ASSERT_EQ(out.size(), c.records.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "record " << k);
    EXPECT_EQ(out[k].x, c.records[k][0]);
    EXPECT_EQ(out[k].y, c.records[k][1]);
    EXPECT_EQ(out[k].z, c.records[k][2]);
    EXPECT_EQ(out[k].angle, c.records[k][3]);
    // Compared as bits, so neither -0 nor a score from the file, such as 0.9 or nan, passes for
    // the zero that is wanted.
    EXPECT_EQ(fixtures::bits(out[k].score), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ReadAnnotations, ValidAnnotations, testing::ValuesIn(valid_cases),
                         case_name());

// One refused text. The test adds the common start and the final full stop, so what holds neither.
struct malformed_case {
  std::string text;
  std::string what;  // after "Invalid annotations file 'a.txt', "
};

const malformed_case malformed_cases[] = {
    {"2.5\n1 2 3 4 5\n", "line 1: the count '2.5' is not a whole number"},
    {"-1\n", "line 1: the count '-1' is negative"},
    {"99999999999999999999\n", "line 1: the count '99999999999999999999' is too large"},
    {"300 200 100 0.5 0.9\n", "line 1: '200' follows the count, which stands alone on its line"},
    {"\n\n2\n1 2 3 4 5\n", "line 5: the file ends where record 2 of 2 is expected"},
    {"2\n1 2 3 4 5", "line 3: the file ends where record 2 of 2 is expected"},
    {"1\n1 2 3 4 5\n6 7 8 9 10\n", "line 3: the count announces 1 records; '6' follows them"},
    {"1\n1 2 3 4\n", "line 2: record 1 of 1 holds 4 numbers; 5 are needed (x y z angle score)"},
    {"1\n1 2 3 4 5 6 7\n",
     "line 2: record 1 of 1 holds 6 or more numbers; 5 are needed (x y z angle score)"},
    {"1\n1 2 abc 4 5\n", "line 2: record 1 of 1: z 'abc' is not a number"},
    {"1\n1 2 3 inf 5\n", "line 2: record 1 of 1: angle 'inf' is not a finite number"},
    {"1\n1e39 2 3 4 5\n", "line 2: record 1 of 1: x '1e39' is not a finite number"},
    {"1\n1 2 3 4 five\n", "line 2: record 1 of 1: score 'five' is not a number"},
    {"x,y,angle\n1,2,3\n", "line 1: the header names no 'z' column (x, y, z and angle are needed)"},
    {"x y z angle score\n",
     "line 1: the header names no 'x' column (x, y, z and angle are needed)"},
    {"x,y,z,angle,x\n", "line 1: the header names 'x' twice"},
    {"\nx,y,z,angle\n1,2,3,4\n1,2,3\n", "line 4: 3 fields where the header names 4"},
    {"x,y,z,angle\n1,2,3,4,5\n", "line 2: 5 fields where the header names 4"},
    {"x,y,z,angle\n1,,3,4\n", "line 2: y is empty"},
    {"x,y,z,angle\n1,2,3,0.5rad\n", "line 2: angle '0.5rad' is not a number"},
    {"x,y,z,angle\n1,2,nan,4\n", "line 2: z 'nan' is not a finite number"},
    {"x,y,z,angle\n1 2,2,3,4\n", "line 2: x '1 2' is not a number"},
};

TEST(ReadAnnotations, MalformedFilesAreRefusedInOneLine) {
  for (const malformed_case& c : malformed_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text), "Invalid annotations file 'a.txt', " + c.what + ".");
  }
}

TEST(ReadAnnotations, ACandidatesTableReadsBackItsPlacements) {
  std::vector<hypothesis> list(3);
  list[0] = {0.1f, -2.5e-7f, 3e8f, 0.75f, 6.2f};
  list[1] = {-0.0f, 1, 2, 0.9f, -3};
  list[2] = {1e-40f, 5, 6, 0.5f, 7};
  std::ostringstream out;
  write_candidates_csv(list, out);
  const std::vector<hypothesis> back = parsed(out.str());
  ASSERT_EQ(back.size(), list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(fixtures::bits(back[k].x), fixtures::bits(list[k].x));
    EXPECT_EQ(fixtures::bits(back[k].y), fixtures::bits(list[k].y));
    EXPECT_EQ(fixtures::bits(back[k].z), fixtures::bits(list[k].z));
    EXPECT_EQ(fixtures::bits(back[k].angle), fixtures::bits(list[k].angle));
  }
}

TEST(ReadAnnotations, FromAFileAndNot) {
  fixtures::TempDir dir;
  std::vector<hypothesis> out;
  read_annotations(dir.write("a.csv", "x,y,z,angle\n1,2,3,4\n").c_str(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].z, 3);

  // The name holds an escape character, which the message must show as the four characters \x1b.
  // The directory part is expected unchanged, so this relies on a temporary path without such
  // characters.
  const std::string missing = (dir.path() / "missing\x1b.txt").string();
  testing::internal::CaptureStderr();
  std::string message;
  try {
    read_annotations(missing.c_str(), out);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "Cannot read annotations file '" + (dir.path() / "missing\\x1b.txt").string() +
                         "', it cannot be opened (No such file or directory).");
}

}  // namespace
