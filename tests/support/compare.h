#pragma once
// Comparisons of long sequences that fail in a few lines: a systematic fault must not print a
// line per element, so these stop at the first few differences and name their indices.

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

namespace fixtures {

//! How many differences a failed comparison lists before it stops looking.
inline constexpr std::size_t differences_shown = 5;

//! Success when same(i) holds for every i in [0, n); else a failure listing, for the first
//! few i where it does not, "at <i>: <describe(i)>".
template <typename Same, typename Describe>
testing::AssertionResult all_same(std::size_t n, Same same, Describe describe) {
  std::ostringstream out;
  std::size_t found = 0;
  for (std::size_t i = 0; i < n && found < differences_shown; ++i)
    if (!same(i)) {
      out << (found ? "\n" : "") << "at " << i << ": " << describe(i);
      ++found;
    }
  if (!found) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << (found < differences_shown ? "differences:\n" : "first differences (stopped):\n")
         << out.str();
}

//! Success when the two sequences (size(), operator[]) have the same size and equal elements;
//! else the sizes, or the first few differing elements with their indices.
template <typename Actual, typename Expected>
testing::AssertionResult same_elements(const Actual& actual, const Expected& expected) {
  if (actual.size() != expected.size())
    return testing::AssertionFailure()
           << "sizes differ: " << actual.size() << " vs expected " << expected.size();
  return all_same(
      actual.size(), [&](std::size_t i) { return actual[i] == expected[i]; },
      [&](std::size_t i) {
        return testing::PrintToString(actual[i]) + " vs expected " +
               testing::PrintToString(expected[i]);
      });
}

}  // namespace fixtures
