/*
 * Checks the mesh readers' number parsing against known answers. For floats the answer comes from
 * the C library: strtof_whole says whether strtof consumes the whole token, and parse_float must
 * agree on acceptance and on the value's bits, over random tokens and then chosen edge cases. For
 * integers a table lists the expected result, including which refusals are due to size.
 */
#include "io/text_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// What scanf's "%f" takes of a whole token: strtof, and the token read to its end.
bool strtof_whole(const std::string& t, float& value) {
  char* end = nullptr;
  value = std::strtof(t.c_str(), &end);
  // strtof stops at the first character it cannot use, so "12x" leaves end short of the token's
  // end. It also skips leading white space, which has to be ruled out separately, and an empty
  // token would otherwise pass as read to its end.
  return !t.empty() && end == t.c_str() + t.size() &&
         !std::isspace(static_cast<unsigned char>(t[0]));
}

}  // namespace

TEST(TextNumbers, ParseFloatIsStrtofOnWholeTokens) {
  // Random tokens (fixed seed) of every shape a mesh file holds, and some it should not:
  // signs, many digits, exponents near the float range's ends, hex, words, stray characters.
  std::mt19937 random(31);
  const char* const pieces[] = {"0", "1",   "9",   ".", "e",
                                "E", "-",   "+",   "x", "0x",
                                "p", "inf", "nan", "5", "00000000000000000000001",
                                "a"};
  for (int n = 0; n < 200000; ++n) {
    std::string t;
    const int parts = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < parts; ++k) {
      if (random() % 3 == 0)
        t += std::to_string(random() % 100000);
      else
        t += pieces[random() % (sizeof pieces / sizeof *pieces)];
    }
    if (random() % 4 == 0) t += "e" + std::to_string(static_cast<int>(random() % 100) - 50);
    SCOPED_TRACE(t);
    float ours = 0, expected = 0;
    const bool accepted = mesh_text::parse_float(t, ours);
    ASSERT_EQ(accepted, strtof_whole(t, expected));
    if (accepted) {
      // NaNs may differ in their bits, so only being NaN is required; other values must match to
      // the bit, which also checks the sign of zero.
      if (std::isnan(expected))
        ASSERT_TRUE(std::isnan(ours));
      else
        ASSERT_EQ(std::memcmp(&ours, &expected, sizeof ours), 0) << ours << " " << expected;
    }
  }
  // The ends of the float range: 1e-46 underflows to 0, 1e39 overflows to infinity and 0x1p-149 is
  // the smallest subnormal. All of these are whole tokens to strtof, so the values are compared
  // unconditionally.
  for (const char* t : {"1e-46", "1e39", "-1e39", "3.4028235e38", "1.17549435e-38", "0x1p-149",
                        "+.5", "-0", "1.", ".1e1"}) {
    SCOPED_TRACE(t);
    float ours = 0, expected = 0;
    ASSERT_EQ(mesh_text::parse_float(t, ours), strtof_whole(t, expected));
    EXPECT_EQ(std::memcmp(&ours, &expected, sizeof ours), 0);
  }
}

TEST(TextNumbers, ParseIntegerTakesSignedDigitsOf64Bits) {
  struct integer_case {
    const char* text;
    bool accepted, too_large;
    std::int64_t value;
  };
  // The largest 64-bit value is accepted and one more is refused with too_large set; malformed
  // text is refused with too_large left false, so a caller can tell the two apart.
  const integer_case cases[] = {
      {"0", true, false, 0},
      {"+17", true, false, 17},
      {"-4", true, false, -4},
      {"9223372036854775807", true, false, INT64_MAX},
      {"9223372036854775808", false, true, 0},
      {"99999999999999999999999", false, true, 0},
      {"", false, false, 0},
      {"-", false, false, 0},
      {"1.0", false, false, 0},
      {"1e3", false, false, 0},
      {"--1", false, false, 0},
      {" 1", false, false, 0},
  };
  for (const integer_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t value = 0;
    bool too_large = false;
    EXPECT_EQ(mesh_text::parse_integer(c.text, value, too_large), c.accepted);
    EXPECT_EQ(too_large, c.too_large);
    if (c.accepted) {
      EXPECT_EQ(value, c.value);
    }
  }
}
