/*
 * Runs the scene and human mesh loaders on small OFF files and checks both the containers they
 * fill and the exact text they print. Each test writes its input into a temporary folder of its
 * own, loads it by path with stdout captured, and then compares the results. The two loaders
 * differ on an empty mesh: the scene loader accepts it and reports 0 vertices, while the human
 * loader throws.
 */
#include "mesh.h"

#include <gtest/gtest.h>

#include "helpers.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

struct Scene {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;

  // Loads the file and returns what was printed.
  std::string load(const std::string& path) {
    // The capture has to be running before the call, because the loader prints while it works.
    testing::internal::CaptureStdout();
    load_scene_mesh(path.c_str(), vertices, primitives, colors);
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace

TEST(LoadSceneMesh, PaintsEveryFaceGrayAndPrintsCounts) {
  fixtures::TempDir dir;
  const std::string path = dir.write("scene.off", fixtures::coloured_quad_off);
  Scene scene;
  EXPECT_EQ(scene.load(path), "Scene: " + path + " \nScene vertices: 4 \n");
  const CImg<float>& vertices = scene.vertices;
  const CImgList<unsigned int>& primitives = scene.primitives;
  const CImgList<unsigned char>& colors = scene.colors;
  // The width is the number of vertices and the height the three coordinates, so a coordinate is
  // read as vertices(vertex, axis).
  EXPECT_EQ(vertices.width(), 4);
  EXPECT_EQ(vertices.height(), 3);
  ASSERT_EQ(primitives.size(), 2u);
  ASSERT_EQ(colors.size(), 2u);
  for (const auto& c : colors) {
    ASSERT_EQ(c.size(), 3u);
    for (unsigned char v : c) EXPECT_EQ(v, 160);
  }
}

TEST(LoadSceneMesh, EmptySceneIsAccepted) {
  fixtures::TempDir dir;
  const std::string path = dir.write("empty.off", fixtures::empty_off);
  Scene scene;
  EXPECT_EQ(scene.load(path), "Scene: " + path + " \nScene vertices: 0 \n");
  EXPECT_EQ(scene.primitives.size(), 0u);
  EXPECT_EQ(scene.colors.size(), 0u);
}

TEST(LoadHumanMesh, CentresTheBoundingBoxAndCopiesTheVertices) {
  fixtures::TempDir dir;
  const std::string path = dir.write("human.off", fixtures::offcentre_human_off);
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  testing::internal::CaptureStdout();
  load_human_mesh(path.c_str(), vertices, primitives, colors, working_copy);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Human vertices: 5 \n");

  // x 10..20 -> -5..5 (the mean, 13.2, would give other values); y -4..2 -> -3..3;
  // z 100..101 -> -0.5..0.5.
  const float expected[3][5] = {
      {-5, -4, -3, -2, 5}, {-3, 3, 1, 2, 0}, {-0.5f, 0, 0.5f, -0.5f, -0.25f}};
  for (int axis = 0; axis < 3; ++axis)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(vertices(j, axis), expected[axis][j]) << axis << "," << j;
  EXPECT_TRUE(working_copy.is_sameXYZC(vertices));
  // CImg's == compares the values in order but not the dimensions, hence the shape check before
  // it. The pointer check after it shows that the copy has its own storage, so moving one leaves
  // the other alone.
  EXPECT_EQ(working_copy, vertices);
  EXPECT_NE(working_copy.data(), vertices.data());
}

TEST(LoadHumanMesh, FailuresComeFromCImgAndPrintNothing) {
  fixtures::TempDir dir;
  struct Case {
    const char* name;
    const char* text;  // nullptr: the file does not exist
  } cases[] = {{"missing.off", nullptr}, {"empty.off", fixtures::empty_off}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without text only gets a path and no file is written, so the loader meets a name that
    // doesn't exist.
    const std::string path = c.text ? dir.write(c.name, c.text) : (dir.path() / c.name).string();
    CImg<float> vertices, working_copy;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // CImgException is the base of CImg's exceptions, so the two cases may throw different types.
    EXPECT_THROW(load_human_mesh(path.c_str(), vertices, primitives, colors, working_copy),
                 cimg_library::CImgException);
    testing::internal::GetCapturedStderr();
    // The vertex count must not be printed for a load that failed. What went to stderr is dropped
    // unchecked.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}
