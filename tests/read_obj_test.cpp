/*
 * Checks the OBJ reader on texts held in memory, through read_obj for whole files and
 * read_obj_in_pieces where the test picks the piece size. The first tests compare small texts with
 * vertex and face lists, or with the exact message, written out by hand. The later ones vary the
 * piece size and the thread limit and demand the same mesh or the same message each time. Expected
 * vertices are listed by axis, first the x of every vertex, then the y, then the z, and expected
 * face indices count from 0 where the file counts from 1.
 */
#include "io/read_obj.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/read_mesh.h"
#include "parallel.h"
#include "thread_limit.h"

using cimg_library::CImg;

namespace {

using fixtures::faces_of;
using fixtures::flat;
using fixtures::read_result;

// The default rule lets an index past the last vertex through. Tests of that bound have to pass
// below_vertex_count.
read_result read(const std::string& file, face_index_rule indices = face_index_rule::any) {
  return fixtures::read_text(read_obj, "m.obj", file, indices);
}

std::string rejection(const std::string& file, face_index_rule indices = face_index_rule::any) {
  return fixtures::rejection_of(read_obj, "m.obj", file, indices);
}

using face_lists = std::vector<std::vector<unsigned int>>;

const std::string four_vertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

// A negative index counts back from the number of vertices read: with four of them, -4 is index 0
// and -1 is index 3, so the corners -1/1/1, -4//2 and -2/3 give 3, 0, 2. The texture and normal
// parts have to be well formed but leave no trace in the result, and they may name entries the
// file does not have.
TEST(ReadObj, EveryCornerFormAndNegativeIndices) {
  struct form_case {
    const char* name;
    std::string faces;
    face_lists expected;
  };
  const form_case cases[] = {
      {"v", "f 1 2 3\nf 1 3 4\n", {{0, 1, 2}, {0, 2, 3}}},
      {"v/vt", "f 1/1 2/2 3/3 4/4\n", {{0, 1, 2, 3}}},
      {"v//vn", "f 1//1 2//1 3//1\n", {{0, 1, 2}}},
      {"v/vt/vn", "f 1/1/1 2/2/1 3/3/1\n", {{0, 1, 2}}},
      {"negative", "f -4 -3 -2\nf -1/1/1 -4//2 -2/3\n", {{0, 1, 2}, {3, 0, 2}}},
      {"negative texture and normal parts", "f 1/-1/-1 2/-2 3//-3\n", {{0, 1, 2}}},
      {"any size",
       "f 1 2\nf 3\nf 1 2 3 4 1 2 3 4 1 2\n",
       {{0, 1}, {2}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}}},
      {"comment after corners", "f 1 2 3 # the first\n", {{0, 1, 2}}},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    const read_result r = read(four_vertices + c.faces);
    EXPECT_EQ(flat(r.vertices), (std::vector<float>{0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(faces_of(r.faces), c.expected);
    EXPECT_TRUE(r.faces.colors.empty());
  }
}

// The same -1 means index 2 in the first face and index 3 in the second, because a fourth vertex
// stands between them. Resolving against the final count would turn the first face into 1, 2, 3.
TEST(ReadObj, NegativeIndicesCountFromTheLastVertexReadSoFar) {
  const read_result r = read("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -1 -2 -3\n");
  EXPECT_EQ(faces_of(r.faces), (face_lists{{0, 1, 2}, {3, 2, 1}}));
}

TEST(ReadObj, NegativeIndicesAreRebasedInEveryPiece) {
  // Every face's relative corners name vertices of its own few lines, so a piece that holds
  // them resolves them alone: only the join's rebase puts them after the earlier pieces'.
  std::string file;
  face_lists expected;
  for (unsigned int k = 0; k < 24; ++k) {
    for (unsigned int v = 0; v < 3; ++v) file += "v " + std::to_string(3 * k + v) + " 0 1\n";
    // Even faces mix relative corners with an absolute one, so a join that shifted a whole face,
    // and not just its relative corners, would show. For k = 2 the line is "f -1/1 7 -2//4" after
    // nine vertices, which gives 8, 6, 7.
    file += k % 2 ? "f -3 -2 -1\n" : "f -1/1 " + std::to_string(3 * k + 1) + " -2//4\n";
    expected.push_back(k % 2 ? face_lists::value_type{3 * k, 3 * k + 1, 3 * k + 2}
                             : face_lists::value_type{3 * k + 2, 3 * k, 3 * k + 1});
  }
  // Every size from one byte to the whole file, so the nominal cuts fall at each position of the
  // text at least once.
  for (std::size_t piece = 1; piece <= file.size(); ++piece) {
    SCOPED_TRACE(piece);
    CImg<float> vertices;
    face_list faces;
    read_obj_in_pieces("m.obj", fixtures::exact_copy(file).get(), file.size(), face_index_rule::any,
                       piece, vertices, faces);
    ASSERT_EQ(faces_of(faces), expected);
  }
}

TEST(ReadObj, FacesWithoutCornersAreSkippedWithOneWarning) {
  // Passed on as faces of no index, which CImg's primitives cannot hold.
  const std::string file = four_vertices + "f\nf 1 2 3\nf # none\n";
  // The reader itself keeps the two faces without corners as empty entries. They are dropped
  // later, when read_mesh_file makes CImg primitives of the list.
  EXPECT_EQ(faces_of(read(file).faces), (face_lists{{}, {0, 1, 2}, {}}));
  fixtures::TempDir dir;
  const std::string path = dir.write("m.obj", file);
  CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
  testing::internal::CaptureStderr();
  read_mesh_file(path.c_str(), face_index_rule::below_vertex_count, vertices, primitives, colors);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "\n[CImg] *** Warning ***Mesh file '" + path +
          "': 2 faces of 0 or more than 8 indices skipped (CImg's primitives hold 1 to 8).\n");
  ASSERT_EQ(primitives.size(), 1u);
  // The face 0, 1, 2 comes back as 0, 2, 1 because primitives hold a triangle in CImg's order,
  // with the last two indices swapped.
  EXPECT_EQ(std::vector<unsigned int>(primitives[0].begin(), primitives[0].end()),
            (std::vector<unsigned int>{0, 2, 1}));
}

// The lines vt, vn and vp begin with a v but must not add vertices, and the fourth and later
// values of a vertex are dropped. The continued line "f 1 2 \" followed by "3" is one face of
// three corners.
TEST(ReadObj, IgnoresOtherStatementsAndExtraValues) {
  const std::string file =
      "# a comment\n\nmtllib room.mtl\no room\ng walls\ns 1\nusemtl white\n"
      "v 1 2 3 1.0\n"         // w
      "v 4 5 6 0.5 0.25 1\n"  // a vertex colour
      "vt 0.5 0.5\nvn 0 0 1\nvp 0.2\n"
      "v\t7 8 9   \r\n"  // tabs, CR-LF
      "l 1 2\np 1\ncurv 0 1 1 2\n"
      "f 1 2 \\\n 3\n"  // a continued line
      "  f 3 2 1\n";    // leading blanks
  const read_result r = read(file);
  EXPECT_EQ(flat(r.vertices), (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
  EXPECT_EQ(faces_of(r.faces), (face_lists{{0, 1, 2}, {2, 1, 0}}));
}

TEST(ReadObj, ForwardAndMissingIndicesOnlyTheHumanRefuses) {
  // Index 9 names no vertex; a face before its vertices is read as most readers read it.
  const std::string file = "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n";
  EXPECT_EQ(faces_of(read(file).faces), (face_lists{{0, 1, 2}, {0, 1, 8}}));
  EXPECT_EQ(rejection(file, face_index_rule::below_vertex_count),
            "Invalid OBJ file 'm.obj', line 5: face index 9 names no vertex (the file has 3).");
}

TEST(ReadObj, RefusesBadFilesNamingTheLine) {
  struct bad_case {
    const char* name;
    std::string file;
    const char* expected;  // after "Invalid OBJ file 'm.obj', "
  };
  const bad_case cases[] = {
      {"two coordinates", "v 1 2\n", "line 1: the vertex holds 2 coordinates; 3 are needed"},
      {"comment for a coordinate", "v 1 2 # 3\n",
       "line 1: the vertex holds 2 coordinates; 3 are needed"},
      {"word", "v 1 two 3\n", "line 1: vertex coordinate 'two' is not a number"},
      {"nan", "\nv 1 nan 3\n", "line 2: vertex coordinate 'nan' is not a finite float"},
      {"overflow", "v 1 2 1e39\n", "line 1: vertex coordinate '1e39' is not a finite float"},
      {"index 0", four_vertices + "f 0 1 2\n", "line 5: face index 0 (OBJ counts vertices from 1)"},
      {"before the first vertex", four_vertices + "f 1 2 -5\n",
       "line 5: face index -5 reaches before the first vertex (4 read so far)"},
      {"past 32 bits", four_vertices + "f 1 2 4294967297\n",
       "line 5: face index 4294967297 does not fit in 32 bits"},
      {"past 64 bits", four_vertices + "f 1 2 99999999999999999999\n",
       "line 5: face corner '99999999999999999999' holds an index past 32 bits"},
      {"not an index", four_vertices + "f 1 2 x\n",
       "line 5: face corner 'x' does not start with an index"},
      {"bad form", four_vertices + "f 1/2/3/4 2 3\n",
       "line 5: face corner '1/2/3/4' is not of the form v, v/vt, v//vn or v/vt/vn"},
      {"bad texture part", four_vertices + "f 1/a 2 3\n",
       "line 5: face corner '1/a' is not of the form v, v/vt, v//vn or v/vt/vn"},
      {"trailing slash", four_vertices + "f 1/ 2 3\n",
       "line 5: face corner '1/' is not of the form v, v/vt, v//vn or v/vt/vn"},
      {"nul", four_vertices + std::string("f 1 2 3\0\n", 9),
       "line 5: a NUL byte (binary data, not OBJ text)"},
      {"line after a continuation", "v 1 2 \\\n3\nv 1\n",
       "line 3: the vertex holds 1 coordinates; 3 are needed"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rejection(c.file), std::string("Invalid OBJ file 'm.obj', ") + c.expected + ".");
  }
}

TEST(ReadObj, PiecesOnThreadsMatchTheOneThreadReading) {
  // A file far larger than a piece, with negative indices that reach into earlier pieces,
  // continued lines and comments (fixed seed): any thread count gives the one-thread result.
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> coordinate(-1000, 1000);
  std::string file;
  std::size_t vertices = 0;
  char line[96];
  for (int i = 0; i < 200000; ++i) {
    // Nine significant digits are enough to name a float exactly.
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", static_cast<double>(coordinate(random)),
                  static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random)));
    file += line;
    ++vertices;
    if (i % 3 == 2) {
      file += "f";
      // Faces have 3 to 7 corners, following i % 5.
      for (int k = 0; k < 3 + i % 5; ++k) {
        // The distance back from the last vertex, from 1 to all of them, so a corner may lie many
        // pieces earlier. The next statement spells that vertex either way: with 9 vertices and
        // back = 3 it writes -3 or 7, both of which are index 6.
        const long long back = 1 + static_cast<long long>(random() % vertices);
        file += (random() % 2)
                    ? " " + std::to_string(-back)
                    : " " + std::to_string(static_cast<long long>(vertices) - back + 1) + "//1";
        if (k == 1 && i % 7 == 0) file += " \\\n";
      }
      file += i % 11 == 0 ? " # a comment\n" : "\n";
    }
  }
  // The lambda ends the one-thread limit before the loop sets its own limits.
  const read_result one = [&] {
    const scoped_thread_limit limit(1);
    return read(file, face_index_rule::below_vertex_count);
  }();
  for (const std::size_t threads : {2, 5, 8}) {
    SCOPED_TRACE(threads);
    const scoped_thread_limit limit(threads);
    const read_result many = read(file, face_index_rule::below_vertex_count);
    EXPECT_EQ(flat(one.vertices), flat(many.vertices));
    EXPECT_EQ(one.faces.starts, many.faces.starts);
    EXPECT_EQ(one.faces.indices, many.faces.indices);
  }
  EXPECT_EQ(one.vertices.width(), 200000);
  // One entry more than there are faces: a face follows every third vertex, which makes 66666 of
  // them, and starts holds 66667.
  EXPECT_EQ(one.faces.starts.size(), 200000 / 3 + 1);
}

// The 200000 vertex lines of 14 bytes each make 2.8 million bytes ahead of the fault. A line
// number counted within a piece, or a relative index checked against the vertices of one piece,
// would give a different message.
TEST(ReadObj, FaultsInLaterPiecesNameTheirLine) {
  std::string file;
  for (int i = 0; i < 200000; ++i) file += "v 1.5 2.5 3.5\n";
  const std::string early = file + "f 1 2 -200001\n";
  file += "f -1 -2 -3\n";
  const scoped_thread_limit limit(8);
  EXPECT_EQ(
      rejection(early),
      "Invalid OBJ file 'm.obj', line 200001: face index -200001 reaches before the first vertex "
      "(200000 read so far).");
  EXPECT_EQ(
      rejection(file + "f 1 2 200001\n", face_index_rule::below_vertex_count),
      "Invalid OBJ file 'm.obj', line 200002: face index 200001 names no vertex (the file has "
      "200000).");
  // The fault stands in the middle, with a second full copy of valid lines after it.
  EXPECT_EQ(rejection(file + "v 1 2\n" + file),
            "Invalid OBJ file 'm.obj', line 200002: the vertex holds 2 coordinates; 3 are needed.");
}

TEST(ReadObj, TheFirstFaultReportedDoesNotDependOnTheCut) {
  // A fault the join finds (an index before the first vertex, a human index past the end)
  // and a later one a piece finds alone: every cut reports the piece's, as one piece does;
  // without it, every cut reports the join's first in file order.
  auto message = [](const std::string& file, face_index_rule indices, std::size_t piece) {
    const scoped_thread_limit limit(3);
    CImg<float> vertices;
    face_list faces;
    std::string text;
    testing::internal::CaptureStderr();
    try {
      read_obj_in_pieces("m.obj", fixtures::exact_copy(file).get(), file.size(), indices, piece,
                         vertices, faces);
    } catch (const cimg_library::CImgIOException& e) {
      text = e.what();
    }
    testing::internal::GetCapturedStderr();
    return text;
  };
  const std::string joined =
      "v 0 0 0\nv 1 0 0\nf 1 2 -3\nv 0 1 0\nf 1 2 9\n" + std::string(200, '#');
  const std::string file = joined + "\nv 1 2 x\n";
  for (std::size_t piece = 0; piece <= 40; ++piece) {
    SCOPED_TRACE(piece);
    for (const face_index_rule indices :
         {face_index_rule::any, face_index_rule::below_vertex_count})
      EXPECT_EQ(message(file, indices, piece),
                "Invalid OBJ file 'm.obj', line 7: vertex coordinate 'x' is not a number.");
    EXPECT_EQ(message(joined, face_index_rule::below_vertex_count, piece),
              "Invalid OBJ file 'm.obj', line 3: face index -3 reaches before the first vertex (2 "
              "read so far).");
  }
}
