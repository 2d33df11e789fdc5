#pragma once
// What the differential tests share: bit-for-bit comparisons of records, images and lists, the
// thread counts the split paths run at, and a draw from the seeded generator.

#include <CImg.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "bytes/hypothesis.h"

namespace differential {

using cimg_library::CImg;
using cimg_library::CImgList;

inline unsigned int draw(std::mt19937& rng) { return static_cast<unsigned int>(rng()); }

// Thread counts the split paths run at: one, and more than this machine may have.
inline constexpr std::size_t thread_counts[] = {1, 3, 8};

template <typename T>
inline bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void expect_same_list(const std::vector<hypothesis>& fast,
                             const std::vector<hypothesis>& slow) {
  ASSERT_EQ(fast.size(), slow.size());
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_TRUE(same_bits(fast[i], slow[i]))
        << "entry " << i << ": " << fast[i].x << ' ' << fast[i].y << ' ' << fast[i].z << ' '
        << fast[i].angle << ' ' << fast[i].score << " vs " << slow[i].x << ' ' << slow[i].y << ' '
        << slow[i].z << ' ' << slow[i].angle << ' ' << slow[i].score;
}

template <typename T>
inline void expect_same_image(const CImg<T>& fast, const CImg<T>& slow, const char* what,
                              std::size_t i) {
  ASSERT_EQ(fast.width(), slow.width()) << what << ' ' << i;
  ASSERT_EQ(fast.height(), slow.height()) << what << ' ' << i;
  ASSERT_EQ(fast.depth(), slow.depth()) << what << ' ' << i;
  ASSERT_EQ(fast.spectrum(), slow.spectrum()) << what << ' ' << i;
  if (fast.size()) {
    ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(T)), 0)
        << what << ' ' << i;
  }
}

template <typename T>
inline void expect_same_images(const CImgList<T>& fast, const CImgList<T>& slow, const char* what) {
  ASSERT_EQ(fast.size(), slow.size()) << what;
  for (unsigned int i = 0; i < fast.size(); ++i) {
    expect_same_image(fast[i], slow[i], what, i);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace differential
