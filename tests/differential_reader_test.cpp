// The fast response reader against its straightforward form (tests/support/reference.h), on
// edge cases and on random texts with fixed seeds, in place and streamed, at 1 and at several
// threads whatever the machine.

#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "differential.h"
#include "helpers.h"
#include "hypotheses.h"
#include "reference.h"
#include "thread_limit.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;
using namespace differential;

namespace {

// ---------------------------------------------------------------------------------------------
// Response reader

struct parsed {
  // Both results of a parse: the records it fills in and the score it returns.
  std::vector<hypothesis> list;
  float max_score = 0;
};

parsed parse_fast(const std::string& text) {
  parsed p;
  std::istringstream in(text);
  p.max_score = parse_hypotheses(in, p.list);
  return p;
}

// Each parse builds its own stream, because reading uses one up.
parsed parse_slow(const std::string& text) {
  parsed p;
  std::istringstream in(text);
  p.max_score = reference::parse_hypotheses(in, p.list);
  return p;
}

// Reads one text three ways, streamed, by the reference and in place, and holds both fast results
// to the reference. The tests state no expected values themselves, so malformed text needs only
// agreement.
void expect_same_parse(const std::string& text) {
  SCOPED_TRACE("text: \"" + (text.size() > 200 ? text.substr(0, 200) + "..." : text) + "\"");
  const parsed fast = parse_fast(text), slow = parse_slow(text);
  // A plain EXPECT_EQ would fail on two equal NaNs and accept -0 for 0.
  EXPECT_TRUE(same_bits(fast.max_score, slow.max_score));
  expect_same_list(fast.list, slow.list);
  // In place, as a mapped file is read, from a block of exactly the text's size.
  parsed in_place;
  // The temporary that owns the copy lives until the end of this full expression, so the block
  // outlasts the call. With no spare byte or terminator after the text, a read past its end leaves
  // the allocation.
  in_place.max_score =
      parse_hypotheses(fixtures::exact_copy(text).get(), text.size(), in_place.list);
  EXPECT_TRUE(same_bits(in_place.max_score, slow.max_score));
  expect_same_list(in_place.list, slow.list);
}

// Numbers and near-numbers where formatted float input has its corners: what it accepts,
// where it stops, what fails, overflow, underflow to subnormals and to zero.
const char* const edge_tokens[] = {"1e",
                                   "1.",
                                   ".5",
                                   "-",
                                   "+",
                                   "+.e3",
                                   "1e+",
                                   "1e-",
                                   "0x10",
                                   "0e5",
                                   "00e5",
                                   "-0e1",
                                   "+0",
                                   "-0",
                                   ".",
                                   ".e1",
                                   "e5",
                                   "E5",
                                   "1e5e3",
                                   "1.5.3",
                                   "1.5abc",
                                   "12-3",
                                   "1e+5+3",
                                   "1E3",
                                   "1e+0005",
                                   "+1",
                                   "++1",
                                   "+-1",
                                   "-+1",
                                   "0.",
                                   "00.5",
                                   "0000",
                                   "1,5",
                                   "inf",
                                   "-inf",
                                   "nan",
                                   "infinity",
                                   "NaN",
                                   "abc",
                                   "3.4028235e38",
                                   "3.40282357e38",
                                   "3.4028236e38",
                                   "-3.4028236e38",
                                   "1e39",
                                   "1e400",
                                   "1e-38",
                                   "1.17549435e-38",
                                   "1e-40",
                                   "1e-45",
                                   "1.4e-45",
                                   "7.006e-46",
                                   "7e-46",
                                   "0.7e-45",
                                   "1e-46",
                                   "1e-50",
                                   "-1e-400",
                                   "1e-99999",
                                   "1e99999",
                                   "0e99999",
                                   "12345678901234567890123456789e-20",
                                   "0.000000000000000000000000000000000000000000001",
                                   "16777217",
                                   "16777219",
                                   "33554433",
                                   "0.1",
                                   "-0.0",
                                   "855",
                                   "1.5e",
                                   "2.e3",
                                   "2.e",
                                   ".0",
                                   "\xa0"
                                   "5",
                                   "5\xa0",
                                   "\x01",
                                   "1\x00"
                                   "2"};

TEST(DifferentialReader, EdgeTokensInEveryField) {
  for (const char* token : edge_tokens) {
    const std::string t(token);
    expect_same_parse(t + " 1 2 3 4 5");                  // as the count
    expect_same_parse("2 " + t + " 2 3 4 5 6 7 8 9 10");  // as x of the first record
    // The score is the fifth number of a record in the text.
    expect_same_parse("2 1 2 3 4 " + t + " 6 7 8 9 10");  // as the first score
    // The token is glued to the 9, so an unfinished one is completed by it: "1e" becomes 1e9 and
    // "-" becomes -9. Where the token already ends a number, the 9 extends it or is left over.
    expect_same_parse("3 1 2 3 4 5 6 7 8 " + t + "9 10 11 12");
    // Here and in the next text the input ends with the token, so the reader must decide without a
    // following byte. This one comes after a complete record, the next one in the first.
    expect_same_parse("2 1 2 3 4 5 " + t);
    expect_same_parse("1 " + t);
  }
}

TEST(DifferentialReader, CountsAndShortFiles) {
  // The counts are empty, zero, negative, fractional, overflowing or larger than the records
  // present. "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3" announces three records but holds two, and
  // 18446744073709551616 is 2^64, one more than a 64-bit count can hold.
  const char* const texts[] = {"",
                               " ",
                               "\n\t\v\f\r",
                               "0",
                               "-1",
                               "-0.5",
                               "0.5",
                               "2.9 1 2 3 4 5 6 7 8 9 10 11 12",
                               "1e3 1 2 3 4 5",
                               "1e400 1 2 3 4 5",
                               "nan 1 2 3 4 5",
                               "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3",
                               "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3 7",
                               "5 1 2",
                               "5 0 0 0 0 0",
                               "5 0 0 0 0",
                               "5 -0 0 0 0",
                               "2 1 2 3 0.5 0.9\n4 5\n6 1.0\n0.3",
                               "1\n\n1\t2\r\n3\v4\f5",
                               "2\n1 2 3 4 -5 6 7 8 9 -6",
                               "18446744073709551616 1 2 3 4 5",
                               "1e30 1 2 3 4 5 6"};
  for (const char* text : texts) expect_same_parse(text);
}

// A random decimal number in one of many shapes, mostly valid.
std::string random_number(std::mt19937& rng) {
  // Draws from 0 to 99 make the thresholds below percentages.
  std::uniform_int_distribution<int> pick(0, 99);
  // Gives lo to hi digits, both ends included; with lo = 0 the result may be empty.
  auto digits = [&](int lo, int hi) {
    std::string d;
    const int n = std::uniform_int_distribution<int>(lo, hi)(rng);
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(rng) % 10);
    return d;
  };
  std::string s;
  // A fifth get a minus, a tenth a plus, the rest no sign.
  const int sign = pick(rng);
  if (sign < 20)
    s += '-';
  else if (sign < 30)
    s += '+';
  const int shape = pick(rng);
  if (shape < 30) {
    s += digits(1, 5);
  } else if (shape < 60) {
    // No digits may come before the point, which gives forms such as ".5".
    s += digits(0, 4) + "." + digits(1, 6);
  } else if (shape < 70) {
    s += digits(1, 3) + ".";
  } else if (shape < 85) {
    // Up to 40 digits on each side is far more than a float can hold, so rounding must take long
    // tails into account, and 40 digits before the point can already overflow.
    s += digits(1, 40) + "." + digits(0, 40);
  } else {
    s += digits(1, 2) + "." + digits(0, 9);
  }
  const int e = pick(rng);
  if (e < 25) {
    s += (pick(rng) < 50 ? "e" : "E");
    // The exponent's sign is drawn apart from its size, so all three spellings occur: e5, e+5 and
    // e-5.
    const int es = pick(rng);
    if (es < 30)
      s += '-';
    else if (es < 45)
      s += '+';
    s += std::to_string(std::uniform_int_distribution<int>(0, 50)(rng));
  } else if (e < 27) {
    // The range is -100 to 20, so most of these are tiny and many underflow to zero.
    s += "e" + std::to_string(std::uniform_int_distribution<int>(-60, 60)(rng) - 40);
  }
  return s;
}

// The single space is listed three times to make it the most frequent. The callers draw an index
// modulo 10, so that number must change with the length of this list.
const char* const separators[] = {" ", " ", " ", "\n", "\t", "  ", "\r\n", "\v", "\f", " \n "};

std::string random_text(std::mt19937& rng, int records) {
  std::uniform_int_distribution<int> pick(0, 999);
  std::string text;
  // Seven in ten texts announce the true count. The others announce three records too many, add a
  // fraction, write the count with a sign and exponent, or put a random number in its place.
  const int count_shape = pick(rng);
  if (count_shape < 700)
    text = std::to_string(records);
  else if (count_shape < 800)
    text = std::to_string(records + 3);
  else if (count_shape < 850)
    text = std::to_string(records) + ".7";
  else if (count_shape < 900)
    text = "+" + std::to_string(records) + "e0";
  else
    text = random_number(rng);
  // Up to three numbers are left over, never enough for another record of five.
  const int numbers = 5 * records + pick(rng) % 4;
  for (int i = 0; i < numbers; ++i) {
    // One draw decides both questions: below 985 a separated number, from 985 to 994 a number
    // glued to the text before it, from 995 an edge token, glued as well. Glued, 12 and 3.5 read
    // as 123.5.
    const int glue = pick(rng);
    // Mostly separated; now and then numbers run together or malformed text comes in.
    if (glue < 985) text += separators[pick(rng) % 10];
    if (glue >= 995)
      text += edge_tokens[static_cast<std::size_t>(pick(rng)) % std::size(edge_tokens)];
    else
      text += random_number(rng);
  }
  return text;
}

TEST(DifferentialReader, RandomTexts) {
  // The fixed seed makes every run test the same sequence of texts.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const int records = std::uniform_int_distribution<int>(0, 12)(rng);
    expect_same_parse(random_text(rng, records));
    // A fatal failure inside a helper only returns from that helper, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
}

// Decimal expansions exactly halfway between neighbouring floats, and just either side of
// halfway, normal and subnormal: where a conversion that is not correctly rounded shows.
TEST(DifferentialReader, TiesAndSubnormalsConvertAsTheStreamDoes) {
  std::mt19937 rng(7);
  std::string text;
  int n = 0;
  // The longest output is one digit, the point, 1100 decimals, a four-character exponent and the
  // terminator, 1107 bytes in all.
  char buffer[1200];
  for (int i = 0; i < 20000; ++i) {
    // Patterns below 0x00800000 are zero and the subnormals, and 0x7f800000 is infinity. Every
    // fourth value is therefore subnormal or zero, and the others are drawn from all finite
    // non-negative floats.
    const std::uint32_t bits = i % 4 == 0 ? draw(rng) % 0x00800000u : draw(rng) % 0x7f800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double next =
        static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()));
    // For f = 16777216 the next float is 16777218 and the halfway point 16777217, which no float
    // can represent.
    const double half = (static_cast<double>(f) + next) / 2;  // exact in double
    // A halfway point is a multiple of 2^-150, so its decimal expansion ends well within 1100
    // digits and is printed without rounding.
    std::snprintf(buffer, sizeof buffer, "%.*e", 1100, half);
    std::string tie(buffer);
    // Mantissa and exponent are split so that the zeros can be trimmed and digits added before the
    // exponent.
    const std::size_t e = tie.find('e');
    std::string mantissa = tie.substr(0, e), exponent = tie.substr(e);
    while (mantissa.size() > 2 && mantissa.back() == '0') mantissa.pop_back();
    text += ' ' + mantissa + exponent;
    // The tie 1.6777217e+07 rounds to the even neighbour, 16777216, but with these digits added it
    // must round up to 16777218. A reader that drops late digits gets the second one wrong.
    text += ' ' + mantissa + "000000000001" + exponent;  // just above the tie
    // Nine significant digits are enough to identify any float, so this must read back as f
    // itself.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
    text += ' ';
    text += buffer;
    n += 3;
  }
  // Pads the last record to five numbers. The 60000 numbers from 20000 rounds already divide
  // evenly, so this matters only if the loop above changes.
  while (n % 5) {
    text += " 1";
    ++n;
  }
  // The text starts with a space, which keeps the count apart from the first number.
  expect_same_parse(std::to_string(n / 5) + text);
}

TEST(DifferentialReader, LargeFilesAcrossBlocksAndThreads) {
  std::mt19937 rng(99);
  std::string text = "250000";
  for (int i = 0; i < 250000 * 5; ++i) text += separators[draw(rng) % 10] + random_number(rng);
  const fixtures::TempDir dir;
  // The second case puts a broken number nine tenths of the way in, where blocks read ahead by
  // other threads must not count. The third is cut off at two thirds, wherever that falls. The
  // last replaces the six digits of 250000 with 10, so nearly all of the file lies beyond the
  // announced records.
  struct {
    const char* name;
    std::string text;
  } const cases[] = {
      {"complete", text},
      {"failing_late",
       text.substr(0, text.size() * 9 / 10) + " 1.5e+ " + text.substr(text.size() * 9 / 10)},
      {"short", text.substr(0, text.size() * 2 / 3)},
      {"count_ten", "10" + text.substr(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string(c.name) + ".txt", c.text);
    parsed slow;
    testing::internal::CaptureStdout();
    // The reference runs once per case, and each thread count is compared with that result.
    slow.max_score = reference::read_hypotheses(path.c_str(), slow.list);
    const std::string slow_out = testing::internal::GetCapturedStdout();
    for (std::size_t n : thread_counts) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      const scoped_thread_limit limit(n);
      parsed fast;
      testing::internal::CaptureStdout();
      fast.max_score = read_hypotheses(path.c_str(), fast.list);
      // What is printed must match too, whatever the number of threads.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), slow_out);
      EXPECT_TRUE(same_bits(fast.max_score, slow.max_score));
      expect_same_list(fast.list, slow.list);
    }
  }
}

TEST(DifferentialReader, PipesAreReadAsStreams) {
  // A named pipe is no regular file: it is read in blocks as they arrive, not mapped.
  std::mt19937 rng(3);
  std::string text = "40000";
  // Three numbers are missing, so the last record breaks off after two.
  for (int i = 0; i < 40000 * 5 - 3; ++i) text += separators[draw(rng) % 10] + random_number(rng);
  const fixtures::TempDir dir;
  // A reader that stops early must not take the test down with the writer.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  parsed results[2];
  // Each reader gets a pipe and a writer of its own, because bytes read from a pipe are gone.
  for (int form = 0; form < 2; ++form) {
    const std::string path = (dir.path() / ("pipe" + std::to_string(form))).string();
    // A failed assertion returns from the test, so this one must come before the thread starts:
    // destroying a thread that has not been joined ends the program.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for writing waits for a reader, and a pipe holds only a limited amount, so
    // writing from the reading thread would block forever. Capturing by reference works because
    // the join below comes before path goes out of scope.
    std::thread writer([&path, &text] { std::ofstream(path, std::ios::binary) << text; });
    testing::internal::CaptureStdout();
    results[form].max_score = form == 0
                                  ? read_hypotheses(path.c_str(), results[form].list)
                                  : reference::read_hypotheses(path.c_str(), results[form].list);
    // Ends the capture and discards the output; this test compares only scores and records.
    testing::internal::GetCapturedStdout();
    writer.join();
  }
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(same_bits(results[0].max_score, results[1].max_score));
  expect_same_list(results[0].list, results[1].list);
}

// The same line, with the reason the plain form does not give.
TEST(DifferentialReader, MissingFileIsReportedTheSameWay) {
  const fixtures::TempDir dir;
  const std::string path = (dir.path() / "missing.txt").string();
  std::vector<hypothesis> fast, slow;
  testing::internal::CaptureStderr();
  // A file that cannot be opened gives a score of 0 and, as checked at the end, no records.
  EXPECT_EQ(read_hypotheses(path.c_str(), fast), 0.0f);
  const std::string fast_err = testing::internal::GetCapturedStderr();
  // Only one capture of stderr can be active, so the first is collected before this one begins.
  testing::internal::CaptureStderr();
  reference::read_hypotheses(path.c_str(), slow);
  const std::string slow_err = testing::internal::GetCapturedStderr();
  // Without this, two readers that both said nothing would pass the comparison.
  ASSERT_FALSE(slow_err.empty());
  EXPECT_EQ(fast_err, slow_err);
  EXPECT_TRUE(fast.empty());
}

}  // namespace
