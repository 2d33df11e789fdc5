// The fast reader, heat map and candidate selection against their straightforward forms
// (tests/support/reference.h, weight_vertices, select_candidates_one_by_one), on edge cases and on
// random inputs with fixed seeds, at 1 and at several threads whatever the machine.

#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "hypotheses.h"
#include "reference.h"
#include "thread_limit.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

unsigned int draw(std::mt19937& rng) { return static_cast<unsigned int>(rng()); }

// Thread counts the split paths run at: one, and more than this machine may have.
const std::size_t thread_counts[] = {1, 3, 8};

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same_list(const std::vector<hypothesis>& fast, const std::vector<hypothesis>& slow) {
  ASSERT_EQ(fast.size(), slow.size());
  for (std::size_t i = 0; i < fast.size(); ++i)
    ASSERT_TRUE(same_bits(fast[i], slow[i]))
        << "entry " << i << ": " << fast[i].x << ' ' << fast[i].y << ' ' << fast[i].z << ' '
        << fast[i].angle << ' ' << fast[i].score << " vs " << slow[i].x << ' ' << slow[i].y << ' '
        << slow[i].z << ' ' << slow[i].angle << ' ' << slow[i].score;
}

template <typename T>
void expect_same_image(const CImg<T>& fast, const CImg<T>& slow, const char* what, std::size_t i) {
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
void expect_same_images(const CImgList<T>& fast, const CImgList<T>& slow, const char* what) {
  ASSERT_EQ(fast.size(), slow.size()) << what;
  for (unsigned int i = 0; i < fast.size(); ++i) {
    expect_same_image(fast[i], slow[i], what, i);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Response reader

struct parsed {
  std::vector<hypothesis> list;
  float max_score = 0;
};

parsed parse_fast(const std::string& text) {
  parsed p;
  std::istringstream in(text);
  p.max_score = parse_hypotheses(in, p.list);
  return p;
}

parsed parse_slow(const std::string& text) {
  parsed p;
  std::istringstream in(text);
  p.max_score = reference::parse_hypotheses(in, p.list);
  return p;
}

void expect_same_parse(const std::string& text) {
  SCOPED_TRACE("text: \"" + (text.size() > 200 ? text.substr(0, 200) + "..." : text) + "\"");
  const parsed fast = parse_fast(text), slow = parse_slow(text);
  EXPECT_TRUE(same_bits(fast.max_score, slow.max_score));
  expect_same_list(fast.list, slow.list);
  // In place, as a mapped file is read, from a block of exactly the text's size.
  parsed in_place;
  in_place.max_score =
      parse_hypotheses(fixtures::exact_copy(text).get(), text.size(), in_place.list);
  EXPECT_TRUE(same_bits(in_place.max_score, slow.max_score));
  expect_same_list(in_place.list, slow.list);
}

// Numbers and near-numbers where formatted float input has its corners: what it accepts,
// where it stops, what fails, overflow, underflow to subnormals and to zero.
const char* const edge_tokens[] = {"1e",
                                   "1.",
                                   ".5",
                                   "-",
                                   "+",
                                   "+.e3",
                                   "1e+",
                                   "1e-",
                                   "0x10",
                                   "0e5",
                                   "00e5",
                                   "-0e1",
                                   "+0",
                                   "-0",
                                   ".",
                                   ".e1",
                                   "e5",
                                   "E5",
                                   "1e5e3",
                                   "1.5.3",
                                   "1.5abc",
                                   "12-3",
                                   "1e+5+3",
                                   "1E3",
                                   "1e+0005",
                                   "+1",
                                   "++1",
                                   "+-1",
                                   "-+1",
                                   "0.",
                                   "00.5",
                                   "0000",
                                   "1,5",
                                   "inf",
                                   "-inf",
                                   "nan",
                                   "infinity",
                                   "NaN",
                                   "abc",
                                   "3.4028235e38",
                                   "3.40282357e38",
                                   "3.4028236e38",
                                   "-3.4028236e38",
                                   "1e39",
                                   "1e400",
                                   "1e-38",
                                   "1.17549435e-38",
                                   "1e-40",
                                   "1e-45",
                                   "1.4e-45",
                                   "7.006e-46",
                                   "7e-46",
                                   "0.7e-45",
                                   "1e-46",
                                   "1e-50",
                                   "-1e-400",
                                   "1e-99999",
                                   "1e99999",
                                   "0e99999",
                                   "12345678901234567890123456789e-20",
                                   "0.000000000000000000000000000000000000000000001",
                                   "16777217",
                                   "16777219",
                                   "33554433",
                                   "0.1",
                                   "-0.0",
                                   "855",
                                   "1.5e",
                                   "2.e3",
                                   "2.e",
                                   ".0",
                                   "\xa0"
                                   "5",
                                   "5\xa0",
                                   "\x01",
                                   "1\x00"
                                   "2"};

TEST(DifferentialReader, EdgeTokensInEveryField) {
  for (const char* token : edge_tokens) {
    const std::string t(token);
    expect_same_parse(t + " 1 2 3 4 5");                  // as the count
    expect_same_parse("2 " + t + " 2 3 4 5 6 7 8 9 10");  // as x of the first record
    expect_same_parse("2 1 2 3 4 " + t + " 6 7 8 9 10");  // as the first score
    expect_same_parse("3 1 2 3 4 5 6 7 8 " + t + "9 10 11 12");
    expect_same_parse("2 1 2 3 4 5 " + t);
    expect_same_parse("1 " + t);
  }
}

TEST(DifferentialReader, CountsAndShortFiles) {
  const char* const texts[] = {"",
                               " ",
                               "\n\t\v\f\r",
                               "0",
                               "-1",
                               "-0.5",
                               "0.5",
                               "2.9 1 2 3 4 5 6 7 8 9 10 11 12",
                               "1e3 1 2 3 4 5",
                               "1e400 1 2 3 4 5",
                               "nan 1 2 3 4 5",
                               "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3",
                               "3 1 2 3 0.5 0.9 4 5 6 1.0 0.3 7",
                               "5 1 2",
                               "5 0 0 0 0 0",
                               "5 0 0 0 0",
                               "5 -0 0 0 0",
                               "2 1 2 3 0.5 0.9\n4 5\n6 1.0\n0.3",
                               "1\n\n1\t2\r\n3\v4\f5",
                               "2\n1 2 3 4 -5 6 7 8 9 -6",
                               "18446744073709551616 1 2 3 4 5",
                               "1e30 1 2 3 4 5 6"};
  for (const char* text : texts) expect_same_parse(text);
}

// A random decimal number in one of many shapes, mostly valid.
std::string random_number(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  auto digits = [&](int lo, int hi) {
    std::string d;
    const int n = std::uniform_int_distribution<int>(lo, hi)(rng);
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(rng) % 10);
    return d;
  };
  std::string s;
  const int sign = pick(rng);
  if (sign < 20)
    s += '-';
  else if (sign < 30)
    s += '+';
  const int shape = pick(rng);
  if (shape < 30) {
    s += digits(1, 5);
  } else if (shape < 60) {
    s += digits(0, 4) + "." + digits(1, 6);
  } else if (shape < 70) {
    s += digits(1, 3) + ".";
  } else if (shape < 85) {
    s += digits(1, 40) + "." + digits(0, 40);
  } else {
    s += digits(1, 2) + "." + digits(0, 9);
  }
  const int e = pick(rng);
  if (e < 25) {
    s += (pick(rng) < 50 ? "e" : "E");
    const int es = pick(rng);
    if (es < 30)
      s += '-';
    else if (es < 45)
      s += '+';
    s += std::to_string(std::uniform_int_distribution<int>(0, 50)(rng));
  } else if (e < 27) {
    s += "e" + std::to_string(std::uniform_int_distribution<int>(-60, 60)(rng) - 40);
  }
  return s;
}

const char* const separators[] = {" ", " ", " ", "\n", "\t", "  ", "\r\n", "\v", "\f", " \n "};

std::string random_text(std::mt19937& rng, int records) {
  std::uniform_int_distribution<int> pick(0, 999);
  std::string text;
  const int count_shape = pick(rng);
  if (count_shape < 700)
    text = std::to_string(records);
  else if (count_shape < 800)
    text = std::to_string(records + 3);
  else if (count_shape < 850)
    text = std::to_string(records) + ".7";
  else if (count_shape < 900)
    text = "+" + std::to_string(records) + "e0";
  else
    text = random_number(rng);
  const int numbers = 5 * records + pick(rng) % 4;
  for (int i = 0; i < numbers; ++i) {
    const int glue = pick(rng);
    // Mostly separated; now and then numbers run together or malformed text comes in.
    if (glue < 985) text += separators[pick(rng) % 10];
    if (glue >= 995)
      text += edge_tokens[static_cast<std::size_t>(pick(rng)) % std::size(edge_tokens)];
    else
      text += random_number(rng);
  }
  return text;
}

TEST(DifferentialReader, RandomTexts) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const int records = std::uniform_int_distribution<int>(0, 12)(rng);
    expect_same_parse(random_text(rng, records));
    if (HasFatalFailure()) return;
  }
}

// Decimal expansions exactly halfway between neighbouring floats, and just either side of
// halfway, normal and subnormal: where a conversion that is not correctly rounded shows.
TEST(DifferentialReader, TiesAndSubnormalsConvertAsTheStreamDoes) {
  std::mt19937 rng(7);
  std::string text;
  int n = 0;
  char buffer[1200];
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t bits = i % 4 == 0 ? draw(rng) % 0x00800000u : draw(rng) % 0x7f800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double next =
        static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()));
    const double half = (static_cast<double>(f) + next) / 2;  // exact in double
    std::snprintf(buffer, sizeof buffer, "%.*e", 1100, half);
    std::string tie(buffer);
    const std::size_t e = tie.find('e');
    std::string mantissa = tie.substr(0, e), exponent = tie.substr(e);
    while (mantissa.size() > 2 && mantissa.back() == '0') mantissa.pop_back();
    text += ' ' + mantissa + exponent;
    text += ' ' + mantissa + "000000000001" + exponent;  // just above the tie
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
    text += ' ';
    text += buffer;
    n += 3;
  }
  while (n % 5) {
    text += " 1";
    ++n;
  }
  expect_same_parse(std::to_string(n / 5) + text);
}

TEST(DifferentialReader, LargeFilesAcrossBlocksAndThreads) {
  std::mt19937 rng(99);
  std::string text = "250000";
  for (int i = 0; i < 250000 * 5; ++i) text += separators[draw(rng) % 10] + random_number(rng);
  const fixtures::TempDir dir;
  struct {
    const char* name;
    std::string text;
  } const cases[] = {
      {"complete", text},
      {"failing_late",
       text.substr(0, text.size() * 9 / 10) + " 1.5e+ " + text.substr(text.size() * 9 / 10)},
      {"short", text.substr(0, text.size() * 2 / 3)},
      {"count_ten", "10" + text.substr(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string(c.name) + ".txt", c.text);
    parsed slow;
    testing::internal::CaptureStdout();
    slow.max_score = reference::read_hypotheses(path.c_str(), slow.list);
    const std::string slow_out = testing::internal::GetCapturedStdout();
    for (std::size_t n : thread_counts) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      const scoped_thread_limit limit(n);
      parsed fast;
      testing::internal::CaptureStdout();
      fast.max_score = read_hypotheses(path.c_str(), fast.list);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), slow_out);
      EXPECT_TRUE(same_bits(fast.max_score, slow.max_score));
      expect_same_list(fast.list, slow.list);
    }
  }
}

TEST(DifferentialReader, PipesAreReadAsStreams) {
  // A named pipe is no regular file: it is read in blocks as they arrive, not mapped.
  std::mt19937 rng(3);
  std::string text = "40000";
  for (int i = 0; i < 40000 * 5 - 3; ++i) text += separators[draw(rng) % 10] + random_number(rng);
  const fixtures::TempDir dir;
  // A reader that stops early must not take the test down with the writer.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  parsed results[2];
  for (int form = 0; form < 2; ++form) {
    const std::string path = (dir.path() / ("pipe" + std::to_string(form))).string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&path, &text] { std::ofstream(path, std::ios::binary) << text; });
    testing::internal::CaptureStdout();
    results[form].max_score = form == 0
                                  ? read_hypotheses(path.c_str(), results[form].list)
                                  : reference::read_hypotheses(path.c_str(), results[form].list);
    testing::internal::GetCapturedStdout();
    writer.join();
  }
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(same_bits(results[0].max_score, results[1].max_score));
  expect_same_list(results[0].list, results[1].list);
}

// The same line, with the reason the plain form does not give.
TEST(DifferentialReader, MissingFileIsReportedTheSameWay) {
  const fixtures::TempDir dir;
  const std::string path = (dir.path() / "missing.txt").string();
  std::vector<hypothesis> fast, slow;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_hypotheses(path.c_str(), fast), 0.0f);
  const std::string fast_err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  reference::read_hypotheses(path.c_str(), slow);
  const std::string slow_err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(slow_err.empty());
  EXPECT_EQ(fast_err, slow_err);
  EXPECT_TRUE(fast.empty());
}

// ---------------------------------------------------------------------------------------------
// Heat map

struct scene {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

// Vertices scattered through a box, a few on cell borders and exactly the radius from
// hypotheses; primitives of 0 to 5 indices, now and then one past the last vertex.
scene random_scene(std::mt19937& rng, int n, int primitives, float size, float radius = 500) {
  scene s;
  s.vertices.assign(static_cast<unsigned int>(n), 3);
  std::uniform_real_distribution<float> coordinate(-size / 4, size);
  for (int j = 0; j < n; ++j)
    for (int a = 0; a < 3; ++a) s.vertices(j, a) = coordinate(rng);
  for (int j = 0; j < n / 20; ++j) {  // on multiples of the radius
    const int k = static_cast<int>(draw(rng) % static_cast<unsigned int>(n));
    s.vertices(k, static_cast<int>(draw(rng) % 3)) =
        radius * static_cast<float>(static_cast<int>(draw(rng) % 6));
  }
  std::uniform_int_distribution<unsigned int> index(0, static_cast<unsigned int>(n));
  for (int i = 0; i < primitives; ++i) {
    const unsigned int size_pick = draw(rng) % 20;
    const unsigned int k = size_pick < 14 ? 3 : size_pick < 17 ? 4 : size_pick % 3;
    CImg<unsigned int> p(1, k);
    for (unsigned int t = 0; t < k; ++t)
      p[t] = draw(rng) % 50 ? index(rng) % static_cast<unsigned int>(n) : index(rng) + 1;
    s.primitives.insert(p);
    s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 160));
  }
  return s;
}

// Hypotheses near the vertices: some at vertex positions, some exactly the radius away along an
// axis, some a float step short of it, duplicates, equal scores, negative, NaN and huge.
std::vector<hypothesis> random_hypotheses(std::mt19937& rng, const CImg<float>& v, int count,
                                          float size, float radius = 500) {
  std::vector<hypothesis> list;
  std::uniform_real_distribution<float> coordinate(-size / 4, size), score(-0.2f, 1.0f);
  const float equal_scores[] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < count; ++i) {
    hypothesis h;
    const unsigned int shape = draw(rng) % 100;
    const int j = static_cast<int>(draw(rng) % static_cast<unsigned int>(v.width()));
    if (shape < 30) {
      h.x = coordinate(rng);
      h.y = coordinate(rng);
      h.z = coordinate(rng);
    } else {
      h.x = v(j, 0);
      h.y = v(j, 1);
      h.z = v(j, 2);
      float* const axis = draw(rng) % 3 == 0 ? &h.x : draw(rng) % 2 ? &h.y : &h.z;
      if (shape < 60)
        *axis += radius;
      else if (shape < 70)
        *axis = std::nextafter(*axis + radius, 0.0f);
      else if (shape < 80)
        *axis -= std::uniform_real_distribution<float>(0, radius)(rng);
    }
    h.angle = score(rng);
    const unsigned int s = draw(rng) % 100;
    h.score = s < 60   ? score(rng)
              : s < 90 ? equal_scores[draw(rng) % 4]
              : s < 94 ? std::numeric_limits<float>::quiet_NaN()
              : s < 96 ? 0.0f
              : s < 97 ? 1e30f
                       : -0.0f;
    list.push_back(h);
    if (draw(rng) % 10 == 0) list.push_back(h);  // duplicate
  }
  if (count > 3) {
    hypothesis far{std::numeric_limits<float>::infinity(), 0, 0, 0.9f, 0};
    list.push_back(far);
    far.x = 3e38f;
    list.push_back(far);
    far.x = std::numeric_limits<float>::quiet_NaN();
    list.push_back(far);
  }
  return list;
}

void expect_same_heat_map(const scene& s, const std::vector<hypothesis>& list, float min_thres,
                          float max_thres, float radius = 500) {
  scene fast = s, slow = s;
  paint_heat_map(list, min_thres, max_thres, s.vertices.width(), fast.vertices, fast.primitives,
                 fast.colors, radius);
  reference::paint_heat_map(list, min_thres, max_thres, s.vertices.width(), slow.vertices,
                            slow.primitives, slow.colors, radius);
  expect_same_images(fast.colors, slow.colors, "color");
  expect_same_images(fast.primitives, slow.primitives, "primitive");
}

// The index's cells are half the radius wide, or wider: any radius a front end takes, from
// the smallest whose square is a normal float to the largest, in scenes a little, a few and
// many radii across, and a scene in millimetres under a radius for metres.
TEST(DifferentialHeatMap, AnyRadius) {
  std::mt19937 rng(4242);
  const float radii[] = {1.2e-19f, 1e-3f, 0.7f, 500.0f, 3.5e4f, 1e12f, 1.8e19f};
  for (const float radius : radii) {
    for (const float across : {1.2f, 6.0f, 40.0f}) {
      SCOPED_TRACE(std::to_string(radius) + " " + std::to_string(across));
      const float size = radius * across;
      const scene s = random_scene(rng, 500 + static_cast<int>(draw(rng) % 500), 600, size, radius);
      const std::vector<hypothesis> list =
          random_hypotheses(rng, s.vertices, 1 + static_cast<int>(draw(rng) % 300), size, radius);
      expect_same_heat_map(s, list, 0, 1, radius);
    }
  }
  const scene millimetres = random_scene(rng, 2000, 1500, 6000.0f);
  expect_same_heat_map(millimetres, random_hypotheses(rng, millimetres.vertices, 200, 6000.0f),
                       0.2f, 1, 0.5f);
}

TEST(DifferentialHeatMap, RandomScenesSortedAndUnsorted) {
  std::mt19937 rng(31337);
  const float thresholds[][2] = {{0, 1}, {0, -1}, {-1, 1}, {0.3f, 0.9f}, {0.5f, 0.5f}, {1, 0.5f}};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const float size = round % 3 == 0 ? 600.0f : round % 3 == 1 ? 3000.0f : 20000.0f;
    const scene s = random_scene(rng, 300 + static_cast<int>(draw(rng) % 1500), 800, size);
    std::vector<hypothesis> list =
        random_hypotheses(rng, s.vertices, 1 + static_cast<int>(draw(rng) % 400), size);
    const auto& t = thresholds[static_cast<std::size_t>(round) % std::size(thresholds)];
    expect_same_heat_map(s, list, t[0], t[1]);  // file order
    sort_hypotheses(list);
    expect_same_heat_map(s, list, t[0], t[1]);  // as the run passes it
    if (HasFatalFailure()) return;
  }
}

TEST(DifferentialHeatMap, ManyVerticesAtOneAndSeveralThreads) {
  std::mt19937 rng(4);
  const scene s = random_scene(rng, 60000, 120000, 5000);
  std::vector<hypothesis> list = random_hypotheses(rng, s.vertices, 150, 5000);
  sort_hypotheses(list);
  for (std::size_t n : thread_counts) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    const scoped_thread_limit limit(n);
    expect_same_heat_map(s, list, 0, 1);
  }
}

TEST(DifferentialHeatMap, ListsLongEnoughToSplitTheIndexBuild) {
  // From 131072 hypotheses the index is built in pieces of the list: bounds, the order of the
  // scores and the counting sort are joined across pieces. Three lists: sorted; three sorted
  // runs that each start where a piece of three starts, so that every piece descends and the
  // whole does not; and file order.
  std::mt19937 rng(131072);
  const scene s = random_scene(rng, 1500, 2000, 20000);
  const std::size_t n = 200000;
  std::vector<hypothesis> sorted;
  std::uniform_real_distribution<float> coordinate(-5000, 20000), score(-0.2f, 1.0f);
  for (std::size_t i = 0; i < n; ++i)
    sorted.push_back({coordinate(rng), coordinate(rng), coordinate(rng), score(rng), 0});
  std::vector<hypothesis> runs = sorted, file_order = sorted;
  sort_hypotheses(sorted);
  for (std::size_t k = 0; k < 3; ++k)
    std::sort(runs.begin() + static_cast<long>(n * k / 3),
              runs.begin() + static_cast<long>(n * (k + 1) / 3));
  const struct {
    const char* name;
    const std::vector<hypothesis>& list;
  } lists[] = {{"sorted", sorted}, {"sorted runs", runs}, {"file order", file_order}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    scene slow = s;
    reference::paint_heat_map(l.list, 0.1f, 1, s.vertices.width(), slow.vertices, slow.primitives,
                              slow.colors);
    for (std::size_t t : thread_counts) {
      SCOPED_TRACE(testing::Message() << t << " threads");
      const scoped_thread_limit limit(t);
      scene fast = s;
      paint_heat_map(l.list, 0.1f, 1, s.vertices.width(), fast.vertices, fast.primitives,
                     fast.colors);
      expect_same_images(fast.colors, slow.colors, "color");
    }
  }
}

TEST(DifferentialHeatMap, HypothesesOnCellBordersAndAtTheRadius) {
  // A lattice of hypotheses 250 apart, so that the index's 250-unit cells have them on their
  // borders, and
  // vertices 500, a float step less and a float step more away from them.
  scene s;
  std::vector<float> xs;
  for (int i = 0; i <= 8; ++i)
    for (float d :
         {0.0f, 500.0f, std::nextafter(500.0f, 0.0f), std::nextafter(500.0f, 1e9f), 353.553391f})
      xs.push_back(250.0f * static_cast<float>(i) + d);
  s.vertices.assign(static_cast<unsigned int>(xs.size() * 3), 3);
  for (std::size_t k = 0; k < xs.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      const int j = static_cast<int>(k * 3) + a;
      s.vertices(j, 0) = a == 0 ? xs[k] : 0.1f;
      s.vertices(j, 1) = a == 1 ? xs[k] : 353.553391f;
      s.vertices(j, 2) = a == 2 ? xs[k] : 0;
      CImg<unsigned int> p(1, 3, 1, 1, static_cast<unsigned int>(j));
      s.primitives.insert(p);
      s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 0));
    }
  std::vector<hypothesis> list;
  float score = 1;
  for (int i = 0; i <= 8; ++i) {
    list.push_back({250.0f * static_cast<float>(i), 0, 0, score, 0});
    list.push_back({0, 250.0f * static_cast<float>(i), 0, score * 0.5f, 0});
    list.push_back({0, 0, 250.0f * static_cast<float>(i), score * 0.25f, 0});
    score *= 0.9f;
  }
  expect_same_heat_map(s, list, 0, 1);
  sort_hypotheses(list);
  expect_same_heat_map(s, list, 0, 1);
}

TEST(DifferentialHeatMap, FloatRoundingDecidesAtTheRadius) {
  // Pairs far apart from each other, each a hypothesis and a vertex about 500 away, nudged a
  // few ulps until the float squared distance and the exact one fall on different sides of
  // 250000: the grid must never rule out what the float test lets through.
  std::mt19937 rng(250000);
  scene s;
  std::vector<hypothesis> list;
  std::vector<float> vx, vy, vz;
  int beyond = 0, short_of = 0;
  for (int k = 0; k < 200000 && (beyond < 100 || short_of < 100); ++k) {
    // Along x the pairs lie 4096 apart; y and z stay near 0, where floats are fine enough to
    // aim the exact distance within a few hundredths of the radius.
    const float hx = 4096.0f * static_cast<float>(beyond + short_of), hy = 0, hz = 0;
    const float x = hx + std::uniform_real_distribution<float>(-350, 350)(rng);
    const float y = std::uniform_real_distribution<float>(-350, 350)(rng);
    const double rest = 250000.0 + std::uniform_real_distribution<double>(-0.03, 0.03)(rng) -
                        (static_cast<double>(x) - static_cast<double>(hx)) *
                            (static_cast<double>(x) - static_cast<double>(hx)) -
                        static_cast<double>(y) * static_cast<double>(y);
    if (rest <= 0) continue;
    const float z = static_cast<float>(std::sqrt(rest)) * (k % 2 ? 1.0f : -1.0f);
    const float dx = x - hx, dy = y - hy, dz = z - hz;
    const float f = (dx * dx + dy * dy) + dz * dz;
    const double ex = static_cast<double>(x) - static_cast<double>(hx),
                 ey = static_cast<double>(y) - static_cast<double>(hy),
                 ez = static_cast<double>(z) - static_cast<double>(hz);
    const double d = ex * ex + ey * ey + ez * ez;
    if ((f < 250000.0f) == (d < 250000.0)) continue;
    int& found = f < 250000.0f ? beyond : short_of;
    if (found >= 100) continue;
    ++found;
    vx.push_back(x);
    vy.push_back(y);
    vz.push_back(z);
    list.push_back({hx, hy, hz, 0.5f + 0.001f * static_cast<float>(k % 100), 0});
  }
  ASSERT_GT(beyond, 10);
  ASSERT_GT(short_of, 10);
  s.vertices.assign(static_cast<unsigned int>(vx.size()), 3);
  for (std::size_t j = 0; j < vx.size(); ++j) {
    const int i = static_cast<int>(j);
    s.vertices(i, 0) = vx[j];
    s.vertices(i, 1) = vy[j];
    s.vertices(i, 2) = vz[j];
    s.primitives.insert(CImg<unsigned int>(1, 3, 1, 1, static_cast<unsigned int>(j)));
    s.colors.insert(CImg<unsigned char>(3, 1, 1, 1, 0));
  }
  expect_same_heat_map(s, list, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Candidate selection and view 3

struct human {
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
};

// A small human whose primitives have every size CImg shifts in its own way, and some it
// does not shift at all.
human random_human(std::mt19937& rng, int n) {
  human h;
  h.vertices.assign(static_cast<unsigned int>(n), 3);
  std::uniform_real_distribution<float> c(-400, 400);
  for (float& v : h.vertices) v = c(rng);
  const unsigned int sizes[] = {1, 2, 3, 4, 5, 6, 7, 9, 12, 3, 3, 0};
  for (unsigned int size : sizes) {
    CImg<unsigned int> p(1, size);
    for (unsigned int& i : p) i = draw(rng) % static_cast<unsigned int>(n);
    h.primitives.insert(p);
  }
  h.working_copy = h.vertices;
  return h;
}

// Entries on a lattice a tolerance apart, so that differences fall exactly on the tolerance,
// with headings at multiples of the float nearest pi/4, duplicates, equal and NaN scores.
std::vector<hypothesis> random_entries(std::mt19937& rng, int count, float spacing) {
  std::vector<hypothesis> list;
  const float headings[] = {0, 0.785398185f, 1.57079637f, -0.5f, 0.2f, 0.1f, 6.2f, 0.785398163f};
  const float scores[] = {1, 0.9f, 0.5f, 0.5f, 0.25f, 0, -0.5f, -5};
  for (int i = 0; i < count; ++i) {
    hypothesis h;
    h.x = spacing * static_cast<float>(draw(rng) % 12);
    h.y = spacing * static_cast<float>(draw(rng) % 3);
    h.z = spacing * static_cast<float>(draw(rng) % 12);
    if (draw(rng) % 4 == 0) h.x += std::uniform_real_distribution<float>(-spacing, spacing)(rng);
    h.angle = headings[draw(rng) % 8];
    const unsigned int s = draw(rng) % 100;
    h.score = s < 50   ? scores[draw(rng) % 8]
              : s < 97 ? std::uniform_real_distribution<float>(-1, 1)(rng)
                       : std::numeric_limits<float>::quiet_NaN();
    list.push_back(h);
    if (draw(rng) % 8 == 0) list.push_back(h);
  }
  if (count > 5) {
    list.push_back({std::numeric_limits<float>::infinity(), 0, 0, 2, 0});
    list.push_back({0, 0, 0, 2, std::numeric_limits<float>::quiet_NaN()});
    list.push_back({3e38f, -3e38f, 0, 0.7f, 0});
    list.push_back(hypothesis{});
    list.push_back(hypothesis{});
  }
  return list;
}

struct selection_case {
  std::vector<hypothesis> list;
  human body;
  scene display;
  float min_thres, max_thres, cand_thres;
  std::array<int, 3> tenths;
};

void expect_same_selection(const selection_case& c) {
  selection_case fast = c, slow = c;
  bool fast_threw = false, slow_threw = false;
  try {
    select_candidates(fast.list, fast.body.vertices, fast.body.primitives, fast.body.working_copy,
                      c.min_thres, c.max_thres, c.cand_thres, c.tenths, fast.display.vertices,
                      fast.display.primitives, fast.display.colors);
  } catch (const cimg_library::CImgException&) {
    fast_threw = true;
  }
  try {
    select_candidates_one_by_one(slow.list, slow.body.vertices, slow.body.primitives,
                                 slow.body.working_copy, c.min_thres, c.max_thres, c.cand_thres,
                                 c.tenths, slow.display.vertices, slow.display.primitives,
                                 slow.display.colors);
  } catch (const cimg_library::CImgException&) {
    slow_threw = true;
  }
  EXPECT_EQ(fast_threw, slow_threw);
  expect_same_list(fast.list, slow.list);
  expect_same_image(fast.display.vertices, slow.display.vertices, "vertices", 0);
  expect_same_images(fast.display.primitives, slow.display.primitives, "primitive");
  expect_same_images(fast.display.colors, slow.display.colors, "color");
  expect_same_image(fast.body.working_copy, slow.body.working_copy, "working copy", 0);
}

TEST(DifferentialSelection, RandomListsAtEveryThreshold) {
  std::mt19937 rng(2718);
  const float cand[] = {-10, 0, 0.5f, 0.9f, 1, 2, std::numeric_limits<float>::quiet_NaN()};
  const std::array<int, 3> tenths[] = {{25, 85, 15},    {0, 0, 0},          {9, 85, 0},
                                       {-1000, 85, 15}, {1000, 1000, 1000}, {3, 1, 7}};
  const float spacings[] = {125, 425, 50, 0.5f};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    selection_case c;
    c.list = random_entries(rng, static_cast<int>(draw(rng) % 300), spacings[draw(rng) % 4]);
    if (round % 2) sort_hypotheses(c.list);  // otherwise as passed directly, NaN anywhere
    c.body = random_human(rng, 5 + static_cast<int>(draw(rng) % 20));
    c.display = random_scene(rng, 10 + static_cast<int>(draw(rng) % 50), 30, 1000);
    c.min_thres = 0;
    c.max_thres = 1;
    c.cand_thres = cand[static_cast<std::size_t>(round) % std::size(cand)];
    c.tenths = tenths[static_cast<std::size_t>(round / 7) % std::size(tenths)];
    expect_same_selection(c);
    if (HasFatalFailure()) return;
  }
}

TEST(DifferentialSelection, UnusualDisplayObjectsAndHumans) {
  std::mt19937 rng(5);
  struct variant {
    const char* name;
    void (*change)(selection_case&);
  } const variants[] = {
      // Fewer primitives than the human has: CImg's own assign-then-insert leaks the surplus
      // entries of a longer list, which the sanitizer build would report.
      {"display without vertices keeps no primitives",
       [](selection_case& c) {
         c.display.vertices.assign();
         c.display.primitives.remove(5, c.display.primitives.width() - 1);
       }},
      {"display empty",
       [](selection_case& c) {
         c.display.vertices.assign();
         c.display.primitives.assign();
         c.display.colors.assign();
       }},
      {"fewer colours than primitives", [](selection_case& c) { c.display.colors.remove(0, 4); }},
      {"human without primitives", [](selection_case& c) { c.body.primitives.assign(); }},
      {"empty working copy", [](selection_case& c) { c.body.working_copy.assign(); }},
      {"working copy narrower than the human",
       [](selection_case& c) { c.body.working_copy.crop(0, 0, 2, 2); }},
      {"working copy wider than the human",
       [](selection_case& c) { c.body.working_copy.resize(40, 3, 1, 1, 0); }},
      {"human of two rows",
       [](selection_case& c) { c.body.vertices.crop(0, 0, c.body.vertices.width() - 1, 1); }},
      {"working copy of four rows",
       [](selection_case& c) { c.body.working_copy.resize(-100, 4, 1, 1, 0); }},
      {"display vertices of two rows",
       [](selection_case& c) { c.display.vertices.crop(0, 0, c.display.vertices.width() - 1, 1); }},
      {"empty list", [](selection_case& c) { c.list.clear(); }},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    selection_case c;
    c.list = random_entries(rng, 60, 125);
    sort_hypotheses(c.list);
    c.body = random_human(rng, 12);
    c.display = random_scene(rng, 30, 20, 1000);
    c.min_thres = 0;
    c.max_thres = 1;
    c.cand_thres = -10;
    c.tenths = {25, 85, 15};
    v.change(c);
    expect_same_selection(c);
  }
}

TEST(DifferentialSelection, ThousandsOfCandidatesAtOneAndSeveralThreads) {
  std::mt19937 rng(11);
  selection_case c;
  for (int i = 0; i < 1500; ++i) {
    hypothesis h;
    h.x = static_cast<float>(draw(rng) % 300) * 29.0f;
    h.y = 855;
    h.z = static_cast<float>(draw(rng) % 300) * 29.0f;
    h.angle = static_cast<float>(draw(rng) % 8) * 0.785398185f;
    h.score = std::uniform_real_distribution<float>(0, 1)(rng);
    c.list.push_back(h);
  }
  sort_hypotheses(c.list);
  c.body = random_human(rng, 30);
  c.display = random_scene(rng, 100, 200, 12000);
  c.min_thres = 0;
  c.max_thres = 1;
  c.tenths = {25, 85, 15};
  for (float cand : {-10.0f, 0.5f})
    for (std::size_t n : thread_counts) {
      SCOPED_TRACE(testing::Message() << "cand_thres " << cand << ", " << n << " threads");
      const scoped_thread_limit limit(n);
      c.cand_thres = cand;
      expect_same_selection(c);
    }
}

TEST(DifferentialSelection, ListsLongEnoughToSplitTheIndexBuild) {
  // From 131072 entries the index is built in pieces of the list, their bounds and counting
  // sorts joined. The walk stops after a few hundred candidates, each of which suppresses
  // entries from every piece: on a floor of 20 × 20 m the tolerances of a 500 × 1710 × 300
  // human cover a few entries around each candidate.
  std::mt19937 rng(200000);
  selection_case c;
  std::uniform_real_distribution<float> floor(0, 20000), score(0, 1);
  for (int i = 0; i < 200000; ++i)
    c.list.push_back({floor(rng), 855, floor(rng), score(rng),
                      static_cast<float>(draw(rng) % 8) * 0.785398185f});
  // Exact duplicates and entries exactly a tolerance apart, scattered through the list.
  for (int i = 0; i < 2000; ++i) {
    hypothesis h = c.list[draw(rng) % c.list.size()];
    if (i % 2) h.x += 125;
    c.list.push_back(h);
  }
  sort_hypotheses(c.list);
  c.body = random_human(rng, 8);
  c.display = random_scene(rng, 50, 50, 12000);
  c.min_thres = 0;
  c.max_thres = 1;
  c.cand_thres = 0.997f;
  c.tenths = {25, 85, 15};
  selection_case slow = c;
  select_candidates_one_by_one(slow.list, slow.body.vertices, slow.body.primitives,
                               slow.body.working_copy, c.min_thres, c.max_thres, c.cand_thres,
                               c.tenths, slow.display.vertices, slow.display.primitives,
                               slow.display.colors);
  ASSERT_LT(slow.list.size(), c.list.size() - 500) << "the candidates suppress entries";
  for (std::size_t n : thread_counts) {
    SCOPED_TRACE(testing::Message() << n << " threads");
    const scoped_thread_limit limit(n);
    selection_case fast = c;
    select_candidates(fast.list, fast.body.vertices, fast.body.primitives, fast.body.working_copy,
                      c.min_thres, c.max_thres, c.cand_thres, c.tenths, fast.display.vertices,
                      fast.display.primitives, fast.display.colors);
    expect_same_list(fast.list, slow.list);
    expect_same_image(fast.display.vertices, slow.display.vertices, "vertices", 0);
    expect_same_images(fast.display.primitives, slow.display.primitives, "primitive");
    expect_same_images(fast.display.colors, slow.display.colors, "color");
  }
}

}  // namespace
