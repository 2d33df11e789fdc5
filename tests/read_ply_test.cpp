/*
 * Checks read_ply against PLY files composed as strings, from small squares to bodies of 200000
 * lines. Most inputs are element tables that ply_file renders in a chosen encoding, so one set of
 * expected values serves ascii and both byte orders; headers are spelled out by hand where a line
 * end, line number or byte offset matters. The wrapper read gives the parsed vertices and faces,
 * and rejection gives the error message, which is empty for an accepted file. The large tests
 * compare one reading with another, by thread count or by encoding, and the thread limit object
 * has to be alive while the reading runs.
 */
#include "io/read_ply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "mesh_writers.h"
#include "thread_limit.h"

using cimg_library::CImg;
using writers::ply_element;
using writers::ply_file;

namespace {

// Tests that concern the body's layout loop over this list; those about bytes, truncation or
// trailing data name the two binary encodings themselves.
const char* const encodings[] = {"ascii", "binary_little_endian", "binary_big_endian"};

using fixtures::faces_of;
using fixtures::flat;
using fixtures::read_result;

// The name "m.ply" passed here is the one the expected messages quote. The default rule lets an
// index beyond the vertex count through, so a test of that bound has to ask for
// below_vertex_count.
read_result read(const std::string& file, face_index_rule indices = face_index_rule::any) {
  return fixtures::read_text(read_ply, "m.ply", file, indices);
}

// Takes the same file name and index rule as read, so a file can be given to both. An empty result
// means the file was accepted, which the truncation and block tests rely on.
std::string rejection(const std::string& file, face_index_rule indices = face_index_rule::any) {
  return fixtures::rejection_of(read_ply, "m.ply", file, indices);
}

// Four vertices of small whole values (every type holds them), two faces.
ply_element square_vertices(const std::string& type) {
  // A row holds one cell per property and a cell is itself a list, so a scalar is written {100}.
  // No value exceeds 100 because char stops at 127. The z values 1 to 4 differ from vertex to
  // vertex, so swapped vertices would show.
  return {"vertex",
          {{type, "x"}, {type, "y"}, {type, "z"}},
          {{{0}, {0}, {1}}, {{100}, {0}, {2}}, {{100}, {100}, {3}}, {{0}, {100}, {4}}}};
}
// The third string of a property is its count type and makes it a list, whose cell may then hold
// any number of values. The two triangles share the edge between vertices 0 and 2.
ply_element square_faces(const std::string& count_type, const std::string& index_type,
                         const char* name = "vertex_indices") {
  return {"face", {{index_type, name, count_type}}, {{{0, 1, 2}}, {{0, 2, 3}}}};
}
// The coordinates as flat returns them: all x, then all y, then all z, not vertex by vertex.
// Vertex 1 is (100, 0, 2), found at positions 1, 5 and 9.
const std::vector<float> square_xyz = {0, 100, 100, 0, 0, 0, 100, 100, 1, 2, 3, 4};
const std::vector<std::vector<unsigned int>> square_faces_read = {{0, 1, 2}, {0, 2, 3}};

}  // namespace

// Covers 3 encodings times 16 type names, both the classic names and the sized ones such as int8
// and float64. The expected floats are the same for each pair because all the types hold the
// values exactly.
TEST(ReadPly, EveryEncodingAndCoordinateType) {
  const char* const types[] = {"char",  "uchar",  "short",   "ushort", "int",   "uint",
                               "float", "double", "int8",    "uint8",  "int16", "uint16",
                               "int32", "uint32", "float32", "float64"};
  for (const char* format : encodings)
    for (const char* type : types) {
      SCOPED_TRACE(std::string(format) + " " + type);
      const read_result r =
          read(ply_file(format, {square_vertices(type), square_faces("uchar", "int")}));
      // The image is one column per vertex and one row per coordinate, so vertices(i, 1) is the y
      // of vertex i.
      EXPECT_EQ(r.vertices.width(), 4);
      EXPECT_EQ(r.vertices.height(), 3);
      EXPECT_EQ(flat(r.vertices), square_xyz);
      EXPECT_EQ(faces_of(r.faces), square_faces_read);
      EXPECT_TRUE(r.faces.colors.empty());
    }
}

// Runs 3 x 8 x 8 x 2 = 384 combinations, since the width of the count and the width of the indices
// vary independently. A wrong step over either one would shift the indices that follow in a binary
// body.
TEST(ReadPly, EveryListCountAndIndexTypeAndBothListNames) {
  const char* const counts[] = {"uchar", "char", "ushort", "short",
                                "uint",  "int",  "uint8",  "int32"};
  const char* const indices[] = {"uchar", "char", "ushort", "short",
                                 "uint",  "int",  "uint32", "int16"};
  for (const char* format : encodings)
    for (const char* count : counts)
      for (const char* index : indices)
        for (const char* name : {"vertex_indices", "vertex_index"}) {
          SCOPED_TRACE(std::string(format) + " list " + count + " " + index + " " + name);
          const read_result r =
              read(ply_file(format, {square_vertices("float"), square_faces(count, index, name)}));
          EXPECT_EQ(faces_of(r.faces), square_faces_read);
        }
}

TEST(ReadPly, FractionsAndLargeValuesRoundAsTheirTypeSays) {
  // A double rounds once to float; ascii text rounds as "%f" reads it.
  const double third = 1.0 / 3, big = 16777217;  // 2^24 + 1: no float holds it
  for (const char* format : encodings) {
    SCOPED_TRACE(format);
    // The element is given alone, so this also reads files that declare no faces. Its three
    // columns have three different types, so each coordinate needs its own conversion.
    const read_result r = read(ply_file(format, {{"vertex",
                                                  {{"double", "x"}, {"uint", "y"}, {"float", "z"}},
                                                  {{{third}, {big}, {-0.1}}}}}));
    EXPECT_EQ(r.vertices(0, 0), static_cast<float>(third));
    // 16777217 lies halfway between the floats 16777216 and 16777218, and rounding to nearest
    // resolves the tie towards the even significand, which is 16777216.
    EXPECT_EQ(r.vertices(0, 1), 16777216.0f);
    EXPECT_EQ(r.vertices(0, 2), -0.1f);
  }
}

TEST(ReadPly, SkipsEveryOtherElementAndProperty) {
  // Normals, colours, texture lists on the vertices (which make their size vary), an edge
  // element before the faces and a material element after, a face colour and texture list.
  const ply_element vertex{"vertex",
                           {{"float", "nx"},
                            {"double", "x"},
                            {"float", "texcoord", "uchar"},
                            {"float", "y"},
                            {"uchar", "red"},
                            {"float", "z"},
                            {"int", "flags", "int"}},
                           {{{9}, {1}, {0.5, 0.5}, {2}, {255}, {3}, {}},
                            {{9}, {4}, {}, {5}, {0}, {6}, {1, 2, 3}},
                            {{9}, {7}, {1}, {8}, {7}, {9}, {4}}}};
  // Placed before the vertices in the file, so its rows have to be passed over before the first
  // coordinate is found.
  const ply_element edge{
      "edge", {{"int", "vertex1"}, {"int", "vertex2"}}, {{{0}, {1}}, {{1}, {2}}}};
  // The index list comes after a texture list of six values in the first face and of none in the
  // second, so its position depends on the length just read. The second face has four corners,
  // which keeps the face size from being constant too.
  const ply_element face{"face",
                         {{"uchar", "red"},
                          {"float", "texcoord", "uchar"},
                          {"uint", "vertex_indices", "uchar"},
                          {"uchar", "green"}},
                         {{{1}, {0, 0, 1, 1, 2, 2}, {0, 1, 2}, {2}}, {{1}, {}, {2, 1, 0, 1}, {2}}}};
  const ply_element material{
      "material", {{"uchar", "ambient_red"}, {"float", "power"}}, {{{1}, {2}}}};
  for (const char* format : encodings) {
    SCOPED_TRACE(format);
    const read_result r = read(ply_file(format, {edge, vertex, face, material}));
    EXPECT_EQ(flat(r.vertices), (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(faces_of(r.faces), (std::vector<std::vector<unsigned int>>{{0, 1, 2}, {2, 1, 0, 1}}));
  }
}

TEST(ReadPly, PassesOnFacesOfAnyLengthAndIndicesOnlyTheHumanBounds) {
  // Faces of 0, 1, 2 and 9 indices are for faces_to_primitives to keep or skip; index 7 names
  // no vertex, which only the human's reading refuses.
  const ply_element face{"face",
                         {{"int", "vertex_indices", "uchar"}},
                         {{{}}, {{1}}, {{1, 2}}, {{0, 1, 2, 3, 0, 1, 2, 3, 0}}, {{0, 1, 7}}}};
  for (const char* format : encodings) {
    SCOPED_TRACE(format);
    // square_vertices gives four vertices, so the valid indices are 0 to 3 and only the last face
    // breaks the stricter rule. The same file is first read under the default rule, which returns
    // 7 unchanged.
    const std::string file = ply_file(format, {square_vertices("float"), face});
    const read_result r = read(file);
    EXPECT_EQ(faces_of(r.faces), (std::vector<std::vector<unsigned int>>{
                                     {}, {1}, {1, 2}, {0, 1, 2, 3, 0, 1, 2, 3, 0}, {0, 1, 7}}));
    // Only part of the message is compared, because the place it names differs between the
    // encodings.
    EXPECT_NE(rejection(file, face_index_rule::below_vertex_count).find("index 7 names no vertex"),
              std::string::npos);
  }
}

TEST(ReadPly, HeaderVariantsWritersUse) {
  // CR-LF line ends, a point cloud without faces, empty elements, blank header lines.
  const std::string crlf =
      "ply\r\nformat ascii 1.0\r\ncomment made on Windows\r\nelement vertex 2\r\nproperty float "
      "x\r\n"
      "property float y\r\nproperty float z\r\nelement face 0\r\nproperty list uchar int "
      "vertex_indices\r\nend_header\r\n1 2 3\r\n4 5 6\r\n";
  read_result r = read(crlf);
  EXPECT_EQ(flat(r.vertices), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_TRUE(faces_of(r.faces).empty());
  // Both bytes of the CR-LF after end_header belong to the header. A body taken to start right
  // after the CR would give 10, 1, 2 instead of 1, 2, 3, and with uchar coordinates nothing else
  // would reveal the shift.
  const std::string binary_crlf =
      "ply\r\nformat binary_little_endian 1.0\r\nelement vertex 1\r\nproperty uchar x\r\n"
      "property uchar y\r\nproperty uchar z\r\nend_header\r\n\x01\x02\x03";
  r = read(binary_crlf);
  EXPECT_EQ(flat(r.vertices), (std::vector<float>{1, 2, 3}));
  // The values of one instance spread over lines, and blank lines among them, are still one
  // sequence of values.
  const std::string spread =
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty "
      "float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n1 2\n3\n\n4 5 "
      "6 2\n0 1\n\n";
  r = read(spread);
  EXPECT_EQ(flat(r.vertices), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(faces_of(r.faces), (std::vector<std::vector<unsigned int>>{{0, 1}}));
}

// Each case pins the full message, including its position: a line for header and ascii errors, a
// zero-based byte offset for errors in a binary body. Changing the length of a shared piece below
// therefore moves the expected numbers.
TEST(ReadPly, RefusesBadFilesNamingTheLineOrByte) {
  const std::string head = "ply\nformat binary_little_endian 1.0\n";
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  // This header is 169 bytes long. The 36 bytes of vertices end at byte 205, where the face
  // begins, and its third index is at 205 + 1 + 2 x 4 = 214, the offsets that the face cases
  // expect.
  const std::string triangle =
      head + "element vertex 3\n" + xyz +
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // Three vertices of three 4-byte floats make 36 bytes, and zero bytes read as 0.0, a finite
  // coordinate.
  const std::string three_vertices(36, '\0');
  // One count byte and three 4-byte indices, 0, 1 and 2. The length 13 has to be given, because
  // the literal contains zero bytes and would otherwise end at the first of them.
  const std::string face = std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 13);
  const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz +
                            "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const float inf = std::numeric_limits<float>::infinity();
  std::string infinite = three_vertices;
  // Byte 16 is the y of the second vertex, whose 12 bytes start at 12. The message names the start
  // of the vertex, 169 + 12 = 181, not the coordinate within it.
  std::memcpy(&infinite[16], &inf, 4);
  // The index rule is part of the case because the same kind of file can be valid under one rule
  // and refused under the other.
  struct bad_case {
    const char* name;
    std::string file;
    face_index_rule indices;
    const char* expected;  // after "Invalid PLY file 'm.ply', "
  };
  // Header cases come first, then binary bodies, then ascii ones. A missing property is reported
  // at its element's line, a missing vertex element or format at the end_header line. The
  // announced counts are checked against the remaining bytes: a face needs at least 1 byte, its
  // uchar count, so 2000000000 faces cannot fit in 13. In ascii, 'x' is no number, while 'nan' and
  // '1e39' are read as numbers but are not finite floats, whose largest value is about 3.4e38.
  const bad_case cases[] = {
      {"not ply", "plyx\n", face_index_rule::any, "line 1: the file does not start with 'ply'"},
      {"no end", "ply\nformat ascii 1.0\nelement vertex 0\n", face_index_rule::any,
       "line 4: the file ends before 'end_header'"},
      {"no format", "ply\nelement vertex 0\n" + xyz + "end_header\n", face_index_rule::any,
       "line 6: the header has no 'format' line"},
      {"unknown encoding", "ply\nformat binary 1.0\n", face_index_rule::any,
       "line 2: unknown encoding 'binary'"},
      {"unknown version", "ply\nformat ascii 2.0\n", face_index_rule::any,
       "line 2: unknown version '2.0'"},
      {"unknown type", head + "element vertex 1\nproperty float128 x\n", face_index_rule::any,
       "line 4: unknown type 'float128'"},
      {"float list count", head + "element face 1\nproperty list float int vertex_indices\n",
       face_index_rule::any, "line 4: the list count type 'float' is not an integer type"},
      {"property first", head + "property float x\n", face_index_rule::any,
       "line 3: a property before any element"},
      {"unknown keyword", head + "elements vertex 1\n", face_index_rule::any,
       "line 3: 'elements' is not a PLY header keyword"},
      {"negative count", head + "element vertex -1\n", face_index_rule::any,
       "line 3: the count '-1' of element 'vertex' is not a whole number of 64 bits"},
      {"no z", head + "element vertex 0\nproperty float x\nproperty float y\nend_header\n",
       face_index_rule::any, "line 3: the vertex element has no property 'z'"},
      {"no vertices", head + "element face 0\nproperty list uchar int vertex_indices\nend_header\n",
       face_index_rule::any, "line 5: the header has no vertex element"},
      {"no index list",
       head + "element vertex 0\n" + xyz + "element face 0\nproperty int x\nend_header\n",
       face_index_rule::any,
       "line 7: the face element has no list property 'vertex_indices' or 'vertex_index'"},
      {"float indices",
       head + "element vertex 0\n" + xyz +
           "element face 0\nproperty list uchar float vertex_indices\nend_header\n",
       face_index_rule::any, "line 8: the face indices are not of an integer type"},
      {"twice", head + "element vertex 0\nelement vertex 0\n", face_index_rule::any,
       "line 4: a second element 'vertex'"},
      {"huge vertex count", head + "element vertex 4000000000\n" + xyz + "end_header\n",
       face_index_rule::any, "line 3: the vertex count 4000000000 is too large"},
      {"more vertices than bytes",
       head + "element vertex 1000000\n" + xyz + "end_header\n" + three_vertices,
       face_index_rule::any,
       "byte 121: the header announces 1000000 vertices of at least 12 bytes, more than the rest "
       "of the "
       "file holds"},
      {"more faces than bytes",
       head + "element vertex 3\n" + xyz +
           "element face 2000000000\nproperty list uchar int "
           "vertex_indices\nend_header\n" +
           three_vertices + face,
       face_index_rule::any,
       "byte 214: the header announces 2000000000 face elements of at least 1 bytes, but 13 bytes "
       "remain"},
      {"truncated face", triangle + three_vertices + face.substr(0, 10), face_index_rule::any,
       "byte 205: face 1 of 1: the list 'vertex_indices' of 3 items runs past the end of the file"},
      {"absurd list", triangle + three_vertices + "\xff", face_index_rule::any,
       "byte 205: face 1 of 1: the list 'vertex_indices' of 255 items runs past the end of the "
       "file"},
      {"infinite coordinate", triangle + infinite + face, face_index_rule::any,
       "byte 181: vertex 2 of 3: a coordinate is not a finite float"},
      {"human index",
       triangle + three_vertices + face.substr(0, 9) + std::string("\x03\x00\x00\x00", 4),
       face_index_rule::below_vertex_count,
       "byte 214: face 1 of 1: index 3 names no vertex (the file has 3)"},
      {"negative binary index", triangle + three_vertices + face.substr(0, 9) + "\xff\xff\xff\xff",
       face_index_rule::any, "byte 214: face 1 of 1: index -1 is negative"},
      {"ascii short", ascii + "1 2\n", face_index_rule::any,
       "line 11: the file ends within vertex 1 of 1"},
      {"ascii nan", ascii + "1 nan 2\n3 0 0 0\n", face_index_rule::any,
       "line 10: vertex 1 of 1: coordinate 'nan' is not a finite float"},
      {"ascii overflow", ascii + "1 1e39 2\n", face_index_rule::any,
       "line 10: vertex 1 of 1: coordinate '1e39' is not a finite float"},
      {"ascii word", ascii + "1 x 2\n", face_index_rule::any,
       "line 10: vertex 1 of 1: coordinate 'x' is not a number"},
      {"ascii negative index", ascii + "1 2 3\n3 0 -1 0\n", face_index_rule::any,
       "line 11: face 1 of 1: index '-1' is negative"},
      {"ascii index too large", ascii + "1 2 3\n3 0 4294967296 0\n", face_index_rule::any,
       "line 11: face 1 of 1: index '4294967296' does not fit in 32 bits"},
      {"ascii human index", ascii + "1 2 3\n3 0 1 0\n", face_index_rule::below_vertex_count,
       "line 11: face 1 of 1: index 1 names no vertex (the file has 1)"},
      {"ascii absurd list", ascii + "1 2 3\n100 0 0 0\n", face_index_rule::any,
       "line 11: face 1 of 1: the list 'vertex_indices' of 100 values runs past the end of the "
       "file"},
      {"ascii list length", ascii + "1 2 3\nthree 0 0 0\n", face_index_rule::any,
       "line 11: face 1 of 1: the length 'three' of list 'vertex_indices' is not a whole number"},
      {"ascii extra", ascii + "1 2 3\n3 0 0 0\n4\n", face_index_rule::any,
       "line 12: '4' after the last element (a header that lies?)"},
      {"ascii count lies",
       "ply\nformat ascii 1.0\nelement vertex 1000\n" + xyz + "end_header\n1 2 3\n",
       face_index_rule::any,
       "line 8: the header announces 1000 vertices, more than the rest of the file can hold"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, with the prefix and the full stop added here, so a case passes
    // only with the right cause at the right place.
    EXPECT_EQ(rejection(c.file, c.indices),
              std::string("Invalid PLY file 'm.ply', ") + c.expected + ".");
  }
}

// Trailing bytes are tolerated in the binary encodings alone: an extra value after an ascii body
// is refused, as the "ascii extra" case above shows.
TEST(ReadPly, BytesAfterABinaryBodyAreReadPastWithOneWarning) {
  // Other readers take these: a line end after the body, as some writers add, or anything else.
  for (const char* format : {"binary_little_endian", "binary_big_endian"})
    for (const std::string& after :
         {std::string("\n"), std::string("\r\n"), std::string("junk"), std::string(1000, '\0')}) {
      SCOPED_TRACE(std::string(format) + ", " + std::to_string(after.size()) + " bytes after");
      const std::string file =
          ply_file(format, {square_vertices("float"), square_faces("uchar", "int")});
      // Capturing has to begin before the reading, since the warning is written to stderr during
      // it, and comparing the whole captured text also shows that it is written once.
      testing::internal::CaptureStderr();
      const read_result r = read(file + after);
      // The offset named is the size of the intact file, which is the zero-based position of the
      // first extra byte. The one-byte case needs the singular "byte".
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "\n[CImg] *** Warning ***PLY file 'm.ply', byte " + std::to_string(file.size()) +
                    ": what follows the last element is ignored (" + std::to_string(after.size()) +
                    (after.size() == 1 ? " byte).\n" : " bytes).\n"));
      EXPECT_EQ(flat(r.vertices), square_xyz);
      EXPECT_EQ(faces_of(r.faces), square_faces_read);
    }
}

TEST(ReadPly, EveryTruncationIsRefusedWithoutACrash) {
  // Every prefix of a valid binary file short of the whole, in both byte orders.
  const ply_element vertex{
      "vertex",
      {{"float", "x"}, {"float", "y"}, {"float", "z"}, {"float", "uv", "uchar"}},
      {{{0}, {0}, {0}, {1, 2}}, {{1}, {0}, {0}, {}}, {{0}, {1}, {0}, {3}}}};
  for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
    const std::string file = ply_file(format, {vertex, square_faces("uchar", "int")});
    // Starts with the empty file, goes through each cut inside the header, and stops one byte
    // short of the full size.
    for (std::size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(std::string(format) + " cut at " + std::to_string(n));
      EXPECT_NE(rejection(file.substr(0, n)), "");
    }
    // The complete file is accepted, so the refusals above come from the cut and not from
    // something else in the file.
    EXPECT_EQ(rejection(file), "");
  }
}

TEST(ReadPly, ParallelReadingsMatchTheOneThreadReading) {
  // Files larger than a piece, of random values (fixed seed): the block conversion (float,
  // double, big-endian), the instance walk and the ascii pieces give what one thread gives.
  std::mt19937 random(12345);
  // The generator's sequence is fixed by the standard but the distributions' results may differ
  // between libraries, so expectations are taken from the generated rows and not from literal
  // numbers.
  std::uniform_real_distribution<double> coordinate(-1e4, 1e4);
  std::uniform_int_distribution<int> size(0, 9);
  // Floats, which 9 digits of ascii give back exactly.
  auto value = [&] { return static_cast<double>(static_cast<float>(coordinate(random))); };
  const std::size_t n = 100000;
  for (const char* type : {"float", "double"})
    for (const bool with_list : {false, true})
      for (const char* format : encodings) {
        SCOPED_TRACE(std::string(format) + " " + type + (with_list ? " with a vertex list" : ""));
        // The red byte separates x from y, so a float row is 13 bytes with y at offset 5, not a
        // multiple of 4. A double row is 25 bytes.
        ply_element vertex{"vertex", {{type, "x"}, {"uchar", "red"}, {type, "y"}, {type, "z"}}, {}};
        // With this list the rows no longer share one size: a float row takes 14, 18 or 22 bytes
        // as its list holds 0, 1 or 2 items.
        if (with_list) vertex.properties.push_back({"float", "uv", "uchar"});
        ply_element face{"face", {{"uint", "vertex_indices", "uchar"}}, {}};
        for (std::size_t i = 0; i < n; ++i) {
          vertex.rows.push_back({{value()}, {7}, {value()}, {value()}});
          if (with_list) vertex.rows.back().push_back(std::vector<double>(i % 3, 0.5));
          std::vector<double> corners(static_cast<std::size_t>(size(random)));
          // The remainder keeps each index below the vertex count n, which the rule used for these
          // readings demands.
          for (double& c : corners) c = static_cast<double>(random() % n);
          face.rows.push_back({corners});
        }
        const std::string file = ply_file(format, {vertex, face});
        // The limit is a local of this lambda so that it is alive for exactly one reading, and the
        // two readings do not share a setting.
        const auto read_on = [&](std::size_t threads) {
          const scoped_thread_limit limit(threads);
          return read(file, face_index_rule::below_vertex_count);
        };
        const read_result one = read_on(1);
        const read_result seven = read_on(7);
        // Stops the test on a wrong vertex count, since the sampling below indexes up to n.
        ASSERT_EQ(one.vertices.width(), static_cast<int>(n));
        EXPECT_EQ(flat(one.vertices), flat(seven.vertices));
        EXPECT_EQ(one.faces.starts, seven.faces.starts);
        EXPECT_EQ(one.faces.indices, seven.faces.indices);
        // And what was written, read back.
        for (std::size_t i = 0; i < n; i += 997) {
          EXPECT_EQ(one.vertices(static_cast<unsigned int>(i), 1),
                    static_cast<float>(vertex.rows[i][2][0]));
          ASSERT_EQ(one.faces.starts[i + 1] - one.faces.starts[i], face.rows[i][0].size());
        }
      }
}

TEST(ReadPly, CountedFacesReadInBlocksMatchTheInstanceWalk) {
  // Faces of a uchar count, int indices and a colour, many blocks of them (fixed seed): in the
  // machine's byte order they are read in blocks on several threads, big-endian by the
  // instance walk, which gives the same faces, and the same message at the same place in the
  // body for a fault far into the element.
  std::mt19937 random(7);
  const std::size_t n = 100000, vertices = 1000;
  ply_element vertex{"vertex", {{"float", "x"}, {"float", "y"}, {"float", "z"}}, {}};
  // The coordinates are constant because only the faces are under test; 1000 vertices make 999 the
  // last valid index.
  for (std::size_t i = 0; i < vertices; ++i) vertex.rows.push_back({{1}, {2}, {3}});
  ply_element face{
      "face",
      {{"int", "vertex_indices", "uchar"}, {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}},
      {}};
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> corners(random() % 10);
    for (double& c : corners) c = static_cast<double>(random() % vertices);
    face.rows.push_back({corners, {1}, {2}, {3}});
  }
  // Returns a copy of the faces with row 70001, the 70002nd face, replaced by a triangle whose
  // middle index is the given one. Its neighbours 5 and 6 are valid, so the message can only be
  // about that index.
  const auto with_index = [&](double index) {
    ply_element changed = face;
    changed.rows[70001][0] = {5, index, 6};
    return changed;
  };
  // Describes one damaged or intact input; read tells whether it has to be accepted.
  struct fault {
    const char* what;
    ply_element faces;
    std::size_t cut;  // bytes cut from the file's end
    bool read;
  };
  // Index 1000 is the smallest one out of range. The cut of one byte removes the blue of the last
  // face, leaving all the index lists whole, so the loss is only noticed by a reader that also
  // accounts for the skipped colours.
  const fault faults[] = {{"none", face, 0, true},
                          {"an index past the vertices", with_index(vertices), 0, false},
                          {"a negative index", with_index(-3), 0, false},
                          {"the file ends within the last colour", face, 1, false}};
  for (const fault& f : faults)
    for (const std::size_t threads : {1, 7}) {
      SCOPED_TRACE(std::string(f.what) + " on " + std::to_string(threads) + " threads");
      const scoped_thread_limit limit(threads);
      // The two files hold the same values and differ in byte order and in the format line. Both
      // are cut by the same amount, so they end at the same place in the body.
      std::string blocks = ply_file("binary_little_endian", {vertex, f.faces});
      std::string walked = ply_file("binary_big_endian", {vertex, f.faces});
      blocks.resize(blocks.size() - f.cut);
      walked.resize(walked.size() - f.cut);
      const std::string message = rejection(blocks, face_index_rule::below_vertex_count);
      std::string walk_message = rejection(walked, face_index_rule::below_vertex_count);
      // The headers differ in length by their format line alone.
      const std::size_t at = walk_message.find("byte ") + 5;
      // For an empty message find returns npos, the largest size_t, and adding 5 wraps round to 4.
      // A value of 4 therefore means that there is no offset to adjust.
      if (at != 4) {
        const std::size_t digits = walk_message.find(':', at) - at;
        // "binary_little_endian" is three characters longer than "binary_big_endian", so the shift
        // is 3: a fault at byte 500 of the big-endian file is expected at byte 503 of the other.
        const std::size_t shift = blocks.find("end_header") - walked.find("end_header");
        walk_message.replace(at, digits,
                             std::to_string(std::stoul(walk_message.substr(at, digits)) + shift));
      }
      EXPECT_EQ(message, walk_message);
      EXPECT_EQ(message.empty(), f.read);
      // A refused file has no faces to compare, so only the intact input goes on to be read.
      if (!message.empty()) continue;
      const read_result r = read(blocks), expected = read(walked);
      EXPECT_EQ(r.faces.starts, expected.faces.starts);
      EXPECT_EQ(r.faces.indices, expected.faces.indices);
      // There is one start more than there are faces, the last closing the final face. This has to
      // hold before entry 70002 is used below.
      ASSERT_EQ(r.faces.starts.size(), n + 1);
      EXPECT_EQ(r.faces.starts[70002] - r.faces.starts[70001], face.rows[70001][0].size());
    }
}

TEST(ReadPly, AsciiFaultsBeyondTheFirstPieceNameTheirLine) {
  // The pieces read on threads give up on a fault; the plain reading names it.
  std::string file =
      "ply\nformat ascii 1.0\nelement vertex 200000\nproperty float x\nproperty float "
      "y\nproperty float z\nend_header\n";
  // The conditional is evaluated before the append, so one line is added per turn. The header has
  // seven lines, so the line for i = 150000 is number 7 + 150001 = 150008, and vertices are
  // counted from one in the message.
  for (int i = 0; i < 200000; ++i) file += i == 150000 ? "1 2 inf\n" : "1.5 2.5 3.5\n";
  const scoped_thread_limit limit(8);
  EXPECT_EQ(rejection(file),
            "Invalid PLY file 'm.ply', line 150008: vertex 150001 of 200000: coordinate 'inf' is "
            "not a finite float.");
}

TEST(ReadPly, AsciiPiecesKeepElementOrderLineEndsAndSpreadValues) {
  // Large ascii bodies (fixed seed) of an edge element before the vertices and a material
  // after the faces, as written, with CR-LF and no final line end, and with values spread
  // over lines (the pieces give up, the plain reading takes over): each gives on seven
  // threads what the binary file of the same values gives.
  std::mt19937 random(99);
  const std::size_t n = 60000;
  ply_element edge{"edge", {{"int", "vertex1"}, {"int", "vertex2"}}, {}};
  ply_element vertex{"vertex", {{"float", "x"}, {"float", "y"}, {"float", "z"}}, {}};
  ply_element face{"face", {{"int", "vertex_indices", "uchar"}}, {}};
  ply_element material{"material", {{"float", "shine", "uchar"}}, {{{1, 2}}, {{}}}};
  for (std::size_t i = 0; i < n; ++i) {
    edge.rows.push_back({{static_cast<double>(i)}, {1}});
    // Eighths below 125 and whole numbers below 60000 are exact both as floats and as short
    // decimals, so the ascii readings can be compared with the binary one for equality.
    vertex.rows.push_back({{static_cast<double>(random() % 1000) / 8},
                           {-static_cast<double>(i)},
                           {static_cast<double>(random() % 77)}});
    std::vector<double> corners(1 + random() % 6);
    for (double& c : corners) c = static_cast<double>(random() % n);
    face.rows.push_back({corners});
  }
  const std::vector<ply_element> elements = {edge, vertex, face, material};
  // The binary reading serves as the reference because it has no line ends or spacing to
  // interpret.
  const read_result expected = read(ply_file("binary_little_endian", elements));
  const std::string ascii = ply_file("ascii", elements);
  // The 11 is the length of "end_header\n", so body is the offset of the first character after the
  // header.
  const std::size_t body = ascii.find("end_header\n") + 11;
  std::string crlf = ascii.substr(0, body);
  // The header was copied with its plain line ends, and only body lines get CR-LF. Stopping one
  // character early leaves out the final line end.
  for (std::size_t i = body; i + 1 < ascii.size(); ++i)
    crlf += ascii[i] == '\n' ? "\r\n" : std::string(1, ascii[i]);
  std::string spread = ascii;
  // Replaces the first space at or after roughly the middle of the file, which breaks one row in
  // two with a blank line between the parts. Values and their order stay the same, but lines no
  // longer match rows from there on.
  spread.replace(spread.find(' ', body + ascii.size() / 2), 1, "\n\n");
  struct variant {
    const char* name;
    std::string file;
  };
  for (const variant& v : {variant{"as written", ascii}, variant{"CR-LF, no last line end", crlf},
                           variant{"values spread over lines", spread}}) {
    SCOPED_TRACE(v.name);
    // The lambda is called at once, which lets the result be const and ends the limit's scope
    // before the comparisons.
    const read_result r = [&] {
      const scoped_thread_limit limit(7);
      return read(v.file);
    }();
    EXPECT_EQ(flat(r.vertices), flat(expected.vertices));
    EXPECT_EQ(r.faces.starts, expected.faces.starts);
    EXPECT_EQ(r.faces.indices, expected.faces.indices);
  }
}
