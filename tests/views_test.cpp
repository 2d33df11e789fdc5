#include "views.h"

#include <gtest/gtest.h>

using cimg_library::CImg;
using cimg_library::CImgList;

TEST(MakeBackground, IsLightBlueAt640By480) {
  const CImg<unsigned char> background = make_background();
  EXPECT_EQ(background.width(), 640);
  EXPECT_EQ(background.height(), 480);
  EXPECT_EQ(background.depth(), 1);
  ASSERT_EQ(background.spectrum(), 3);
  const unsigned char expected[3] = {230, 230, 255};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const CImg<unsigned char> channel = background.get_channel(c);
    EXPECT_EQ(channel.min(), expected[c]);
    EXPECT_EQ(channel.max(), expected[c]);
  }
}

TEST(ResetDisplayObject, MakesADeepCopyOfTheScene) {
  CImg<float> scene_vertices(3, 3, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8);
  CImgList<unsigned int> scene_primitives(CImg<unsigned int>::vector(0, 1, 2));
  CImgList<unsigned char> scene_colors(1, 1, 3, 1, 1, 160);
  // Whatever the display object held before is replaced.
  CImg<float> vertices(9, 3, 1, 1, 7);
  CImgList<unsigned int> primitives(4, 1, 2, 1, 1, 0u);
  CImgList<unsigned char> colors(4, 1, 3, 1, 1, 9);
  reset_display_object(scene_vertices, scene_primitives, scene_colors, vertices, primitives,
                       colors);

  EXPECT_EQ(vertices, scene_vertices);
  ASSERT_EQ(primitives.size(), 1u);
  ASSERT_EQ(colors.size(), 1u);
  EXPECT_EQ(primitives[0], scene_primitives[0]);
  EXPECT_EQ(colors[0], scene_colors[0]);

  // Changing the copy leaves the scene as it was.
  vertices(0, 0) = 100;
  primitives[0][0] = 2;
  colors[0][0] = 0;
  EXPECT_EQ(scene_vertices(0, 0), 0);
  EXPECT_EQ(scene_primitives[0][0], 0u);
  EXPECT_EQ(scene_colors[0][0], 160);
}
