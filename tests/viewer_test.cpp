#include "draw/viewer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "parallel.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Restores the thread count when a test ends, however it ends.
struct ThreadLimit {
  explicit ThreadLimit(std::size_t n) { thread_limit() = n; }
  ~ThreadLimit() { thread_limit() = 0; }
};

}  // namespace

// Split over threads, posing must give the viewer's serial loop bit for bit: the frames are
// compared with CImg's pixel for pixel.
TEST(PoseVertices, EveryThreadCountGivesTheViewersSerialLoop) {
  CImg<float> vertices(200003, 3);
  cimg_library::cimg::srand(12);
  vertices.rand(-5000, 5000);
  const CImg<float> matrix(4, 3, 1, 1, 0.31, -0.72, 0.05, 17.5, 0.66, 0.29, -0.43, -3.25, 0.12,
                           0.61, 0.83, 400.125);
  CImg<float> expected(vertices.width(), 3);
  cimg_forX(vertices, l) {
    const float x = vertices(l, 0), y = vertices(l, 1), z = vertices(l, 2);
    expected(l, 0) = matrix(0, 0) * x + matrix(1, 0) * y + matrix(2, 0) * z + matrix(3, 0);
    expected(l, 1) = matrix(0, 1) * x + matrix(1, 1) * y + matrix(2, 1) * z + matrix(3, 1);
    expected(l, 2) = matrix(0, 2) * x + matrix(1, 2) * y + matrix(2, 2) * z + matrix(3, 2);
  }
  for (const std::size_t threads : {1u, 2u, 3u, 7u, 16u}) {
    SCOPED_TRACE(threads);
    const ThreadLimit limit(threads);
    CImg<float> posed(5, 5, 1, 1, -1);  // replaced, whatever it held
    pose_vertices(matrix, vertices, posed);
    ASSERT_EQ(posed.width(), vertices.width());
    ASSERT_EQ(posed.height(), 3);
    EXPECT_EQ(std::memcmp(posed.data(), expected.data(), expected.size() * sizeof(float)), 0);
  }
}

// In a build without a display the viewer cannot open its window; a bad object is rejected
// before it tries.
TEST(ViewObject3d, HeadlessBuildThrowsInsteadOfShowing) {
  const CImg<float> vertices(3, 3, 1, 1, 0, 100, 0, 0, 0, 100, 0, 0, 0);
  const CImgList<unsigned char> colors(1, 1, 3, 1, 1, 200);
  EXPECT_THROW(view_object3d(make_background(), view_title, vertices,
                             CImgList<unsigned int>(CImg<unsigned int>::vector(0, 1, 2)), colors),
               cimg_library::CImgDisplayException);
  EXPECT_THROW(view_object3d(make_background(), view_title, vertices,
                             CImgList<unsigned int>(CImg<unsigned int>::vector(0, 1, 3)), colors),
               cimg_library::CImgArgumentException);
}
