// ombrelo-render's command line and its run: the views, the legend on them and the files, on
// a crafted scene whose colours and places are known.

#include "render_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "colour_scale.h"
#include "helpers.h"
#include "mesh.h"
#include "outputs/legend.h"
#include "verdict.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// A 100 × 200 × 100 box, so that a copy placed inside the room leaves its bounding box, and
// with it the view's scale, as it is.
const char* const box_human_off =
    "OFF\n8 6 0\n"
    "0 0 0\n100 0 0\n100 200 0\n0 200 0\n0 0 100\n100 0 100\n100 200 100\n0 200 100\n"
    "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 0 4 7 3\n4 1 2 6 5\n";

// Hypothesis A (score 1, red) hangs before the wall's upper left, within reach of the wall
// only; B (score 0.5, cyan) stands on the floor's front right, within reach of the floor only.
const char* const responses_txt =
    "2\n"
    "150 -850 900 0 1\n"
    "850 -100 150 0 0.5\n";

struct pixel_class {
  long count = 0;
  double x = 0, y = 0;  // centroid
};

bool is_red(const CImg<unsigned char>& img, int x, int y) {
  return img(x, y, 0, 0) > 120 && img(x, y, 0, 1) < 60 && img(x, y, 0, 2) < 60;
}
bool is_cyan(const CImg<unsigned char>& img, int x, int y) {
  return img(x, y, 0, 0) < 60 && img(x, y, 0, 1) > 120 && img(x, y, 0, 2) > 120;
}
bool is_heat_blue(const CImg<unsigned char>& img, int x, int y) {
  return img(x, y, 0, 0) < 40 && img(x, y, 0, 1) < 40 && img(x, y, 0, 2) > 80;
}

template <typename Test>
pixel_class classify(const CImg<unsigned char>& img, Test test) {
  pixel_class c;
  cimg_forXY(img, x, y) if (test(img, x, y)) {
    ++c.count;
    c.x += x;
    c.y += y;
  }
  if (c.count) {
    c.x /= static_cast<double>(c.count);
    c.y /= static_cast<double>(c.count);
  }
  return c;
}

void expect_background_corner(const CImg<unsigned char>& img) {
  // The axes sit in the lower left corner; the other three show the backdrop.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{img.width() - 1, 0},
                             std::pair{img.width() - 1, img.height() - 1}}) {
    SCOPED_TRACE("corner " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(img(x, y, 0, 0), 230);
    EXPECT_EQ(img(x, y, 0, 1), 230);
    EXPECT_EQ(img(x, y, 0, 2), 255);
  }
}

// The crafted run of one command line, in a temporary folder.
struct crafted_run {
  fixtures::TempDir dir;
  std::string out;  // standard output
  std::array<CImg<unsigned char>, 3> views;

  explicit crafted_run(std::vector<std::string> options) {
    const std::string scene = dir.write("room.off", fixtures::wall_and_floor_off());
    const std::string human = dir.write("box.off", box_human_off);
    const std::string responses = dir.write("responses.txt", responses_txt);
    std::vector<std::string> words{"ombrelo-render", "-o", (dir.path() / "out").string()};
    words.insert(words.end(), options.begin(), options.end());
    for (const std::string& a :
         {scene, human, responses, std::string("0"), std::string("1"), std::string("0.5")})
      words.push_back(a);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    render_options parsed;
    std::string problem;
    EXPECT_EQ(parse_render_options(static_cast<int>(argv.size()), argv.data(), parsed, problem),
              render_request::run)
        << problem;
    testing::internal::CaptureStdout();
    render_views(parsed);
    out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 3; ++i) views[static_cast<std::size_t>(i)].load_png(path(i + 1).c_str());
  }

  std::string path(int view) const {
    return (dir.path() / "out" / ("view" + std::to_string(view) + ".png")).string();
  }

  std::string expected_out() const {
    const std::string d = dir.path().string();
    return "Scene: " + d + "/room.off \nScene vertices: 242 \nHuman vertices: 8 \nRead " + d +
           "/responses.txt\n1 0.5\nWrote " + path(1) + "\nWrote " + path(2) + "\nWrote " + path(3) +
           "\n";
  }
};

}  // namespace

// The size table catches a width taken for the height and a scale taken from the wrong side.
TEST(RenderViews, FrontViewsOfACraftedRun) {
  const struct {
    std::vector<std::string> options;
    int width, height;
  } cases[] = {{{}, 640, 480}, {{"--size", "321x200"}, 321, 200}, {{"--size=200x300"}, 200, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const crafted_run run(c.options);
    EXPECT_EQ(run.out, run.expected_out());
    for (const CImg<unsigned char>& view : run.views) {
      EXPECT_EQ(view.width(), c.width);
      EXPECT_EQ(view.height(), c.height);
      EXPECT_EQ(view.depth(), 1);
      EXPECT_EQ(view.spectrum(), 3);
      expect_background_corner(view);
    }
    const double cx = c.width / 2.0, cy = c.height / 2.0;

    // View 1: gray scene; no colour of the scale anywhere.
    EXPECT_EQ(classify(run.views[0], is_red).count, 0);
    EXPECT_EQ(classify(run.views[0], is_cyan).count, 0);
    EXPECT_EQ(classify(run.views[0], is_heat_blue).count, 0);

    // View 2: A's heat on the wall's upper left, the rest of the wall cold blue to its right.
    const pixel_class hot = classify(run.views[1], is_red);
    const pixel_class cold = classify(run.views[1], is_heat_blue);
    ASSERT_GT(hot.count, 50);
    EXPECT_LT(hot.x, cx);
    EXPECT_LT(hot.y, cy);
    ASSERT_GT(cold.count, hot.count);
    EXPECT_GT(cold.x, hot.x);
    // The viewer's scale and centring: the largest extent (1000) spans two thirds of the
    // shorter side; the wall, 500 behind the centre, shrinks by focale / (depth + focale).
    const double shorter = c.width < c.height ? c.width : c.height;
    const double depth = shorter / 3, half_wall = 500 * depth / (depth + 500);
    int left = c.width, right = -1, upper = c.height, lower = -1;
    cimg_forXY(run.views[1], x,
               y) if (is_red(run.views[1], x, y) || is_heat_blue(run.views[1], x, y)) {
      left = std::min(left, x);
      right = std::max(right, x);
      upper = std::min(upper, y);
      lower = std::max(lower, y);
    }
    EXPECT_NEAR(left, cx - half_wall, 1.5);
    EXPECT_NEAR(right, cx + half_wall, 1.5);
    EXPECT_NEAR(upper, cy - half_wall, 1.5);
    EXPECT_NEAR(lower, cy + half_wall, 1.5);

    // View 3: the gray scene again, with A's copy in red at the upper left and B's in cyan at
    // the lower right, in front of the floor.
    EXPECT_EQ(classify(run.views[2], is_heat_blue).count, 0);
    const pixel_class a = classify(run.views[2], is_red);
    const pixel_class b = classify(run.views[2], is_cyan);
    ASSERT_GT(a.count, 20);
    ASSERT_GT(b.count, 20);
    EXPECT_LT(a.x, cx);
    EXPECT_LT(a.y, cy);
    EXPECT_GT(b.x, cx);
    EXPECT_GT(b.y, cy);
  }
}

TEST(RenderViews, TopViewLooksDownOntoTheFloor) {
  const crafted_run front({});
  const crafted_run top({"--view", "top"});
  // The same run: console lines, files, sizes and backdrop.
  EXPECT_EQ(top.out, top.expected_out());
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("view " + std::to_string(i + 1));
    EXPECT_EQ(top.views[i].width(), 640);
    EXPECT_EQ(top.views[i].height(), 480);
    expect_background_corner(top.views[i]);
    EXPECT_NE(top.views[i], front.views[i]);
  }
  // B's heat lies on the floor's front right: seen from above with the far side at the top,
  // that is the lower right. In the front view the floor is seen almost edge on.
  const pixel_class floor_heat = classify(top.views[1], is_cyan);
  ASSERT_GT(floor_heat.count, 200);
  EXPECT_GT(floor_heat.x, 320);
  EXPECT_GT(floor_heat.y, 240);
  EXPECT_GT(floor_heat.count, 4 * classify(front.views[1], is_cyan).count);
  // The copies: A by the wall, at the top; B near the front, at the bottom; both keep their
  // side from left to right.
  const pixel_class a = classify(top.views[2], is_red);
  const pixel_class b = classify(top.views[2], is_cyan);
  ASSERT_GT(a.count, 20);
  ASSERT_GT(b.count, 20);
  EXPECT_LT(a.x, 320);
  EXPECT_LT(a.y, 240);
  EXPECT_GT(b.x, 320);
  EXPECT_GT(b.y, 240);
}

TEST(RenderViews, LegendOnViewsTwoAndThreeOnly) {
  for (const char* view : {"front", "top"}) {
    SCOPED_TRACE(view);
    const crafted_run plain({"--view", view});
    const crafted_run legend({"--view", view, "--legend"});
    EXPECT_EQ(legend.out, legend.expected_out());
    EXPECT_EQ(legend.views[0], plain.views[0]);

    const std::array<int, 4> box = legend_bounds(640, 480, 0, 1);
    ASSERT_GE(box[0], 320) << "at the right edge";
    ASSERT_LT(box[2], 640);
    for (std::size_t i = 1; i < 3; ++i) {
      SCOPED_TRACE("view " + std::to_string(i + 1));
      const CImg<unsigned char>& with = legend.views[i];
      const CImg<unsigned char>& without = plain.views[i];
      long inside = 0, outside = 0, black = 0;
      cimg_forXY(with, x, y) {
        const bool differs = with(x, y, 0, 0) != without(x, y, 0, 0) ||
                             with(x, y, 0, 1) != without(x, y, 0, 1) ||
                             with(x, y, 0, 2) != without(x, y, 0, 2);
        const bool in_box = x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
        (in_box ? inside : outside) += differs;
        if (in_box && !with(x, y, 0, 0) && !with(x, y, 0, 1) && !with(x, y, 0, 2)) ++black;
      }
      EXPECT_EQ(outside, 0);
      EXPECT_GT(inside, 16 * 300);
      EXPECT_GT(black, 100) << "frame and the two values";
      // The bar runs from max_thres (red) at the top to min_thres (dark blue) at the bottom.
      CImg<unsigned char> top_color(3, 1, 1, 1), bottom_color(3, 1, 1, 1);
      colorMap(top_color, 1, 0, 1);
      colorMap(bottom_color, 0, 0, 1);
      const int bar_x = box[2] - 8;
      int bar_top = box[1], bar_bottom = box[3];
      while (bar_top < box[3] &&
             with(bar_x, bar_top, 0, 0) + with(bar_x, bar_top, 0, 1) + with(bar_x, bar_top, 0, 2) !=
                 top_color[0] + top_color[1] + top_color[2])
        ++bar_top;
      while (bar_bottom > box[1] && with(bar_x, bar_bottom, 0, 2) != bottom_color[2]) --bar_bottom;
      ASSERT_GT(bar_bottom - bar_top, 300);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(with(bar_x, bar_top, 0, k), top_color[k]);
        EXPECT_EQ(with(bar_x, bar_bottom, 0, k), bottom_color[k]);
      }
    }
  }
}

namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += w + " ";
  return line;
}

// Parses the words as the command line after the program's name.
render_request parse_words(const std::vector<std::string>& words, render_options& options,
                           std::string& problem) {
  std::vector<const char*> argv{"ombrelo-render"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_render_options(static_cast<int>(argv.size()), argv.data(), options, problem);
}

// Every field, so that an option that sets a second one by mistake shows.
void expect_options(const render_options& actual, const render_options& expected) {
  EXPECT_EQ(actual.output_dir, expected.output_dir);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.top, expected.top);
  EXPECT_EQ(actual.legend, expected.legend);
  EXPECT_EQ(actual.png, expected.png);
  EXPECT_EQ(actual.export_dir, expected.export_dir);
  EXPECT_EQ(actual.candidates, expected.candidates);
  EXPECT_EQ(actual.html, expected.html);
  EXPECT_EQ(actual.annotations, expected.annotations);
  EXPECT_EQ(actual.match_tolerance, expected.match_tolerance);
  EXPECT_EQ(actual.match_angle, expected.match_angle);
  EXPECT_EQ(actual.metrics, expected.metrics);
  EXPECT_EQ(actual.arguments, expected.arguments);
}

// Parses the words, which must ask for a run, into exactly the expected options.
void expect_run(const std::vector<std::string>& words, const render_options& expected) {
  SCOPED_TRACE(joined(words));
  render_options options;
  std::string problem;
  ASSERT_EQ(parse_words(words, options, problem), render_request::run) << problem;
  expect_options(options, expected);
}

const std::vector<std::string> six{"s.off", "h.off", "r.txt", "0", "-1", "0.5"};

// The defaults with the given positional arguments.
render_options defaults(const std::vector<std::string>& arguments = six) {
  render_options o;
  o.arguments = arguments;
  return o;
}

// The defaults with six arguments, and what set changes.
template <typename Set>
render_options defaults_with(Set set) {
  render_options o = defaults();
  set(o);
  return o;
}

}  // namespace

TEST(ParseRenderOptions, AcceptsOptionsAnywhere) {
  const struct {
    std::vector<std::string> words;
    render_options expected;
  } cases[] = {
      {six, defaults()},
      {{"-o", "pics", "--size", "320x200", "--view", "top", "--legend", "s.off", "h.off", "r.txt",
        "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.output_dir = "pics";
         o.width = 320;
         o.height = 200;
         o.top = true;
         o.legend = true;
       })},
      {{"s.off", "h.off", "--size=1x16384", "r.txt", "0", "-opics", "-1", "0.5", "--view=front"},
       defaults_with([](render_options& o) {
         o.output_dir = "pics";
         o.width = 1;
         o.height = 16384;
       })},
      // Negative and fractional thresholds are numbers, not options.
      {{"s.off", "h.off", "r.txt", "-.5", "-1", "-2e3"},
       defaults({"s.off", "h.off", "r.txt", "-.5", "-1", "-2e3"})},
      // After "--" everything is an argument; a seventh is ignored, as Ombrelo ignores it.
      {{"--", "-s.off", "h.off", "r.txt", "0", "-1", "0.5", "--legend"},
       defaults({"-s.off", "h.off", "r.txt", "0", "-1", "0.5"})},
  };
  for (const auto& c : cases) expect_run(c.words, c.expected);
}

TEST(ParseRenderOptions, TheMeshesAndTheTable) {
  const struct {
    std::vector<std::string> words;
    render_options expected;
  } cases[] = {
      {six, defaults()},
      // Pictures only when -o asks for them or nothing else is asked for.
      {{"--export", "meshes", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.export_dir = "meshes";
       })},
      {{"--candidates", "c.csv", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.candidates = "c.csv";
       })},
      {{"--html", "page.html", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.html = "page.html";
       })},
      {{"-o", "p", "--export", "m", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.output_dir = "p";
         o.export_dir = "m";
       })},
      {{"-o", "p", "--no-png", "--export", "m", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.output_dir = "p";
         o.png = false;
         o.export_dir = "m";
       })},
      {{"s.off", "h.off", "r.txt", "--no-png", "0", "-1", "0.5", "--candidates=-"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.candidates = "-";
       })},
      {{"--candidates", "c.csv", "--export=m", "--no-png", "s.off", "h.off", "r.txt", "0", "-1",
        "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.export_dir = "m";
         o.candidates = "c.csv";
       })},
  };
  for (const auto& c : cases) expect_run(c.words, c.expected);
}

TEST(ParseRenderOptions, TheVerdict) {
  const struct {
    std::vector<std::string> words;
    render_options expected;
  } cases[] = {
      // The annotations alone ask for no other output: the pictures, view 4 among them.
      {{"--annotations", "a.csv", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) { o.annotations = "a.csv"; })},
      // The metrics are another output.
      {{"--annotations=a.txt", "--metrics", "-", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.annotations = "a.txt";
         o.metrics = "-";
       })},
      {{"--annotations", "a", "--match-tolerance", "100,0,2.5e2", "--match-angle", "any", "s.off",
        "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.annotations = "a";
         o.match_tolerance = std::array<double, 3>{100, 0, 250};
         o.match_angle = any_heading;
       })},
      {{"--annotations", "a", "--match-tolerance=inf,1,1", "--match-angle=0.5", "--no-png",
        "--metrics", "m.csv", "--candidates", "-", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       defaults_with([](render_options& o) {
         o.png = false;
         o.annotations = "a";
         o.match_tolerance = std::array<double, 3>{std::numeric_limits<double>::infinity(), 1, 1};
         o.match_angle = 0.5;
         o.metrics = "m.csv";
         o.candidates = "-";
       })},
  };
  for (const auto& c : cases) expect_run(c.words, c.expected);
}

TEST(ParseRenderOptions, RejectsBadArguments) {
  const struct {
    std::vector<std::string> words;
    render_request expected;
    const char* problem;  // a part of the message for usage; empty for help and version
  } cases[] = {
      {{"s.off", "h.off", "r.txt", "0", "-1"}, render_request::usage, "six arguments"},
      {{"--size", "0x10"}, render_request::usage, "bad size"},
      {{"--size", "10"}, render_request::usage, "bad size"},
      {{"--size", "10x"}, render_request::usage, "bad size"},
      {{"--size", "x10"}, render_request::usage, "bad size"},
      {{"--size", "16385x10"}, render_request::usage, "bad size"},
      {{"--size", "1e2x10"}, render_request::usage, "bad size"},
      {{"--size", "+10x10"}, render_request::usage, "bad size"},
      {{"--size", "10x10x10"}, render_request::usage, "bad size"},
      {{"--view", "side"}, render_request::usage, "bad view"},
      {{"--view=Top"}, render_request::usage, "bad view"},
      {{"--bogus"}, render_request::usage, "unknown option '--bogus'"},
      {{"-x"}, render_request::usage, "unknown option '-x'"},
      {{"--legend=yes"}, render_request::usage, "unknown option"},
      {{"s.off", "-o"}, render_request::usage, "needs a value"},
      {{"-o", ""}, render_request::usage, "needs a folder"},
      {{"--export="}, render_request::usage, "'--export' needs a folder"},
      {{"s.off", "--candidates"}, render_request::usage, "'--candidates' needs a value"},
      {{"--no-png", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       render_request::usage,
       "leaves nothing to write"},
      {{"--no-png=1"}, render_request::usage, "unknown option"},
      {{"--match-tolerance", "1,2"}, render_request::usage, "bad match tolerance"},
      {{"--match-tolerance", "1,2,3,4"}, render_request::usage, "bad match tolerance"},
      {{"--match-tolerance", "1,-2,3"}, render_request::usage, "bad match tolerance"},
      {{"--match-tolerance", "1,nan,3"}, render_request::usage, "bad match tolerance"},
      {{"--match-tolerance", "1, 2,3"}, render_request::usage, "bad match tolerance"},
      {{"--match-tolerance", "1,,3"}, render_request::usage, "bad match tolerance"},
      {{"--match-angle", "-0.1"}, render_request::usage, "bad match angle"},
      {{"--match-angle", "ANY"}, render_request::usage, "bad match angle"},
      {{"--match-angle", "0.5rad"}, render_request::usage, "bad match angle"},
      {{"--annotations", ""}, render_request::usage, "'--annotations' needs a file"},
      {{"--metrics", "m.csv", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       render_request::usage,
       "'--metrics' needs --annotations FILE"},
      {{"--match-angle", "any", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       render_request::usage,
       "'--match-angle' needs --annotations FILE"},
      {{"--match-tolerance", "1,1,1", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       render_request::usage,
       "'--match-tolerance' needs --annotations FILE"},
      {{"--annotations", "a", "--metrics", "-", "--candidates", "-", "s.off", "h.off", "r.txt", "0",
        "-1", "0.5"},
       render_request::usage,
       "'--metrics -' and '--candidates -' cannot both write to standard output"},
      {{"--annotations", "a", "--metrics=-", "--html", "-", "s.off", "h.off", "r.txt", "0", "-1",
        "0.5"},
       render_request::usage,
       "'--metrics -' and '--html -' cannot both write to standard output"},
      {{"--candidates", "-", "--html=-", "s.off", "h.off", "r.txt", "0", "-1", "0.5"},
       render_request::usage,
       "cannot both go to standard output"},
      // Words are read in order; help and version end the reading.
      {{"--bogus-later-is-not-reached", "-h"}, render_request::usage, "unknown option"},
      {{"-h", "--bogus"}, render_request::help, ""},
      {{"--help"}, render_request::help, ""},
      {{"--version", "--size", "0x0"}, render_request::version, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    render_options options;
    std::string problem;
    EXPECT_EQ(parse_words(c.words, options, problem), c.expected);
    if (*c.problem)
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    else
      EXPECT_EQ(problem, "") << "help and version name no problem";
  }
}
