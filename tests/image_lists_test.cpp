#include "image_lists.h"

#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "thread_limit.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Sizes on both sides of the array made on every core (from 65536 headers) and of a power of
// two, which CImg's allocated width rounds to.
constexpr unsigned int sizes[] = {0, 1, 17, 32768, 40000, 65536, 65537};
constexpr std::size_t thread_counts[] = {1, 3, 8};

template <typename T>
CImgList<T> filled_list(unsigned int n) {
  CImgList<T> list(n);
  cimglist_for(list, l) list[l].assign(1, 3, 1, 1, static_cast<T>(l));
  return list;
}

// Filled, grown past its allocated width (CImg moves the headers into an array of its own
// and frees this one with delete[]), then freed.
void expect_usable(CImgList<unsigned int>& made) {
  const unsigned int n = made.size();
  cimglist_for(made, l) made[l].assign(1, 2, 1, 1, static_cast<unsigned int>(l));
  const unsigned int grown = made._allocated_width + 1;
  while (made.size() < grown) made.insert(CImg<unsigned int>(1, 1, 1, 1, 7u));
  ASSERT_EQ(made.size(), grown);
  for (unsigned int l = 0; l < n; ++l) ASSERT_EQ(made[l](0, 1), l);
  EXPECT_EQ(made.back()(0), 7u);
}

TEST(AssignEmptyImages, BothFormsGiveEmptyImagesThatCImgUsesAsItsOwn) {
  for (std::size_t threads : thread_counts)
    for (unsigned int n : sizes) {
      SCOPED_TRACE(testing::Message() << n << " images, " << threads << " threads");
      const scoped_thread_limit limit(threads);
      CImgList<unsigned int> made = filled_list<unsigned int>(500), expected;
      assign_empty_images(made, n);
      expected.assign(n);
      ASSERT_EQ(made.size(), expected.size());
      EXPECT_EQ(made._allocated_width, expected._allocated_width);
      for (unsigned int l = 0; l < n; ++l) ASSERT_TRUE(made[l].is_empty()) << l;
      expect_usable(made);
      CImgList<unsigned int> exact = filled_list<unsigned int>(500);
      assign_empty_images_exactly(exact, n);
      ASSERT_EQ(exact.size(), n);
      EXPECT_EQ(exact._allocated_width, n ? std::max(16u, n) : 0u);
      for (unsigned int l = 0; l < n; ++l) ASSERT_TRUE(exact[l].is_empty()) << l;
      expect_usable(exact);
    }
}

TEST(AssignEmptyImages, AnArrayMadeOnEveryCoreIsFreedByTheListsDestructor) {
  const scoped_thread_limit limit(8);
  for (unsigned int n : {65537u, 200000u}) {
    CImgList<unsigned char> list;
    assign_empty_images(list, n);
    cimglist_for(list, l) list[l].assign(1, 3, 1, 1, static_cast<unsigned char>(l));
    EXPECT_EQ(list[n - 1](0, 2), static_cast<unsigned char>(n - 1));
  }  // a cookie that delete[] misread would show under the sanitizers here
}

TEST(FreeImages, EmptiesTheListsAtEveryThreadCount) {
  for (std::size_t threads : thread_counts)
    for (unsigned int n : sizes) {
      SCOPED_TRACE(testing::Message() << n << " images, " << threads << " threads");
      const scoped_thread_limit limit(threads);
      CImgList<unsigned int> primitives = filled_list<unsigned int>(n);
      CImgList<unsigned char> colors = filled_list<unsigned char>(n / 2 + 3), alone = colors;
      free_images(primitives, colors);
      free_images(alone);
      EXPECT_TRUE(primitives.is_empty());
      EXPECT_TRUE(colors.is_empty());
      EXPECT_TRUE(alone.is_empty());
      EXPECT_EQ(primitives._data, nullptr);
      EXPECT_EQ(colors._data, nullptr);
    }
}

}  // namespace
