// sort_like_cimg against CImg 3.2.1's own sort with permutations, as _draw_object3d calls it:
// the same sorted values and the same permutation, ties included, at every thread count.

#include "draw/cimg_sort.h"

#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "parallel.h"
#include "thread_limit.h"

using cimg_library::CImg;

namespace {

struct sort_case {
  const char* name;
  std::size_t n;
  unsigned distinct;  // 0: a random permutation of 0 .. n-1; else values drawn from this many
  std::size_t threads;
};

// From 65536 values on, the halves of the partitions go to other threads.
const sort_case cases[] = {
    {"one value", 1, 0, 1},
    {"two values", 2, 0, 1},
    {"three values, the median of three alone", 3, 0, 1},
    {"four values, the first partition", 4, 0, 1},
    {"a permutation", 1000, 0, 1},
    {"pairs of ties", 1000, 500, 1},
    {"three distinct values", 1000, 3, 1},
    {"all equal", 1000, 1, 1},
    {"a large permutation, one thread", 200000, 0, 1},
    {"a large permutation, two threads", 200000, 0, 2},
    {"a large permutation, seven threads", 200000, 0, 7},
    {"many ties, seven threads", 200000, 40, 7},
    {"all equal, four threads", 100000, 1, 4},
    {"just above the parallel size", 65536, 100, 3},
};

//! sort_like_cimg on threads threads against CImg's sort, both orders: the values bit for bit
//! (NaN equals nothing, and a zero's sign is part of where it went) and the permutation.
void expect_sorts_like_cimg(const CImg<float>& values, std::size_t threads) {
  const std::size_t n = values.size();
  for (const bool increasing : {true, false}) {
    SCOPED_TRACE(increasing ? "increasing" : "decreasing");
    CImg<float> theirs(values);
    CImg<unsigned int> their_permutation;
    theirs.sort(their_permutation, increasing);

    CImg<float> ours(values);
    CImg<unsigned int> our_permutation(static_cast<unsigned int>(n));
    for (std::size_t i = 0; i < n; ++i) our_permutation[i] = static_cast<unsigned int>(i);
    {
      const scoped_thread_limit limit(threads);
      sort_like_cimg(ours.data(), our_permutation.data(), n, increasing);
    }
    EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), n * sizeof(float)), 0);
    ASSERT_EQ(our_permutation.size(), their_permutation.size());
    std::size_t first_difference = n;
    for (std::size_t i = 0; i < n && first_difference == n; ++i)
      if (our_permutation[i] != their_permutation[i]) first_difference = i;
    EXPECT_EQ(first_difference, n) << "the permutations part at " << first_difference;
  }
}

class SortLikeCImg : public ::testing::TestWithParam<sort_case> {};

TEST_P(SortLikeCImg, SameValuesAndPermutationAsCImg) {
  const sort_case& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.n * 31 + c.distinct));
  CImg<float> values(static_cast<unsigned int>(c.n));
  if (c.distinct == 0) {
    std::vector<unsigned int> order(c.n);
    for (std::size_t i = 0; i < c.n; ++i) order[i] = static_cast<unsigned int>(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i = 0; i < c.n; ++i) values[i] = static_cast<float>(order[i]);
  } else {
    std::uniform_int_distribution<unsigned> pick(0, c.distinct - 1);
    for (float& v : values) v = 0.25f * static_cast<float>(pick(rng)) - 3.f;
  }
  expect_sorts_like_cimg(values, c.threads);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortLikeCImg, ::testing::ValuesIn(cases), case_name());

// A NaN compares false both ways, so it stops both scans of a partition, wherever it lies and
// whatever the pivot; infinities and signed zeros are ordinary values. The partitions' scans
// test four values at a time, and must stop where CImg's do.
TEST(SortLikeCImg, UnorderedValuesStopTheScansWhereCImgsStop) {
  const std::size_t n = 100000;
  std::mt19937 rng(7);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 0.f, -0.f};
  std::uniform_int_distribution<int> pick(0, 99);
  CImg<float> values(static_cast<unsigned int>(n));
  for (float& v : values) {
    const int k = pick(rng);
    v = k < 5 ? specials[k] : 0.5f * static_cast<float>(k % 30);
  }
  expect_sorts_like_cimg(values, 3);
}

}  // namespace
