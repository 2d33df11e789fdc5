#include "draw/viewer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"
#include "mesh.h"
#include "thread_limit.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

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
    const scoped_thread_limit limit(threads);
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

TEST(RenderView, IdentityPoseMatrixIsTheStartingPose) {
  // The top view goes through the viewer's pose-matrix path; with the identity it must give
  // exactly the starting pose.
  fixtures::TempDir dir;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  vertices.load_off(primitives, colors,
                    dir.write("room.off", fixtures::wall_and_floor_off()).c_str());
  paint_gray(primitives, colors);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  CImg<unsigned char> start, posed;
  render_view(make_background(), vertices, primitives, colors, nullptr, start);
  render_view(make_background(), vertices, primitives, colors, identity, posed);
  EXPECT_EQ(posed, start);
  EXPECT_NE(start, make_background());
}

TEST(RenderView, DrawsAnObjectWithoutFacesAsItsVertices) {
  // Four vertices far enough apart to land on four pixels, and no faces (and so no colours).
  const CImg<float> vertices(4, 3, 1, 1, 0., 300., 0., 150., 0., 0., 300., 150., 0., 0., 0., 300.);
  CImg<unsigned char> image;
  render_view(make_background(), vertices, CImgList<unsigned int>(), CImgList<unsigned char>(),
              nullptr, image);
  long points = 0;
  cimg_forXY(image, x, y) points +=
      image(x, y, 0, 0) == 200 && image(x, y, 0, 1) == 200 && image(x, y, 0, 2) == 200;
  EXPECT_EQ(points, 4);
}

TEST(RenderView, RejectsAPrimitiveThatNamesAMissingVertex) {
  const CImg<float> vertices(3, 3, 1, 1, 0., 1., 0., 0., 0., 1., 0., 0., 0.);
  const CImgList<unsigned int> primitives(CImg<unsigned int>::vector(0, 1, 3));
  const CImgList<unsigned char> colors(1, 3, 1, 1, 1, 160);
  CImg<unsigned char> image;
  cimg_library::cimg::exception_mode(0);  // keep the expected error off the test log
  EXPECT_THROW(render_view(make_background(), vertices, primitives, colors, nullptr, image),
               cimg_library::CImgArgumentException);
  cimg_library::cimg::exception_mode(1);
}
