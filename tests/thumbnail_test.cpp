// The report's thumbnail against the viewer's own top view of the same object (render_view),
// which it replaces at its small size: the same pixels covered, the nearer object in front,
// each face in its own colour, and no fault on what the renderer would refuse.

#include "report/thumbnail.h"

#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "helpers.h"
#include "outputs/view_files.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// A box standing on the floor (y down: above it at negative y), in one colour.
void box_at(float x, float z, const std::array<unsigned char, 3>& colour, CImg<float>& vertices,
            CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  vertices = CImg<float>::box3d(primitives, 300, 900, 200);
  vertices.get_shared_row(0) += x;
  vertices.get_shared_row(1) -= 900;
  vertices.get_shared_row(2) += z;
  colors.assign(primitives.size(), 1, 3, 1, 1);
  for (CImg<unsigned char>& c : colors) c.fill(colour[0], colour[1], colour[2]);
}

bool is_background(const CImg<unsigned char>& image, int x, int y) {
  return image(x, y, 0, 0) == 230 && image(x, y, 0, 1) == 230 && image(x, y, 0, 2) == 255;
}

}  // namespace

// The viewer draws the axes in the lower left corner, which the thumbnail leaves out: the
// pixels compared are those above them.
TEST(Thumbnail, CoversWhatTheViewersTopViewCovers) {
  CImg<float> floor, box;
  CImgList<unsigned int> floor_faces, box_faces;
  CImgList<unsigned char> floor_colors, box_colors;
  fixtures::floor_scene(30, 100, 4, floor, floor_faces, floor_colors);
  box_at(600, 2000, {255, 0, 0}, box, box_faces, box_colors);
  CImg<unsigned char> thumb;
  draw_thumbnail(floor, floor_faces, floor_colors, box, box_faces, box_colors, 160, 120, thumb);
  ASSERT_EQ(thumb.width(), 160);
  ASSERT_EQ(thumb.height(), 120);
  ASSERT_EQ(thumb.spectrum(), 3);

  CImg<float> whole(floor);
  CImgList<unsigned int> whole_faces(floor_faces);
  CImgList<unsigned char> whole_colors(floor_colors);
  whole.append_object3d(whole_faces, box, box_faces);
  whole_colors.insert(box_colors);
  const std::array<float, 16> top = top_pose_matrix();
  CImg<unsigned char> view;
  render_view(make_background(160, 120), whole, whole_faces, whole_colors, top.data(), view);

  int both = 0, either = 0, red_both = 0, red_either = 0;
  for (int y = 0; y < 120 - 45; ++y)
    for (int x = 0; x < 160; ++x) {
      const bool a = !is_background(thumb, x, y), b = !is_background(view, x, y);
      both += a && b;
      either += a || b;
      // The box in front of the floor: red in both, whatever the light.
      const bool ra = a && thumb(x, y, 0, 1) == 0 && thumb(x, y, 0, 0) > 0,
                 rb = b && view(x, y, 0, 1) == 0 && view(x, y, 0, 0) > 0;
      red_both += ra && rb;
      red_either += ra || rb;
    }
  ASSERT_GT(either, 3000);
  EXPECT_GE(both, 0.97 * either) << both << " of " << either;
  ASSERT_GT(red_either, 20);
  EXPECT_GE(red_both, 0.8 * red_either) << red_both << " of " << red_either;
}

TEST(Thumbnail, AFaceSquarelyFacingTheCameraShowsItsOwnColour) {
  CImg<float> floor, box;
  CImgList<unsigned int> floor_faces, box_faces;
  CImgList<unsigned char> floor_colors, box_colors;
  fixtures::floor_scene(20, 100, 0, floor, floor_faces, floor_colors);
  const std::array<int, 3> box_colour{12, 34, 250};
  box_at(500, 500, {12, 34, 250}, box, box_faces, box_colors);
  CImg<unsigned char> thumb;
  draw_thumbnail(floor, floor_faces, floor_colors, box, box_faces, box_colors, 160, 120, thumb);
  int floor_pixels = 0, box_pixels = 0, other = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      if (is_background(thumb, x, y)) continue;
      const std::array<int, 3> c{thumb(x, y, 0, 0), thumb(x, y, 0, 1), thumb(x, y, 0, 2)};
      if (c == std::array<int, 3>{200, 200, 200})
        ++floor_pixels;
      else if (c == box_colour)
        ++box_pixels;
      else
        ++other;
      // Anything else is a side of the box, which perspective shows at an angle: its colour,
      // darker, never below a third.
      if (c != std::array<int, 3>{200, 200, 200})
        for (int k = 0; k < 3; ++k) {
          EXPECT_LE(c[k], box_colour[k]) << x << "," << y;
          EXPECT_GE(c[k], box_colour[k] / 3) << x << "," << y;
        }
    }
  EXPECT_GT(floor_pixels, 1000);
  EXPECT_GT(box_pixels, 100);
  EXPECT_LT(other, box_pixels);
}

// What the thumbnail is given comes from files: nothing it holds may make it read past the
// vertices or write past the picture.
TEST(Thumbnail, DrawsWhatItCanOfAnyObject) {
  const struct {
    const char* what;
    std::vector<std::vector<unsigned int>> faces;
    std::size_t vertices;
    bool drawn;
  } cases[] = {
      {"no vertices, no faces", {}, 0, false},
      {"a face naming a missing vertex", {{0, 1, 9}}, 3, false},
      {"faces of 0 and of 5 corners", {{}, {0, 1, 2, 0, 1}}, 3, false},
      {"a point and a segment", {{0}, {1, 2}}, 3, true},
      {"a triangle with no colour", {{0, 1, 2}, {0, 2, 1}}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CImg<float> vertices(static_cast<unsigned int>(c.vertices), c.vertices ? 3 : 0);
    for (unsigned int j = 0; j < c.vertices; ++j) {
      vertices(j, 0) = j == 1 ? 1000.f : 0.f;
      vertices(j, 1) = 0;
      vertices(j, 2) = j == 2 ? 1000.f : 0.f;
    }
    CImgList<unsigned int> faces;
    CImgList<unsigned char> colors;
    for (const auto& f : c.faces) {
      CImg<unsigned int> face(1, static_cast<unsigned int>(f.size()));
      for (std::size_t q = 0; q < f.size(); ++q) face[static_cast<unsigned int>(q)] = f[q];
      face.move_to(faces);
    }
    if (!faces.is_empty()) CImg<unsigned char>::vector(9, 99, 199).move_to(colors);
    CImg<unsigned char> thumb;
    draw_thumbnail(vertices, faces, colors, CImg<float>(), CImgList<unsigned int>(),
                   CImgList<unsigned char>(), 40, 30, thumb);
    bool drawn = false;
    cimg_forXY(thumb, x, y) drawn |= !is_background(thumb, x, y);
    EXPECT_EQ(drawn, c.drawn);
  }
}

// A wall through the middle of a floor, seen edge on from above, is the line the viewer draws
// of it, across the floor and darker than it; a face of a fine mesh that falls on one pixel
// leaves no such mark.
TEST(Thumbnail, AFaceSeenEdgeOnIsItsLine) {
  CImg<float> floor;
  CImgList<unsigned int> floor_faces;
  CImgList<unsigned char> floor_colors;
  fixtures::floor_scene(10, 100, 0, floor, floor_faces, floor_colors);
  CImgList<unsigned int> wall_faces;
  CImgList<unsigned char> wall_colors;
  const CImg<float> wall(CImg<float>(4, 3, 1, 1,                //
                                     0., 1000., 1000., 0.,      // x
                                     0., 0., -1000., -1000.,    // y: up from the floor
                                     500., 500., 500., 500.));  // z: the floor's middle
  CImg<unsigned int>::vector(0, 1, 2, 3).move_to(wall_faces);
  CImg<unsigned char>::vector(200, 200, 200).move_to(wall_colors);
  for (const bool with_wall : {false, true}) {
    SCOPED_TRACE(with_wall ? "with the wall" : "the floor alone");
    CImg<float> vertices(floor);
    CImgList<unsigned int> faces(floor_faces);
    CImgList<unsigned char> colors(floor_colors);
    if (with_wall) {
      vertices.append_object3d(faces, wall, wall_faces);
      colors.insert(wall_colors);
    }
    CImg<unsigned char> thumb;
    draw_thumbnail(vertices, faces, colors, CImg<float>(), CImgList<unsigned int>(),
                   CImgList<unsigned char>(), 160, 120, thumb);
    int darkest_row = 0;
    for (int y = 0; y < 120; ++y) {
      int dark = 0;
      for (int x = 0; x < 160; ++x) dark += !is_background(thumb, x, y) && thumb(x, y, 0, 0) < 150;
      darkest_row = std::max(darkest_row, dark);
    }
    if (with_wall)
      EXPECT_GT(darkest_row, 60);
    else
      EXPECT_EQ(darkest_row, 0);
  }
}
