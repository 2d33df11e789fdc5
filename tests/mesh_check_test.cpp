/*
 * Feeds OFF texts to check_off and compares the outcome with tables: the full message, line number
 * included, for a malformed text, and the counts of vertices, faces and primitives for a
 * well-formed one. The well-formed texts are then read by CImg's own load_off from a temporary
 * file, so that the predicted counts are held against what the reader stores. The last three tests
 * go through load_scene_mesh and load_human_mesh instead and look at what reaches the caller and
 * the output streams. A capture of stdout or stderr must be closed before the next of the same
 * stream begins, since googletest allows one at a time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "helpers.h"
#include "mesh.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// "n 0 1 ... n-1" as one face line.
std::string face(int n) {
  // The indices stop at n-1, so the line is valid for any file of at least n vertices. face(3)
  // gives "3 0 1 2"; face(999).substr(3) cuts off the "999" so that another announced count can be
  // put before the same 999 indices.
  std::string line = std::to_string(n);
  for (int i = 0; i < n; ++i) line += ' ' + std::to_string(i);
  return line + '\n';
}

// Three vertices and room for the faces that follow.
std::string triangle_head(int faces) {
  return "OFF\n3 " + std::to_string(faces) + " 0\n0 0 0\n1 0 0\n0 1 0\n";
}

// A vertex line of exactly length characters: coordinates, then a comment as padding.
std::string vertex_line(std::size_t length) {
  // The start is 7 characters, and length must not be below that: the unsigned subtraction would
  // wrap round. The line end is not counted, so vertex_line(255) is the longest line accepted and
  // vertex_line(256) the shortest refused.
  const std::string start = "1 2 3 #";
  return start + std::string(length - start.size(), 'x') + '\n';
}

// The message of the exception check_off throws, or "" when it accepts the text.
std::string rejection(const std::string& text, off_indices indices) {
  // A new stream for each call, so that reading and the line count begin at the start of the text.
  std::istringstream in(text);
  testing::internal::CaptureStderr();
  std::string message;
  try {
    // Only CImgIOException counts as a rejection; an exception of another type is not caught here
    // and fails the calling test.
    check_off(in, "m.off", indices);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  // The text is dropped, as the message was taken from the exception, but the call is still
  // needed: it gives stderr back and lets the next case capture it again.
  testing::internal::GetCapturedStderr();
  return message;
}

struct bad_case {
  const char* name;
  // A std::string, not a C string, since some texts are put together by the helpers and one holds
  // a NUL byte, which would end a C string early; that one is built with its explicit length of 17
  // bytes.
  std::string text;
  off_indices indices;
  const char* expected;  // after "Invalid OFF file 'm.off', "
};

TEST(CheckOff, RejectsWhatCImgWouldMisreadNamingTheLine) {
  // The two limits on a face's indices: with any, an index may lie past the last vertex; with
  // below_vertex_count it must name one, so 3 is refused in a file of 3 vertices. The cases that
  // hold under either limit use any.
  const off_indices any = off_indices::any, human = off_indices::below_vertex_count;
  const bad_case cases[] = {
      {"empty file", "", any, "line 1: the file is empty; the OFF header is missing."},
      {"header alone", "OFF", any, "line 2: the file ends before the vertex and face counts."},
      {"comments alone", "# a\n# b\n", any, "line 3: the file ends before the OFF header."},
      // CImg's reader loops forever on this one.
      {"leading newline", "\nOFF\n3 1 0\n", any,
       "line 1: the file starts with a blank line or a blank; the OFF header must open it."},
      {"leading blank", " OFF\n0 0 0\n", any,
       "line 1: the file starts with a blank line or a blank; the OFF header must open it."},
      {"counts on the header line", "OFF 8 6 0\n", any,
       "line 1: the OFF header line holds '8'; the counts belong on a line of their own."},
      {"counts glued to the header", "OFF8 6 0\n", any,
       "line 1: 'OFF8' is not the OFF header (OFF or COFF alone on its line)."},
      {"other header", "# x\nNOFF\n", any,
       "line 2: 'NOFF' is not the OFF header (OFF or COFF alone on its line)."},
      {"count above 32 bits", "OFF\n1000000000000 1 0\n", any,
       "line 2: the vertex count '1000000000000' does not fit in 32 bits."},
      {"count just above 32 bits", "OFF\n1 4294967296 0\n", any,
       "line 2: the face count '4294967296' does not fit in 32 bits."},
      {"negative count", "OFF\n-1 1 0\n", any, "line 2: the vertex count '-1' is not a whole number."},
      {"count beyond the reader's int", "OFF\n3000000000 0 0\n", any,
       "line 2: the vertex count 3000000000 is too large."},
      {"face count missing", "OFF\n3\n", any, "line 2: the face count is missing."},
      {"face count replaced by a comment", "OFF\n3 # 1 0\n", any, "line 2: the face count is missing."},
      {"a fourth count", "OFF\n3 1 0 7\n", any, "line 2: '7' after the vertex, face and edge counts."},
      {"vertex section missing", "OFF\n3 1 0\n", any,
       "line 3: the file ends where vertex 1 of 3 is expected."},
      {"vertex section short", "OFF\n3 1 0\n0 0 0\n# c\n1 0 0\n", any,
       "line 6: the file ends where vertex 3 of 3 is expected."},
      {"two coordinates", "OFF\n1 0 0\n1 2\n", any, "line 3: vertex 1 of 1 holds 2 coordinates; 3 are needed."},
      {"comma", "OFF\n1 0 0\n1,5 0 0\n", any, "line 3: vertex 1 of 1: coordinate '1,5' is not a number."},
      {"NaN", "OFF\n1 0 0\nnan 0 0\n", any, "line 3: vertex 1 of 1: coordinate 'nan' is not a finite number."},
      {"infinity", "OFF\n1 0 0\n0 -Infinity 0\n", any,
       "line 3: vertex 1 of 1: coordinate '-Infinity' is not a finite number."},
      {"beyond the float range", "OFF\n1 0 0\n0 0 1e39\n", any,
       "line 3: vertex 1 of 1: coordinate '1e39' is not a finite number."},
      {"integer beyond the float range", "OFF\n1 0 0\n" + std::string(40, '9') + " 0 0\n", any,
       "line 3: vertex 1 of 1: coordinate '9999999999999999999999999999999999999999' is not a "
       "finite number."},
      {"text after the coordinates", "OFF\n1 0 0\n0 0 0 abc\n", any,
       "line 3: vertex 1 of 1: 'abc' after the coordinates is neither a number nor a comment."},
      {"vertex line of 256", "OFF\n1 0 0\n" + vertex_line(256), any,
       "line 3: longer than 255 characters (CImg's reader would split it)."},
      {"comment line of 300 before the header", "#" + std::string(299, 'c') + "\nOFF\n", any,
       "line 1: longer than 255 characters (CImg's reader would split it)."},
      {"face section missing", triangle_head(2) + "3 0 1 2\n", any,
       "line 7: the file ends where face 2 of 2 is expected."},
      // CImg's reader would silently drop the face after the comment.
      {"comment among the faces", triangle_head(2) + "3 0 1 2\n# c\n3 2 1 0\n", any,
       "line 7: a comment where face 2 of 2 is expected (CImg's reader would drop every face "
       "after it)."},
      // CImg's reader would make up an eighth index.
      {"eight announced, seven held", "OFF\n8 1 0\n" + repeat("0 0 0\n", 8) + "8 0 1 2 3 4 5 6\n",
       any, "line 11: face 1 of 1 announces 8 indices but holds 7."},
      // CImg's reader would take the next line's first number as the third index.
      {"index on the next line", triangle_head(2) + "3 0 1\n2 0 1\n", any,
       "line 6: face 1 of 2 announces 3 indices but holds 2."},
      {"a thousand announced, 999 held", "OFF\n1000 1 0\n" + repeat("0 0 0\n", 1000) + "1000" +
                                             face(999).substr(3),
       any, "line 1003: face 1 of 1 announces 1000 indices but holds 999."},
      {"negative index", triangle_head(1) + "3 0 -1 2\n", any, "line 6: face 1 of 1: index '-1' is negative."},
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
      {"five colour values", triangle_head(1) + "3 0 1 2 1 1 1 1 1\n", any,
       "line 6: face 1 of 1: more than 4 colour values after the indices."},
      {"NaN colour", triangle_head(1) + "3 0 1 2 nan 0 0\n", any,
       "line 6: face 1 of 1: 'nan' is not a finite number."},
      {"face line of 256", triangle_head(1) + "3 0 1 2 #" + std::string(247, 'x') + "\n", any,
       "line 6: longer than 255 characters (CImg's reader would split it)."},
      {"more faces than counted", triangle_head(1) + "3 0 1 2\n\n3 2 1 0\n", any,
       "line 8: more faces than the 1 the counts announce."},
      {"text after the last face", triangle_head(1) + "3 0 1 2\nend\n", any,
       "line 7: 'end' after the last face."},
      {"NUL byte", std::string("OFF\n1 0 0\n0 0\0 0\n", 17), any,
       "line 3: a NUL byte (binary data, not OFF text)."},
      {"control characters are shown escaped", "\x1b[31mOFF\n", any,
       "line 1: '\\x1b[31mOFF' is not the OFF header (OFF or COFF alone on its line)."},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole message is compared, so the right complaint on the wrong line fails as well.
    // EXPECT rather than ASSERT lets the remaining cases run.
    EXPECT_EQ(rejection(c.text, c.indices), std::string("Invalid OFF file 'm.off', ") + c.expected);
  }
}

struct good_case {
  const char* name;
  std::string text;
  // Primitives are counted apart from faces because CImg may split a face or skip it. In "faces of
  // every size", three short lines and face(2) to face(9) make 11 faces, but 14 primitives.
  off_counts expected;
};

// Reads text with CImg's reader from a file, as the run does.
void read_with_cimg(const fixtures::TempDir& dir, const std::string& text, CImg<float>& vertices,
                    CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors,
                    std::string& messages) {
  // load_off is given a path here, so the text must first be on disk.
  const std::string path = dir.write("good.off", text);
  testing::internal::CaptureStderr();
  vertices.load_off(primitives, colors, path.c_str());
  // Handed back rather than dropped: a warning about a skipped face is acceptable for some
  // callers, while others want no output at all.
  messages = testing::internal::GetCapturedStderr();
}

TEST(CheckOff, PassesWellFormedFilesAndPredictsWhatCImgReads) {
  // The near side of the limits in the rejection table: 38 nines stay below the largest float,
  // about 3.4e38, where 40 nines do not, and "1 0 #" with 250 more characters makes exactly 255.
  // The thousand indices run far past 255 characters and still pass, so that limit does not apply
  // to a long index list; the face counts as a face but yields no primitive.
  const good_case cases[] = {
      {"coloured quad", fixtures::coloured_quad_off, {4, 2, 2}},
      {"empty mesh", fixtures::empty_off, {0, 0, 0}},
      {"comments, blank lines, CR-LF, no final line end",
       "# made by hand\r\n\r\nOFF # header\r\n# counts next\r\n3 1 0 # v f e\r\n  0 0 0 # origin\r\n"
       "\r\n\t1 0 0\r\n# between vertices\r\n0 1 0\r\n\r\n3 0 1 2 # a face\r\n# trailer\r\n# x",
       {3, 1, 1}},
      {"COFF with byte colours", "COFF\n3 1 3\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n"
                                 "3 0 1 2 255 255 255 255\n",
       {3, 1, 1}},
      {"lower-case header, two counts", "off\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", {3, 1, 1}},
      {"number forms", "OFF\n3 1 0\n+1.5 -.5 1e-50\n1E+3 5. 0.000001\n" + std::string(38, '9') +
                           " -0 1e38\n3 0 1 2 0.5 0.25 1\n",
       {3, 1, 1}},
      // 0 and 9+ are skipped with a warning, 5 and 6 split in two, 7 and 8 in three; a lone
      // index needs something after it on its line to be kept.
      {"faces of every size", "OFF\n9 11 0\n" + repeat("0 0 0\n", 9) + "0\n1 4\n1 5 \n" + face(2) +
                                  face(3) + face(4) + face(5) + face(6) + face(7) + face(8) + face(9),
       {9, 11, 1 + 1 + 1 + 1 + 2 + 2 + 3 + 3}},
      {"a thousand indices", "OFF\n1000 1 0\n" + repeat("0 0 0\n", 1000) + face(1000), {1000, 1, 0}},
      {"scene index past the vertices", triangle_head(1) + "3 0 1 7\n", {3, 1, 1}},
      {"lines of exactly 255", "OFF\n1 1 0\n" + vertex_line(255) + "1 0 #" + std::string(250, 'x') + "\n",
       {1, 1, 1}},
  };
  fixtures::TempDir dir;
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT, because the second check_off below runs outside any try block and would throw for a
    // rejected text. The text is checked twice since rejection returns only the message, not the
    // counts.
    ASSERT_EQ(rejection(c.text, off_indices::any), "");
    std::istringstream in(c.text);
    const off_counts counts = check_off(in, "m.off", off_indices::any);
    EXPECT_EQ(counts.vertices, c.expected.vertices);
    EXPECT_EQ(counts.faces, c.expected.faces);
    EXPECT_EQ(counts.primitives, c.expected.primitives);

    CImg<float> vertices;
    CImgList<unsigned int> primitives;
    CImgList<unsigned char> colors;
    std::string messages;
    read_with_cimg(dir, c.text, vertices, primitives, colors, messages);
    // CImg keeps one vertex per column, so the width is the vertex count; it is a signed int,
    // hence the cast.
    EXPECT_EQ(static_cast<unsigned int>(vertices.width()), counts.vertices);
    EXPECT_EQ(primitives.size(), counts.primitives);
    // One colour for each primitive, not for each face: the parts of a split face each have their
    // own.
    EXPECT_EQ(colors.size(), primitives.size());
    // Not a test for empty output, as the skipped faces of 0 and 9 indices make CImg warn even
    // though the file is accepted.
    EXPECT_EQ(messages.find("Exception"), std::string::npos) << messages;
  }
}

TEST(CheckOff, CImgReadsAnAcceptedFileAsWritten) {
  // The awkward layout of the well-formed table, compared value for value.
  const std::string text =
      "# c\r\nOFF\r\n3 2 0\r\n  0.5 -1 2 # v\r\n\r\n\t1e1 0 +3\r\n# between\r\n-0 .25 4\r\n"
      "\r\n3 0 1 2 1 0 0\r\n4 2 1 0 1\r\n# end";
  std::istringstream in(text);
  // The strict limit passes too: the largest index is 2 and the file has 3 vertices. The first
  // face has colour values after its indices, the second has none.
  ASSERT_EQ(check_off(in, "m.off", off_indices::below_vertex_count).primitives, 2u);
  fixtures::TempDir dir;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  std::string messages;
  read_with_cimg(dir, text, vertices, primitives, colors, messages);
  // Stricter than in the table above: no face here is skipped, so not even a warning is due.
  EXPECT_EQ(messages, "");
  // One row for each axis, one column for each vertex, as CImg lays them out: the first row holds
  // the x of the three vertices, 0.5, 1e1 and -0. The values have exact binary forms, so they can
  // be compared without a tolerance.
  const float expected[3][3] = {{0.5f, 10, -0.0f}, {-1, 0, 0.25f}, {2, 3, 4}};
  // ASSERT, since the loop below reads three columns and must not run past a smaller image.
  ASSERT_EQ(vertices.width(), 3);
  for (unsigned int axis = 0; axis < 3; ++axis)
    for (unsigned int j = 0; j < 3; ++j) EXPECT_EQ(vertices(j, axis), expected[axis][j]) << axis << "," << j;
  ASSERT_EQ(primitives.size(), 2u);
  // CImg stores a triangle as (0, 2, 1) and a quadrangle as (0, 3, 2, 1).
  EXPECT_EQ(primitives[0], CImg<unsigned int>::vector(0, 2, 1));
  // The file's 2 1 0 1, taken in the order 0, 3, 2, 1, gives 2, 1, 0, 1.
  EXPECT_EQ(primitives[1], CImg<unsigned int>::vector(2, 1, 0, 1));
}

TEST(LoadMeshChecked, RejectionEndsTheLoadWithOneLineAndNoOutput) {
  fixtures::TempDir dir;
  // A path with a '%' and a line end: no format, and still one line.
  const std::string path = dir.write("50%s\nroom.off", "OFF\n3 1 0\n0 0 0\n");
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(load_scene_mesh(path.c_str(), vertices, primitives, colors),
               cimg_library::CImgIOException);
  const std::string err = testing::internal::GetCapturedStderr();
  // Nothing may have been printed on stdout by the time the load is refused.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string shown = path;
  // The line end is expected as the four characters \x0a, while the '%s' must come through
  // unchanged; had the path been used as a format, it would have been replaced.
  shown.replace(shown.find('\n'), 1, "\\x0a");
  // CImg's own layout of an error: a blank line, then the message on one line.
  EXPECT_EQ(err, "\n[CImg] *** CImgIOException *** Invalid OFF file '" + shown +
                     "', line 4: the file ends where vertex 2 of 3 is expected.\n");
}

TEST(LoadMeshChecked, HumanIndicesAreBoundedAndTheSceneIsLeftToTheViewer) {
  fixtures::TempDir dir;
  // Index 3 is the first that names no vertex in a file of three. The same file goes to both
  // loaders, so the different outcomes come from the loaders alone.
  const std::string path = dir.write("stray.off", triangle_head(1) + "3 0 1 3\n");
  CImg<float> vertices, working_copy;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(load_human_mesh(path.c_str(), vertices, primitives, colors, working_copy),
               cimg_library::CImgIOException);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("index 3 names no vertex"), std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  // Only stdout is captured this time: the load must succeed, and its output is of no interest
  // here.
  load_scene_mesh(path.c_str(), vertices, primitives, colors);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(primitives.size(), 1u);
  // The stray index is kept as it was written, neither clamped nor dropped with its face, so
  // whatever uses the scene's primitives must allow for indices past the vertices.
  EXPECT_EQ(primitives[0].max(), 3u);
}

// On Linux a directory can be opened for reading although reading from it fails, so it could pass
// for an empty file; the message must name the real cause.
TEST(LoadMeshChecked, ADirectoryIsNamedAsSuch) {
  fixtures::TempDir dir;
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  testing::internal::CaptureStderr();
  try {
    load_scene_mesh(dir.path().c_str(), vertices, primitives, colors);
    // Reached only when the load returns normally. The try block takes the place of EXPECT_THROW
    // because the message is compared as well.
    ADD_FAILURE() << "a directory was read";
  } catch (const cimg_library::CImgIOException& e) {
    // No line number here, unlike the messages about a file's contents, as no line was read.
    EXPECT_EQ(std::string(e.what()), "Invalid OFF file '" + dir.path().string() + "', it is a directory.");
  }
  // Placed after the try block so that the capture is closed whether or not the load threw.
  testing::internal::GetCapturedStderr();
}

}  // namespace
