/*
 * Checks the OFF reader against CImg's load_off, which serves as the oracle on files it reads
 * right, and against meshes written out by hand on valid files it misreads. Most tests go through
 * read_ours, which parses a text in memory and turns its faces into CImg primitives, so that
 * expect_same can compare the two readers bit for bit. The generators use fixed seeds, which lets
 * a failure be repeated. Other tables pin the exact warnings and refusals, and many cases are run
 * again with other piece sizes or thread limits, which must change nothing. The ReadMeshFile tests
 * at the end go through real files and the loaders. GoogleTest allows one capture of standard
 * error at a time, so each capture is closed before the next one opens.
 */
#include "io/read_off.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/read_mesh.h"
#include "mesh.h"
#include "thread_limit.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Gives an empty string when times is 0.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// "n 0 1 ... n-1" as one face line.
std::string face(int n) {
  // For example, face(3) is the line "3 0 1 2" and face(0) is a lone 0. The refusal table cuts off
  // the leading 999 of face(999) with substr(3), to put a count in front that does not match the
  // indices.
  std::string line = std::to_string(n);
  for (int i = 0; i < n; ++i) line += ' ' + std::to_string(i);
  return line + '\n';
}

// Three vertices and room for the faces that follow.
std::string triangle_head(int faces) {
  return "OFF\n3 " + std::to_string(faces) + " 0\n0 0 0\n1 0 0\n0 1 0\n";
}

// What either reader made of a text. The lists primitives and colors run in parallel, with one
// colour for each primitive.
struct mesh {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  std::string messages;  // what went to standard error
};

// The text through our reader, cut into pieces of piece_bytes (0: the reader's own choice).
mesh read_ours(const std::string& text, std::size_t piece_bytes = 0,
               face_index_rule indices = face_index_rule::any) {
  mesh m;
  face_list faces;
  testing::internal::CaptureStderr();
  try {
    // Two steps: the first parses the text into a face list as the file has it, the second splits,
    // skips and reorders those faces into CImg primitives. Both run under the capture, so the
    // warning about skipped faces ends up in messages.
    read_off_in_pieces("m.off", fixtures::exact_copy(text).get(), text.size(), indices, piece_bytes,
                       m.vertices, faces);
    faces_to_primitives(faces, "m.off", m.primitives, m.colors);
  } catch (...) {
    // The capture has to be closed on this path too, or the next CaptureStderr of the same test
    // would abort the run. The exception then goes on to the caller.
    testing::internal::GetCapturedStderr();
    throw;
  }
  m.messages = testing::internal::GetCapturedStderr();
  return m;
}

// The text through CImg's reader, the oracle.
mesh read_cimg(const std::string& text) {
  mesh m;
  // Opens a stream over the bytes of text without copying them to a file. Mode "r" does not write,
  // which is why the const can be cast away, and text has to outlive the stream.
  std::FILE* const file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!file) throw std::bad_alloc();
  testing::internal::CaptureStderr();
  m.vertices.load_off(m.primitives, m.colors, file);
  m.messages = testing::internal::GetCapturedStderr();
  std::fclose(file);
  return m;
}

// The message of the exception our reader throws, or "" when it reads the text.
std::string rejection(const std::string& text, face_index_rule indices = face_index_rule::any,
                      std::size_t piece_bytes = 0) {
  try {
    // The mesh is dropped, as only the exception matters here. A text that is read after all gives
    // the empty string, which fails the comparison with an expected message.
    read_ours(text, piece_bytes, indices);
  } catch (const cimg_library::CImgIOException& e) {
    return e.what();
  }
  return "";
}

// Bit for bit: the coordinates as floats, each primitive and colour with its dimensions.
void expect_same(const mesh& ours, const mesh& expected) {
  // A failed ASSERT leaves this function but not the test that called it, so a loop over pieces or
  // threads goes on to its next round.
  ASSERT_EQ(ours.vertices.width(), expected.vertices.width());
  ASSERT_EQ(ours.vertices.height(), expected.vertices.height());
  // An empty image has no data, and memcmp must not be given a null pointer.
  if (!ours.vertices.is_empty()) {
    // Comparing bytes tells -0 from 0, which == on floats would let pass.
    EXPECT_EQ(std::memcmp(ours.vertices.data(), expected.vertices.data(),
                          ours.vertices.size() * sizeof(float)),
              0);
  }
  // The sizes are settled before the loop, which uses the indices of ours on expected.
  ASSERT_EQ(ours.primitives.size(), expected.primitives.size());
  ASSERT_EQ(ours.colors.size(), expected.colors.size());
  for (unsigned int p = 0; p < ours.primitives.size(); ++p) {
    // The dimensions need a check of their own, because CImg's == compares the number of values
    // and the values in order, but not the shape: a 1 by 3 image equals a 3 by 1 image of the same
    // values.
    ASSERT_TRUE(ours.primitives[p].is_sameXYZC(expected.primitives[p])) << "primitive " << p;
    ASSERT_EQ(ours.primitives[p], expected.primitives[p]) << "primitive " << p;
    ASSERT_TRUE(ours.colors[p].is_sameXYZC(expected.colors[p])) << "colour " << p;
    ASSERT_EQ(ours.colors[p], expected.colors[p]) << "colour " << p;
  }
}

// A mesh of every shape the reader meets, with numbers in many spellings: n vertices, f faces
// of 1 to 10 indices (some coloured, some with comments after them). CImg reads it right.
std::string random_off(unsigned int seed, int n, int f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(-5000, 5000);
  std::uniform_int_distribution<int> pick(0, 9);
  // The same coordinates written long, short, with an exponent and with a leading plus. Some
  // spellings lose digits, which does no harm: both readers get the same text, and the float drawn
  // is not used again.
  static const char* const spellings[] = {"%.9g", "%.3f", "%e", "%.1f", "%g", "%.12f", "%+.4f"};
  std::string text = pick(rng) < 5 ? "OFF\n" : "COFF\n";
  text += std::to_string(n) + ' ' + std::to_string(f) + " 0\n";
  char buffer[64];
  for (int v = 0; v < n; ++v) {
    for (int axis = 0; axis < 3; ++axis) {
      // The draw of 0 to 9 is folded onto seven spellings, so the first three come up twice as
      // often as the others.
      const char* const spelling = spellings[static_cast<unsigned>(pick(rng)) % 7];
      std::snprintf(buffer, sizeof buffer, spelling, static_cast<double>(coordinate(rng)));
      text += (axis ? " " : "") + std::string(buffer);
    }
    // Each of these three lines makes a draw of its own, so one vertex can have extra values, a
    // comment and a CR-LF together. The comment has to come after the values, or it would swallow
    // them.
    if (pick(rng) == 0) text += " 0.5 0.5 0.5 1";
    if (pick(rng) == 1) text += " # vertex";
    text += pick(rng) == 2 ? "\r\n" : "\n";
  }
  // Both ends are included, so every index names a vertex and n has to be at least 1. That is what
  // lets the file also pass the below_vertex_count rule.
  std::uniform_int_distribution<int> index(0, n - 1);
  for (int k = 0; k < f; ++k) {
    const int size = 1 + pick(rng);  // 9 and 10 are skipped
    text += std::to_string(size);
    for (int i = 0; i < size; ++i) text += ' ' + std::to_string(index(rng));
    // Of the ten values, 0 to 2 give three colour values between 0 and 1, 3 gives two values, 4 a
    // comment, and the rest nothing but the blank that a lone index needs.
    const int extra = pick(rng);
    if (extra < 3) {
      std::snprintf(buffer, sizeof buffer, " %.3f %.3f %.3f", pick(rng) / 9.0, pick(rng) / 9.0,
                    pick(rng) / 9.0);
      text += buffer;
    } else if (extra == 3) {
      text += " 1 0.25";  // two of three colour values
    } else if (extra == 4) {
      text += " # face";
    } else if (size == 1) {
      text += ' ';  // CImg keeps a lone index only when something follows it
    }
    text += '\n';
  }
  return text;
}

// Vertices at and beside the midpoints between neighbouring floats, where a reader that does
// not round as strtof does shows: the ties, and a hair above and below them.
std::string midpoint_off(unsigned int seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> magnitude(-30, 30);
  std::string text = "OFF\n" + std::to_string(n) + " 0 0\n";
  char buffer[96];
  for (int v = 0; v < n; ++v) {
    for (int axis = 0; axis < 3; ++axis) {
      // A float from 1 up to just under 2, scaled by a power of two between -29 and 29.
      const float f = std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000,
                                 static_cast<int>(magnitude(rng)));
      const double next = static_cast<double>(std::nextafter(f, 2 * f));
      // The sum is exact: neighbouring floats have 24 significant bits, their midpoint needs one
      // more, and a double has 53. For f = 1 the neighbour is 1 + 2^-23 and the midpoint 1 +
      // 2^-24.
      const double mid = (static_cast<double>(f) + next) / 2;
      // The tie itself, the next double below it and the next one above it. The last two have to
      // round to different floats although they differ from the tie in the last bit of a double.
      const double nudge[] = {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 2 * mid)};
      // 17 digits name a double beside the tie; 70 spell the tie out exactly.
      const unsigned int pick = static_cast<unsigned int>(rng() % 4);
      // Picks 0, 1 and 2 print the three values with 17 digits. Pick 3 folds back to entry 0 and
      // prints the tie in full.
      std::snprintf(buffer, sizeof buffer, pick == 3 ? "%.70g" : "%.17g", nudge[pick % 3]);
      text += (axis ? " " : "") + std::string(buffer);
    }
    text += '\n';
  }
  return text;
}

struct good_case {
  const char* name;
  std::string text;
};

// CImg reads each text once, and our reader then has to match it on one thread and on four. The
// messages are not compared, as the two readers word their warnings differently.
TEST(ReadOff, GivesWhatCImgGivesOnFilesItReadsRight) {
  // Some numbers show how a reader rounds. 16777217 is 2^24 + 1, halfway between two floats, and
  // goes to the even one, 16777216. 3.4028235677973366e38 lies a hair below the point where
  // rounding to float overflows, so it must give the largest float. A reader that went through
  // double would land on that point itself and get infinity.
  const good_case cases[] = {
      {"coloured quad", fixtures::coloured_quad_off},
      {"empty mesh", fixtures::empty_off},
      {"comments, blank lines, CR-LF, no final line end",
       "# made by hand\r\n\r\nOFF # header\r\n# counts next\r\n3 1 0 # v f e\r\n  0 0 0 # "
       "origin\r\n"
       "\r\n\t1 0 0\r\n# between vertices\r\n0 1 0\r\n\r\n3 0 1 2 # a face\r\n# trailer\r\n# x"},
      {"COFF with byte colours",
       "COFF\n3 1 3\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n"
       "3 0 1 2 255 255 255 255\n"},
      {"lower-case header, two counts", "off\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"number forms", "OFF\n3 1 0\n+1.5 -.5 1e-50\n1E+3 5. 0.000001\n" + std::string(38, '9') +
                           " -0 1e38\n3 0 1 2 0.5 0.25 1\n"},
      {"hexadecimal and subnormal", "OFF\n1 0 0\n0x1.8p3 1e-40 -0X10\n"},
      {"digits past what a float holds",
       "OFF\n1 0 0\n0.1000000000000000055511151231257827 "
       "16777217 3.4028235677973366e38\n"},
      // 0 and 9+ are skipped with a warning, 5 and 6 split in two, 7 and 8 in three.
      {"faces of every size", "OFF\n9 10 0\n" + repeat("0 0 0\n", 9) + "0\n1 5 \n" + face(2) +
                                  face(3) + face(4) + face(5) + face(6) + face(7) + face(8) +
                                  face(9)},
      {"colours out of range",
       triangle_head(8) +
           "3 0 1 2 2 -1 0.999\n3 0 1 2 1e10 -1e10 255\n3 0 1 2 0.0039 0.004 1.0039\n"
           "3 0 1 2 -0.0039 -0.004 -2\n3 0 1 2 1\n3 0 1 2 0.5 0.5\n"
           "3 0 1 2 0 0 0 0\n3 0 1 2 1e-45 16777216 -3e9\n"},
      // One or two colour values colour the face as much as three do.
      {"one colour value, alone in the file", triangle_head(1) + "3 0 1 2 1\n"},
      {"two colour values, alone in the file", triangle_head(2) + "3 0 1 2\n3 0 1 2 0.5 0.25\n"},
      {"a thousand indices", "OFF\n1000 2 0\n" + repeat("0 0 0\n", 1000) + face(1000) + face(3)},
      {"scene index past the vertices", triangle_head(1) + "3 0 1 7\n"},
      {"random mesh", random_off(13, 300, 500)},
      {"midpoints between floats", midpoint_off(5, 3000)},
      {"random mesh of several blocks of faces", random_off(14, 5000, 40000)},
  };
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh expected = read_cimg(c.text);
    // A case belongs in this table only if CImg reads it without an error. Its warnings are
    // allowed, as the row with faces of every size needs them.
    ASSERT_EQ(expected.messages.find("Exception"), std::string::npos) << expected.messages;
    for (const std::size_t threads : {1, 4}) {
      const scoped_thread_limit limit(threads);
      SCOPED_TRACE(threads);
      expect_same(read_ours(c.text), expected);
    }
  }
}

// Sizes from 1 to 97 bytes on four thread limits. Sizes shorter than a line put several nominal
// cuts inside the same line, and those must not split it or read it twice.
TEST(ReadOff, PiecesCutAnywhereGiveTheSameMesh) {
  // Tokens, CR-LF pairs and comments straddle the nominal cuts at every alignment; the piece
  // boundaries move to line ends, and the joined faces keep their order.
  const std::string text = random_off(21, 60, 90);
  const mesh expected = read_cimg(text);
  for (const std::size_t threads : {1, 2, 3, 7}) {
    const scoped_thread_limit limit(threads);
    for (std::size_t piece = 1; piece <= 97; ++piece) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", pieces of " + std::to_string(piece));
      expect_same(read_ours(text, piece), expected);
    }
  }
  // A fault is reported at its line whichever piece holds it, and the first one wins.
  std::string bad = text + "3 0 1 x\n3 0 1 y\n";
  // Checked first because a search that finds nothing would make the replace below throw instead
  // of failing with a clear message.
  ASSERT_NE(bad.find("\n60 90 0\n"), std::string::npos);
  // The counts go from 90 to 92 faces, so that the two bad lines appended are read as faces 91 and
  // 92. With 90 announced they would just be ignored with a warning.
  bad.replace(bad.find("\n60 90 0\n"), 9, "\n60 92 0\n");
  // The reading at the reader's own piece size sets the message that the small pieces must repeat.
  // It has to name 'x' in face 91 and not 'y' in face 92, though another piece may meet 'y' first.
  const std::string message = rejection(bad);
  EXPECT_NE(message.find("face 91 of 92: index 'x'"), std::string::npos) << message;
  for (const std::size_t piece : {1, 5, 64})
    EXPECT_EQ(rejection(bad, face_index_rule::any, piece), message);
  // And so is the first line after the last face.
  const std::string longer = text + "3 0 1 2\n# c\nxyz\n";
  // The counts still announce 90 faces, so a valid face line and the word xyz are left over. That
  // makes 2 lines, since the comment between them is not counted.
  const std::string warning = read_ours(longer).messages;
  EXPECT_NE(warning.find("the counts announce 90 faces; what follows them is ignored (2 lines)"),
            std::string::npos)
      << warning;
  for (const std::size_t piece : {1, 5, 64}) EXPECT_EQ(read_ours(longer, piece).messages, warning);
}

TEST(ReadOff, LargeFilesAreReadAcrossManyPieces) {
  // Far more than one piece at the default size, with every thread count a machine might use.
  const std::string text = random_off(34, 60000, 120000);
  // Guards the purpose of the test: if the generator were changed to give less than 4 MiB, the
  // file might no longer be cut into many pieces.
  ASSERT_GT(text.size(), std::size_t{4} << 20);
  const mesh expected = read_cimg(text);
  for (const std::size_t threads : {1, 5, 15}) {
    const scoped_thread_limit limit(threads);
    SCOPED_TRACE(threads);
    expect_same(read_ours(text), expected);
    // Pieces of 4093 bytes cut the text into more than a thousand parts, many times the number of
    // threads.
    expect_same(read_ours(text, 4093), expected);
  }
}

// The four faces have 0, 9, 3 and 9 indices. The triangle alone is kept, and the other three share
// one warning instead of having one each.
TEST(ReadOff, SkippedFacesGiveOneWarning) {
  const mesh m =
      read_ours("OFF\n9 4 0\n" + repeat("0 0 0\n", 9) + "0\n" + face(9) + face(3) + face(9));
  EXPECT_EQ(m.primitives.size(), 1u);
  EXPECT_EQ(
      m.messages,
      "\n[CImg] *** Warning ***Mesh file 'm.off': 3 faces of 0 or more than 8 indices skipped "
      "(CImg's primitives hold 1 to 8).\n");
}

TEST(ReadOff, WarnsOnceOfWhatFollowsTheAnnouncedFaces) {
  // Other readers take these files: the announced faces are read, the rest is named once.
  // (CImg's reader takes every face line it can read, warning "Only 8/7 primitives read".)
  struct extra_case {
    const char* name;
    std::string text;
    std::size_t primitives;
    const char* warning;  // after "OFF file 'm.off', "
  };
  const extra_case cases[] = {
      {"one face more", triangle_head(1) + "3 0 1 2\n\n3 2 1 0\n", 1,
       "line 8: the counts announce 1 face; what follows them is ignored (1 line)"},
      {"eight for seven", "OFF\n3 7 0\n0 0 0\n1 0 0\n0 1 0\n" + repeat(face(3), 8), 7,
       "line 13: the counts announce 7 faces; what follows them is ignored (1 line)"},
      {"no faces announced", triangle_head(0) + "# c\n" + face(3), 0,
       "line 7: the counts announce 0 faces; what follows them is ignored (1 line)"},
      // Not read as data at all: a word, a bad face, a NUL byte; comments are not counted.
      {"text and binary",
       triangle_head(1) + "3 0 1 2\nend\n# c\n3 0 1 x\n" + std::string("\0\n", 2), 1,
       "line 7: the counts announce 1 face; what follows them is ignored (3 lines)"},
  };
  for (const extra_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected =
        std::string("\n[CImg] *** Warning ***OFF file 'm.off', ") + c.warning + ".\n";
    // Small pieces put the leftover lines into many different pieces, and there must still be one
    // warning with the full count. Piece size 0 leaves the cut to the reader.
    for (const std::size_t piece : {0, 1, 3}) {
      SCOPED_TRACE(piece);
      const mesh m = read_ours(c.text, piece);
      EXPECT_EQ(m.primitives.size(), c.primitives);
      EXPECT_EQ(m.messages, expected);
    }
  }
  // The human is read the same way; an index in the lines past the faces is not checked.
  EXPECT_EQ(
      read_ours(triangle_head(1) + "3 0 1 2\n3 0 1 9\n", 0, face_index_rule::below_vertex_count)
          .primitives.size(),
      1u);
}

// One valid text with its mesh written out by hand, as CImg's reader cannot serve as the oracle
// here. A primitive whose entry in colors is empty, or that lies past the end of that list, must
// have the default gray.
struct misread_case {
  const char* name;
  std::string text;
  std::vector<float> coordinates;                     // x y z per vertex
  std::vector<std::vector<unsigned int>> primitives;  // in CImg's order
  std::vector<std::vector<unsigned char>> colors;     // empty: CImg's default gray
};

TEST(ReadOff, ReadsValidFilesCImgMisreads) {
  const std::vector<float> triangle{0, 0, 0, 1, 0, 0, 0, 1, 0};
  // The face line "3 0 1 2" in CImg's order, which swaps the last two indices. In the same way "3
  // 2 1 0" becomes 2, 0, 1 in the list below.
  const std::vector<std::vector<unsigned int>> one{{0, 2, 1}};
  const std::vector<std::vector<unsigned int>> two{{0, 2, 1}, {2, 0, 1}};
  const misread_case cases[] = {
      // CImg's reader loops forever on these two.
      {"a blank first line", "\nOFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", triangle, one, {}},
      {"a blank first", " OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", triangle, one, {}},
      {"blank lines everywhere",
       "\n\n OFF\n\n3 2 0\n\n0 0 0\n  \n1 0 0\n0 1 0\n\n3 0 1 2\n\n3 2 1 0\n\n",
       triangle,
       two,
       {}},
      // CImg's reader drops every face after a comment.
      {"a comment among the faces",
       triangle_head(2) + "3 0 1 2\n# c\n3 2 1 0\n",
       triangle,
       two,
       {}},
      {"a comment glued to the numbers",
       "COFF\n3 2 0\n0 0 0 0.9 0 0#red\n1 0 0#x\n0 1 0\n3 0 1 2 1 0 0#red\n3 2 1 0#plain\n",
       triangle,
       two,
       {{255, 0, 0}, {}}},
      {"counts on the header line", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", triangle, one, {}},
      {"counts on the header line after a comment",
       "# c\nOFF 3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       triangle,
       one,
       {}},
      {"NOFF", "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n", triangle, one, {}},
      {"CNOFF",
       "CNOFF\n3 1 0\n0 0 0 0 0 1 1 0 0 1\n1 0 0 0 0 1 0 1 0 1\n0 1 0 0 0 1 0 0 1 1\n"
       "3 0 1 2 0 0 1\n",
       triangle,
       one,
       {{0, 0, 255}}},
      {"STOFF", "STOFF\n3 1 0\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n", triangle, one, {}},
      // CImg's reader cuts lines at 255 characters and reads the rest as the next line.
      {"a long vertex line",
       "OFF\n3 1 0\n0 0 0 #" + std::string(300, 'x') + "\n1 0 0\n0 1 0\n3 0 1 2\n",
       triangle,
       one,
       {}},
      {"a long comment before the header",
       "#" + std::string(299, 'c') + "\n" + triangle_head(1) + "3 0 1 2\n",
       triangle,
       one,
       {}},
      // CImg's reader skips a lone index with nothing after it on its line.
      {"a lone index at the line end",
       triangle_head(2) + "1 2\n3 0 1 2\n",
       triangle,
       {{2}, {0, 2, 1}},
       {}},
  };
  for (const misread_case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh m;
    // The mesh is declared outside the macro, because the statement inside runs in a scope of its
    // own. An exception ends the test here, before an empty mesh is compared.
    ASSERT_NO_THROW(m = read_ours(c.text));
    const std::size_t n = c.coordinates.size() / 3;
    ASSERT_EQ(static_cast<std::size_t>(m.vertices.width()), n);
    for (std::size_t v = 0; v < n; ++v)
      for (unsigned int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(m.vertices(static_cast<unsigned int>(v), axis), c.coordinates[3 * v + axis]);
    ASSERT_EQ(m.primitives.size(), c.primitives.size());
    for (unsigned int p = 0; p < m.primitives.size(); ++p) {
      EXPECT_EQ(std::vector<unsigned int>(m.primitives[p].begin(), m.primitives[p].end()),
                c.primitives[p]);
      // Both ways of leaving a colour out end up as an empty vector, which is then filled with
      // three default bytes.
      std::vector<unsigned char> colour =
          p < c.colors.size() ? c.colors[p] : std::vector<unsigned char>{};
      if (colour.empty()) colour.assign(3, cimg_default_colour_byte());
      EXPECT_EQ(std::vector<unsigned char>(m.colors[p].begin(), m.colors[p].end()), colour);
    }
    // These files are valid, so reading them must not give a warning either.
    EXPECT_EQ(m.messages, "");
  }
}

// One refused text with the index rule it is read under. Unlike in the OBJ tests, expected
// includes the final full stop.
struct bad_case {
  const char* name;
  std::string text;
  face_index_rule indices;
  const char* expected;  // after "Invalid OFF file 'm.off', "
};

TEST(ReadOff, RefusesMalformedFilesNamingTheLine) {
  // Short names for the table. The rows marked human are refused for an index that the other rule
  // accepts.
  const face_index_rule any = face_index_rule::any, human = face_index_rule::below_vertex_count;
  const bad_case cases[] = {
      {"empty file", "", any, "line 1: the file is empty; the OFF header is missing."},
      {"blank lines alone", "\n \r\n", any,
       "line 3: the file is empty; the OFF header is missing."},
      {"header alone", "OFF", any, "line 2: the file ends before the vertex and face counts."},
      {"comments alone", "# a\n# b\n", any, "line 3: the file ends before the OFF header."},
      {"counts glued to the header", "OFF8 6 0\n", any,
       "line 1: 'OFF8' is not the OFF header (OFF, COFF, NOFF or CNOFF)."},
      {"four dimensions", "# x\n4OFF\n", any,
       "line 2: '4OFF' is not the OFF header (OFF, COFF, NOFF or CNOFF)."},
      {"normals before colours", "NCOFF\n", any,
       "line 1: 'NCOFF' is not the OFF header (OFF, COFF, NOFF or CNOFF)."},
      {"binary OFF", "OFF BINARY\n\x00\x00\x00\x03", any,
       "line 1: binary OFF is not read; only OFF text is."},
      {"count above 32 bits", "OFF\n1000000000000 1 0\n", any,
       "line 2: the vertex count '1000000000000' does not fit in 32 bits."},
      {"count just above 32 bits", "OFF\n1 4294967296 0\n", any,
       "line 2: the face count '4294967296' does not fit in 32 bits."},
      {"negative count", "OFF\n-1 1 0\n", any,
       "line 2: the vertex count '-1' is not a whole number."},
      {"count beyond CImg's int", "OFF\n3000000000 0 0\n", any,
       "line 2: the vertex count 3000000000 is too large."},
      {"face count missing", "OFF\n3\n", any, "line 2: the face count is missing."},
      {"face count missing on the header line", "OFF 3 # 1 0\n", any,
       "line 1: the face count is missing."},
      {"a fourth count", "OFF\n3 1 0 7\n", any,
       "line 2: '7' after the vertex, face and edge counts."},
      {"vertex section missing", "OFF\n3 1 0\n", any,
       "line 3: the file ends where vertex 1 of 3 is expected."},
      {"vertex section short", "OFF\n3 1 0\n0 0 0\n# c\n1 0 0\n", any,
       "line 6: the file ends where vertex 3 of 3 is expected."},
      {"no final line end", "OFF\n3 1 0\n0 0 0\n1 0 0", any,
       "line 5: the file ends where vertex 3 of 3 is expected."},
      // Tens of GiB for CImg's reader, which allocates the count before reading.
      {"count of two billion", "OFF\n2000000000 1 0\n0 0 0\n", any,
       "line 4: the file ends where vertex 2 of 2000000000 is expected."},
      {"two coordinates", "OFF\n1 0 0\n1 2\n", any,
       "line 3: vertex 1 of 1 holds 2 coordinates; 3 are needed."},
      {"comma", "OFF\n1 0 0\n1,5 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate '1,5' is not a number."},
      {"a number cut short", "OFF\n1 0 0\n1e 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate '1e' is not a number."},
      {"two signs", "OFF\n1 0 0\n+-1 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate '+-1' is not a number."},
      {"NaN", "OFF\n1 0 0\nnan 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate 'nan' is not a finite number."},
      {"infinity", "OFF\n1 0 0\n0 -Infinity 0\n", any,
       "line 3: vertex 1 of 1: coordinate '-Infinity' is not a finite number."},
      {"beyond the float range", "OFF\n1 0 0\n0 0 1e39\n", any,
       "line 3: vertex 1 of 1: coordinate '1e39' is not a finite number."},
      {"integer beyond the float range", "OFF\n1 0 0\n" + std::string(40, '9') + " 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate '9999999999999999999999999999999999999999' is not a "
       "finite number."},
      {"text after the coordinates", "OFF\n1 0 0\n0 0 0 abc\n", any,
       "line 3: vertex 1 of 1: 'abc' after the coordinates is neither a number nor a comment."},
      {"NaN normal", "NOFF\n1 0 0\n0 0 0 nan 0 1\n", any,
       "line 3: vertex 1 of 1: 'nan' is not a finite number."},
      {"face section missing", triangle_head(2) + "3 0 1 2\n", any,
       "line 7: the file ends where face 2 of 2 is expected."},
      // CImg's reader would make up an eighth index.
      {"eight announced, seven held", "OFF\n8 1 0\n" + repeat("0 0 0\n", 8) + "8 0 1 2 3 4 5 6\n",
       any, "line 11: face 1 of 1 announces 8 indices but holds 7."},
      // CImg's reader would take the next line's first number as the third index.
      {"index on the next line", triangle_head(2) + "3 0 1\n2 0 1\n", any,
       "line 6: face 1 of 2 announces 3 indices but holds 2."},
      {"a comment inside a face", triangle_head(1) + "3 0 1 # 2\n", any,
       "line 6: face 1 of 1 announces 3 indices but holds 2."},
      {"a thousand announced, 999 held",
       "OFF\n1000 1 0\n" + repeat("0 0 0\n", 1000) + "1000" + face(999).substr(3), any,
       "line 1003: face 1 of 1 announces 1000 indices but holds 999."},
      {"negative index", triangle_head(1) + "3 0 -1 2\n", any,
       "line 6: face 1 of 1: index '-1' is negative."},
      {"index above 32 bits", triangle_head(1) + "3 0 1 4294967296\n", any,
       "line 6: face 1 of 1: index '4294967296' does not fit in 32 bits."},
      {"index glued to text", triangle_head(1) + "3 0 1 2x\n", any,
       "line 6: face 1 of 1: index '2x' is not a whole number."},
      {"human index at the vertex count", triangle_head(1) + "3 0 1 3\n", human,
       "line 6: face 1 of 1: index 3 names no vertex (the file has 3)."},
      {"human index in a skipped face", "OFF\n1 1 0\n0 0 0\n" + face(9), human,
       "line 4: face 1 of 1: index 1 names no vertex (the file has 1)."},
      {"negative index count", triangle_head(1) + "-3 0 1 2\n", any,
       "line 6: face 1 of 1: its index count '-3' is not a whole number."},
      {"index count above 32 bits", triangle_head(1) + "4294967299 0 1 2\n", any,
       "line 6: face 1 of 1: its index count '4294967299' does not fit in 32 bits."},
      {"five colour values", triangle_head(1) + "3 0 1 2 1 1 1 1 1\n", any,
       "line 6: face 1 of 1: more than 4 colour values after the indices."},
      {"NaN colour", triangle_head(1) + "3 0 1 2 nan 0 0\n", any,
       "line 6: face 1 of 1: 'nan' is not a finite number."},
      {"text as a colour", triangle_head(1) + "3 0 1 2 red\n", any,
       "line 6: face 1 of 1: 'red' after the indices is neither a number nor a comment."},
      {"NUL byte", std::string("OFF\n1 0 0\n0 0\0 0\n", 17), any,
       "line 3: a NUL byte (binary data, not OFF text)."},
      {"NUL byte in a face", triangle_head(1) + std::string("3 0 1 \0\n", 8), any,
       "line 6: a NUL byte (binary data, not OFF text)."},
      {"control characters are shown escaped", "\x1b[31mOFF\n", any,
       "line 1: '\\x1b[31mOFF' is not the OFF header (OFF, COFF, NOFF or CNOFF)."},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = std::string("Invalid OFF file 'm.off', ") + c.expected;
    EXPECT_EQ(rejection(c.text, c.indices), expected);
    // The same message whatever the cut.
    EXPECT_EQ(rejection(c.text, c.indices, 3), expected);
  }
}

// A mesh file through the run's loaders.
struct loaded {
  // The tests pass working_copy to load_human_mesh alone; the other loaders take the remaining
  // three members.
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
};

TEST(ReadMeshFile, RefusalEndsTheLoadWithOneLineAndNoOutput) {
  fixtures::TempDir dir;
  // A path with a '%' and a line end: no format, and still one line.
  const std::string path = dir.write("50%s\nroom.off", "OFF\n3 1 0\n0 0 0\n");
  loaded m;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The exception must reach the caller, and the one line on standard error is the whole report.
  EXPECT_THROW(load_scene_mesh(path.c_str(), m.vertices, m.primitives, m.colors),
               cimg_library::CImgIOException);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string shown = path;
  // The message shows the line end in the path as the four characters \x0a, while "%s" stays as it
  // is. A path used as a printf format would read an argument that is not there.
  shown.replace(shown.find('\n'), 1, "\\x0a");
  // CImg's own layout of an error: a blank line, then the message on one line.
  EXPECT_EQ(err, "\n[CImg] *** CImgIOException *** Invalid OFF file '" + shown +
                     "', line 4: the file ends where vertex 2 of 3 is expected.\n");
}

// One file under both loaders. Index 3 is one past the last of three vertices, which refuses the
// file as a human and leaves it readable as a scene.
TEST(ReadMeshFile, HumanIndicesAreBoundedAndTheSceneIsLeftToTheViewer) {
  fixtures::TempDir dir;
  const std::string path = dir.write("stray.off", triangle_head(1) + "3 0 1 3\n");
  loaded m;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Both streams are captured here because the refusal must put its message on standard error and
  // nothing on standard output.
  EXPECT_THROW(load_human_mesh(path.c_str(), m.vertices, m.primitives, m.colors, m.working_copy),
               cimg_library::CImgIOException);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("index 3 names no vertex"),
            std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  load_scene_mesh(path.c_str(), m.vertices, m.primitives, m.colors);
  // Ends the capture and drops whatever the scene loader printed, which is not under test here.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(m.primitives.size(), 1u);
  // The stray index comes through unchanged, neither clamped nor dropped with its face.
  EXPECT_EQ(m.primitives[0].max(), 3u);
}

TEST(ReadMeshFile, TellsTheFormatByTheFirstBytes) {
  fixtures::TempDir dir;
  struct format_case {
    const char* name;
    std::string text;
    // The letter P in quotes stands for the path, which is known only once the file is written to
    // the temporary directory.
    std::string expected;  // the message, or "" when the file is read
  };
  // The PLY and COFF3 rows are refused on purpose: which format's message appears shows which
  // reader was given the file. Blank lines and comments ahead of the first word are passed over
  // but still count towards the line number. The binary row states its length of 10 because it
  // ends in NUL bytes.
  const format_case cases[] = {
      {"OFF after comments and blank lines, whatever the name", "\n# c\n\n  OFF\n0 0\n", ""},
      {"an OFF header gone wrong is OFF's to report", "# c\nCOFF3\n",
       "Invalid OFF file 'P', line 2: 'COFF3' is not the OFF header (OFF, COFF, NOFF or CNOFF)."},
      // A PLY header with no vertex element: PLY's own message shows the file was told PLY.
      {"PLY, LF", "ply\nformat ascii 1.0\nend_header\n",
       "Invalid PLY file 'P', line 3: the header has no vertex element."},
      {"PLY, CR-LF", "ply\r\nformat ascii 1.0\r\nend_header\r\n",
       "Invalid PLY file 'P', line 3: the header has no vertex element."},
      {"empty", "",
       "Invalid mesh file 'P', the file is empty; an OFF, PLY or OBJ header is missing."},
      {"comments alone", "# a\n\n# b",
       "Invalid mesh file 'P', it holds no mesh data, only blank "
       "lines and comments."},
      {"something else", "\n# c\nsolid cube\n",
       "Invalid mesh file 'P', line 3: 'solid' opens neither an OFF, a PLY nor an OBJ file."},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
       "Invalid mesh file 'P', line 1: '\x89PNG' opens neither an OFF, a PLY nor an OBJ file."},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is written under the same .ply name, so a reader that went by the extension would
    // fail the OFF rows.
    const std::string path = dir.write("mesh.ply", c.text);
    loaded m;
    // Stays empty when the file is read, which is what the first row expects.
    std::string message;
    testing::internal::CaptureStderr();
    try {
      read_mesh_file(path.c_str(), face_index_rule::any, m.vertices, m.primitives, m.colors);
    } catch (const cimg_library::CImgIOException& e) {
      message = e.what();
    }
    testing::internal::GetCapturedStderr();
    std::string expected = c.expected;
    // The first row has no message and so nothing to fill in; replacing at a position that was not
    // found would throw.
    if (expected.find("'P'") != std::string::npos)
      expected.replace(expected.find("'P'"), 3, "'" + path + "'");
    EXPECT_EQ(message, expected);
  }
}

TEST(ReadMeshFile, PathsThatAreNoMeshFile) {
  fixtures::TempDir dir;
  loaded m;
  testing::internal::CaptureStderr();
  try {
    read_mesh_file(dir.path().c_str(), face_index_rule::any, m.vertices, m.primitives, m.colors);
    // Reached only if the call returns. Without it a directory that was read quietly would pass
    // the test.
    ADD_FAILURE() << "a directory was read";
  } catch (const cimg_library::CImgIOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid mesh file '" + dir.path().string() + "', it is a directory.");
  }
  const std::string missing = (dir.path() / "missing.off").string();
  try {
    read_mesh_file(missing.c_str(), face_index_rule::any, m.vertices, m.primitives, m.colors);
    ADD_FAILURE() << "a missing file was read";
  } catch (const cimg_library::CImgIOException& e) {
    // Searched for and not compared whole, because the text around it is CImg's own wording.
    EXPECT_NE(std::string(e.what()).find("Failed to open file '" + missing + "'"),
              std::string::npos);
  }
  testing::internal::GetCapturedStderr();
}

// The one comparison with the oracle that goes through a file on disk; CImg reads the same text
// from memory. The stricter rule fits here, as random_off gives no index at or past the vertex
// count, so it must not change the result.
TEST(ReadMeshFile, AMappedFileGivesWhatCImgReadsOfIt) {
  fixtures::TempDir dir;
  const std::string text = random_off(55, 2000, 3000);
  const std::string path = dir.write("room.off", text);
  mesh ours;
  testing::internal::CaptureStderr();
  read_mesh_file(path.c_str(), face_index_rule::below_vertex_count, ours.vertices, ours.primitives,
                 ours.colors);
  testing::internal::GetCapturedStderr();
  expect_same(ours, read_cimg(text));
}

}  // namespace
