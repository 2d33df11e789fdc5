#include "draw/viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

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

// --- The loop's pieces, fed a display's state by hand: a headless CImgDisplay keeps its keys,
// buttons, wheel and pointer as a real one does, and only refuses to show anything. ---------

namespace {

namespace cimg = cimg_library::cimg;
using cimg_library::CImgDisplay;

// One triangle, and a display of the background's size with the pointer at its centre.
struct LoopFixture {
  CImg<unsigned char> background = make_background();
  CImg<float> vertices = CImg<float>(3, 3, 1, 1, 0, 100, 0, 0, 0, 100, 0, 0, 0);
  CImgList<unsigned int> primitives = CImgList<unsigned int>(CImg<unsigned int>::vector(0, 1, 2));
  CImgList<unsigned char> colors = CImgList<unsigned char>(1, 1, 3, 1, 1, 200);
  view_state s{background, vertices, primitives, colors};
  CImgDisplay disp;

  LoopFixture() {
    disp._width = 640;
    disp._height = 480;
    point_at(320, 240);
    starting_pose(s.bounds, disp.width(), disp.height(), nullptr, s.pose);
    s.init_pose = false;
    s.redraw = false;
  }
  void point_at(int x, int y) {
    disp._mouse_x = x;
    disp._mouse_y = y;
  }
};

}  // namespace

// A notch moves the object focale / 20 = 25 units nearer (z offset down), the other way
// as many units away, and the wheel is spent, so the next turn does not zoom again.
TEST(FollowMouse, EachWheelNotchMovesTheObjectAFixedStep) {
  const struct {
    int notches;
    float z_offset;
  } cases[] = {{1, -25.f}, {-1, 25.f}, {3, -75.f}, {-2, 50.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notches);
    LoopFixture f;
    f.disp.set_wheel(c.notches);
    follow_mouse(f.s, f.disp);
    EXPECT_EQ(f.s.pose.z_offset, c.z_offset);
    EXPECT_EQ(f.disp.wheel(), 0);
    EXPECT_TRUE(f.s.redraw);
    EXPECT_FALSE(f.s.clicked) << "a wheel notch is no drag";
    follow_mouse(f.s, f.disp);
    EXPECT_EQ(f.s.pose.z_offset, c.z_offset);
  }
}

// Drags, one turn at the press and one after the move: the right button zooms by
// focale / 400 per pixel, the middle button and Ctrl+left shift by the pixels moved.
TEST(FollowMouse, DragsZoomAndShiftByThePixelsMoved) {
  const struct {
    const char* name;
    unsigned int button;  // CImgDisplay::set_button's number: 1 left, 2 right, 3 middle
    bool ctrl;
    int to_x, to_y;
    float x_offset, y_offset, z_offset;
  } cases[] = {
      {"right, upwards", 2, false, 320, 200, 0, 0, -50},
      {"right, downwards", 2, false, 320, 280, 0, 0, 50},
      {"middle", 3, false, 350, 230, 30, -10, 0},
      {"Ctrl and left", 1, true, 300, 260, -20, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture f;
    if (c.ctrl) f.disp.set_key(cimg::keyCTRLLEFT);
    const CImg<float> matrix = f.s.pose.matrix;
    f.disp.set_button(c.button);
    follow_mouse(f.s, f.disp);
    EXPECT_TRUE(f.s.clicked);
    f.point_at(c.to_x, c.to_y);
    follow_mouse(f.s, f.disp);
    EXPECT_EQ(f.s.pose.x_offset, c.x_offset);
    EXPECT_EQ(f.s.pose.y_offset, c.y_offset);
    EXPECT_EQ(f.s.pose.z_offset, c.z_offset);
    EXPECT_EQ(f.s.pose.matrix, matrix) << "no turn";
    f.disp.set_button();
    follow_mouse(f.s, f.disp);
    EXPECT_FALSE(f.s.clicked);
  }
}

TEST(FollowMouse, BothButtonsRestoreTheStartingPose) {
  LoopFixture f;
  f.disp.set_button(1);
  follow_mouse(f.s, f.disp);
  f.point_at(400, 240);
  follow_mouse(f.s, f.disp);
  EXPECT_NE(f.s.pose.matrix(0, 0), 1.f) << "the left drag turned the object";
  f.disp.set_button(2);
  follow_mouse(f.s, f.disp);
  EXPECT_TRUE(f.s.init_pose);
  EXPECT_EQ(f.disp.button(), 0u);
}

// Which keys end a view: Escape, and W only with Ctrl held; any other key, with Ctrl or
// without, leaves s.key 0 and the view open.
TEST(TakeKey, OnlyEscapeAndCtrlWEndTheView) {
  const struct {
    const char* name;
    unsigned int key;
    bool ctrl;
    bool ends;
  } cases[] = {
      {"Escape", cimg::keyESC, false, true},   {"Ctrl+W", cimg::keyW, true, true},
      {"W", cimg::keyW, false, false},         {"Q", cimg::keyQ, false, false},
      {"Enter", cimg::keyENTER, false, false}, {"Ctrl+Q", cimg::keyQ, true, false},
      {"Ctrl+P", cimg::keyP, true, false},     {"Ctrl alone", cimg::keyCTRLLEFT, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture f;
    if (c.ctrl) f.disp.set_key(cimg::keyCTRLLEFT);
    f.disp.set_key(c.key);
    take_key(f.s, f.disp);
    EXPECT_EQ(f.s.key, c.ends ? c.key : 0u);
  }
}

// The shortcuts that change only the loop's state act once per press, and their key is
// released, as CImg's loop releases it.
TEST(TakeKey, CtrlShortcutsActOncePerPress) {
  LoopFixture f;
  f.disp.set_key(cimg::keyCTRLLEFT);
  f.disp.set_key(cimg::keyX);
  take_key(f.s, f.disp);
  EXPECT_FALSE(f.s.display_axes);
  EXPECT_TRUE(f.s.redraw);
  EXPECT_FALSE(f.disp.is_keyX());
  EXPECT_EQ(f.s.key, 0u);
  f.s.redraw = false;
  take_key(f.s, f.disp);
  EXPECT_FALSE(f.s.display_axes) << "the same press taken twice";
  EXPECT_FALSE(f.s.redraw);

  f.disp.set_key(cimg::keyZ);
  take_key(f.s, f.disp);
  EXPECT_TRUE(f.s.zbuffer.is_empty());
  f.disp.set_key(cimg::keyF1);
  take_key(f.s, f.disp);
  EXPECT_EQ(f.s.render_static, 0);
  EXPECT_EQ(f.s.render_motion, -1) << "in motion, the bounding box";
  take_key(f.s, f.disp);
  EXPECT_EQ(f.s.render_motion, -1);
}

// Ctrl+Z turns the z-buffer off and back on at the size of the frame, which follows the window:
// after the window has grown, a z-buffer of the background's size would be smaller than the
// frame it is drawn with. (fit_window resizes the display itself, which needs a display: the
// state is set here as it leaves it.)
TEST(TakeKey, CtrlZBringsTheZBufferBackAtTheWindowsSize) {
  LoopFixture f;
  f.disp._width = 900;
  f.disp._height = 700;
  f.s.visu0 = f.background.get_resize(f.disp, 1);
  f.s.zbuffer.assign(f.disp.width(), f.disp.height());
  f.disp.set_key(cimg::keyCTRLLEFT);
  f.disp.set_key(cimg::keyZ);
  take_key(f.s, f.disp);
  ASSERT_TRUE(f.s.zbuffer.is_empty());
  f.disp.set_key(cimg::keyZ);
  take_key(f.s, f.disp);
  EXPECT_EQ(f.s.zbuffer.width(), 900);
  EXPECT_EQ(f.s.zbuffer.height(), 700);
  EXPECT_EQ(f.s.zbuffer.max(), 0.0f);
}

// CImgDisplay's key() shows only the key held now; a key pressed and released while a frame
// was drawn is in its log alone. It must end the view once the frame is done, and the loop
// must not wait for another event first.
TEST(TakeKey, AKeyPressedAndReleasedDuringAFrameIsTakenAfterIt) {
  const struct {
    const char* name;
    bool ctrl;
    unsigned int key;
    unsigned int ends_with;
  } cases[] = {
      {"Escape", false, cimg::keyESC, cimg::keyESC},
      {"W, Ctrl held", true, cimg::keyW, cimg::keyW},
      {"W", false, cimg::keyW, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture f;
    if (c.ctrl) f.disp.set_key(cimg::keyCTRLLEFT);
    take_key(f.s, f.disp);  // the turn before the frame
    EXPECT_FALSE(key_waiting(f.s, f.disp));
    f.disp.set_key(c.key).set_key(c.key, false);  // during the frame
    ASSERT_EQ(f.disp.key(), 0u);
    EXPECT_TRUE(key_waiting(f.s, f.disp));
    take_key(f.s, f.disp);
    EXPECT_EQ(f.s.key, c.ends_with);
    EXPECT_FALSE(key_waiting(f.s, f.disp)) << "taken once";
  }
}

// A shortcut pressed and released during a frame acts once, not again in every later turn.
TEST(TakeKey, AShortcutMissedDuringAFrameActsOnce) {
  LoopFixture f;
  f.disp.set_key(cimg::keyCTRLLEFT);
  take_key(f.s, f.disp);
  f.disp.set_key(cimg::keyX).set_key(cimg::keyX, false);
  take_key(f.s, f.disp);
  EXPECT_FALSE(f.s.display_axes);
  take_key(f.s, f.disp);
  EXPECT_FALSE(f.s.display_axes);
  f.disp.set_key(cimg::keyX).set_key(cimg::keyX, false);  // pressed again
  take_key(f.s, f.disp);
  EXPECT_TRUE(f.s.display_axes);
}

// The display object's one check and the fallback for vertices alone, which the viewer and
// the renderer share.
TEST(PrepareDisplayObject, ShowsVerticesAloneAsPointsAndRejectsMissingVertices) {
  const CImg<float> vertices(3, 3, 1, 1, 0, 100, 0, 0, 0, 100, 0, 0, 0);
  CImgList<unsigned int> points;
  CImgList<unsigned char> point_colors;
  const CImgList<unsigned char> one_colour(1, 1, 3, 1, 1, 7);
  EXPECT_TRUE(prepare_display_object("test", vertices, CImgList<unsigned int>(), one_colour, 3,
                                     points, point_colors));
  ASSERT_EQ(points.size(), 3u);
  ASSERT_EQ(point_colors.size(), 3u);
  for (unsigned int l = 0; l < 3; ++l) {
    EXPECT_EQ(points[l], CImg<unsigned int>::vector(l));
    EXPECT_EQ(point_colors[l], CImg<unsigned char>(1, 3, 1, 1, l == 0 ? 7 : 200));
  }
  const CImgList<unsigned int> triangle(CImg<unsigned int>::vector(0, 1, 2));
  EXPECT_FALSE(
      prepare_display_object("test", vertices, triangle, one_colour, 3, points, point_colors));
  EXPECT_TRUE(points.is_empty());
  EXPECT_TRUE(point_colors.is_empty());
  EXPECT_FALSE(prepare_display_object("test", CImg<float>(), CImgList<unsigned int>(),
                                      CImgList<unsigned char>(), 3, points, point_colors));
  cimg::exception_mode(0);  // keep the expected error off the test log
  EXPECT_THROW(prepare_display_object("test", vertices,
                                      CImgList<unsigned int>(CImg<unsigned int>::vector(0, 1, 3)),
                                      one_colour, 3, points, point_colors),
               cimg_library::CImgArgumentException);
  cimg::exception_mode(1);
}

// The check is made on every core, and CImg's own check says what is wrong: each fault of a
// large object, early, in the middle or last, must give CImg's verdict and message.
TEST(PrepareDisplayObject, RefusesWhatCImgRefusesWithItsMessage) {
  const unsigned int n = 300000;
  const CImg<float> vertices(n, 3, 1, 1, 1.f);
  CImgList<unsigned int> good(n);
  CImgList<unsigned char> grey(n, 1, 3, 1, 1, 160);
  const unsigned int sizes[] = {1, 2, 3, 4, 5, 6, 9, 12};
  cimglist_for(good, l) {
    good[l].assign(1, sizes[l % 8]);
    cimg_forY(good[l], i) good[l][i] = (l + static_cast<unsigned int>(i)) % n;
  }
  struct fault {
    const char* what;
    std::function<void(CImgList<unsigned int>&, CImgList<unsigned char>&)> make;
  };
  const fault faults[] = {
      {"none", [](auto&, auto&) {}},
      {"a missing vertex in a point",
       [&](auto& p, auto&) { p[8] = CImg<unsigned int>::vector(n); }},
      {"a missing second vertex of a sphere",
       [&](auto& p, auto&) { p[n / 2].assign(1, 5, 1, 1, 0).at(1) = n + 7; }},
      {"a missing fourth vertex of a quadrangle, last",
       [&](auto& p, auto&) { p[n - 1] = CImg<unsigned int>::vector(0, 1, 2, n); }},
      {"a textured triangle's texture coordinates out of range (not checked)",
       [&](auto& p, auto&) { p[5] = CImg<unsigned int>::vector(0, 1, 2, n, n, n, n, n, n); }},
      {"a primitive of 7 indices", [&](auto& p, auto&) { p[n / 3].assign(1, 7, 1, 1, 0); }},
      {"a primitive of none", [&](auto& p, auto&) { p[n - 2].assign(); }},
      {"an empty colour", [&](auto&, auto& c) { c[n / 2 + 1].assign(); }},
      {"two colours too many",
       [&](auto&, auto& c) { c.insert(2, CImg<unsigned char>(1, 3, 1, 1, 0)); }},
      {"an empty light texture", [&](auto&, auto& c) { c.insert(CImg<unsigned char>()); }},
      {"a light texture in depth",
       [&](auto&, auto& c) { c.insert(CImg<unsigned char>(2, 2, 2, 3, 0)); }},
      {"vertices of 4 rows", [](auto&, auto&) {}},
  };
  cimg::exception_mode(0);  // keep the expected errors off the test log
  for (const std::size_t threads : {1, 3, 8}) {
    const scoped_thread_limit limit(threads);
    for (const fault& f : faults) {
      SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(threads) + " threads");
      CImgList<unsigned int> primitives(good);
      CImgList<unsigned char> colors(grey);
      f.make(primitives, colors);
      const CImg<float> shown =
          std::strcmp(f.what, "vertices of 4 rows") ? vertices : CImg<float>(n, 4, 1, 1, 1.f);
      CImg<char> cimg_message(1024);
      const bool valid =
          shown.is_object3d(primitives, colors, CImgList<float>(), true, cimg_message);
      CImgList<unsigned int> points;
      CImgList<unsigned char> point_colors;
      try {
        prepare_display_object("test", shown, primitives, colors, 3, points, point_colors);
        EXPECT_TRUE(valid) << cimg_message.data();
      } catch (const cimg_library::CImgArgumentException& e) {
        EXPECT_FALSE(valid);
        EXPECT_NE(std::strstr(e.what(), cimg_message.data()), nullptr) << e.what();
      }
    }
  }
  cimg::exception_mode(1);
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
