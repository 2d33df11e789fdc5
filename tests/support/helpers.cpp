/*
 * Supplies the mesh tests with input and with plain views of the output. Scenes come as ready CImg
 * objects or as OFF text, which a test can put on disk through a TempDir or hand straight to a
 * reader. read_text calls the reader on an exact-size copy and returns what it filled in;
 * rejection_of wraps that call and turns a CImgIOException into its message. flat and faces_of
 * unpack a result into vectors that compare with ==.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fixtures {

void floor_scene(int n, float cell, float bump, cimg_library::CImg<float>& vertices,
                 cimg_library::CImgList<unsigned int>& primitives,
                 cimg_library::CImgList<unsigned char>& colors) {
  const unsigned int side = static_cast<unsigned int>(n + 1);
  vertices.assign(side * side, 3);
  for (unsigned int j = 0; j < side; ++j)
    for (unsigned int i = 0; i < side; ++i) {
      vertices(j * side + i, 0) = cell * static_cast<float>(i);
      vertices(j * side + i, 1) = bump * static_cast<float>((i * 7 + j * 3) % 11);
      vertices(j * side + i, 2) = cell * static_cast<float>(j);
    }
  primitives.assign(static_cast<unsigned int>(n * n));
  colors.assign(static_cast<unsigned int>(n * n));
  for (unsigned int j = 0, p = 0; j + 1 < side; ++j)
    for (unsigned int i = 0; i + 1 < side; ++i, ++p) {
      const unsigned int a = j * side + i;
      // The corners run around the cell, not row by row: with n = 2 a row has 3 vertices, and the
      // first face is 0, 1, 4, 3.
      primitives[p].assign(1, 4).fill(a, a + 1, a + side + 1, a + side);
      colors[p].assign(3, 1, 1, 1).fill(200);
    }
}

double address_space_in_use() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 7, "VmSize:") == 0) return 1024.0 * std::atof(line.c_str() + 7);
  return 0;
}

namespace {

// A grid of quads, each split in two triangles, over origin + s·u + t·v for s, t in [0, 1].
void append_grid(std::ostringstream& vertices, std::ostringstream& faces, int& n_vertices,
                 int& n_faces, const std::array<int, 3>& origin, const std::array<int, 3>& u,
                 const std::array<int, 3>& v, int cells) {
  // Numbering goes on from the grids appended before, so that several grids can share one vertex
  // list.
  const int base = n_vertices;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      for (int k = 0; k < 3; ++k)
        vertices << (k ? " " : "") << origin[k] + (u[k] * i + v[k] * j) / cells;
      vertices << '\n';
      ++n_vertices;
    }
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // For a second grid of 10 cells after a first, base is 121 and the first cell is a = 121, b
      // = 122, c = 133, d = 132.
      const int a = base + j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
      faces << "3 " << a << ' ' << b << ' ' << c << "\n3 " << a << ' ' << c << ' ' << d << '\n';
      n_faces += 2;
    }
}

}  // namespace

TempDir::TempDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Parameterised tests have '/' in their names, which would make nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  path_ = std::filesystem::temp_directory_path() /
          ("ombrelo-" + name + "-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left. The path depends only on test
  // and process, so a second TempDir alive in the same test would empty the first.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(file, std::ios::binary) << text;
  return file.string();
}

const char* const coloured_quad_off =
    "OFF\n"
    "4 2 0\n"
    "0 0 0\n"
    "1 0 0\n"
    "1 1 0\n"
    "0 1 0\n"
    "3 0 1 2 1.0 0.0 0.0\n"
    "3 0 2 3 0.0 1.0 0.0\n";

const char* const offcentre_human_off =
    "OFF\n"
    "5 1 0\n"
    "10 -4 100\n"
    "11 2 100.5\n"
    "12 0 101\n"
    "13 1 100\n"
    "20 -1 100.25\n"
    "3 0 1 2\n";

const char* const empty_off = "OFF\n0 0 0\n";

std::unique_ptr<char[]> exact_copy(std::string_view text) {
  std::unique_ptr<char[]> copy(new char[text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

std::string wall_and_floor_off() {
  std::ostringstream vertices, faces;
  int n_vertices = 0, n_faces = 0;
  append_grid(vertices, faces, n_vertices, n_faces, {0, -1000, 1000}, {1000, 0, 0}, {0, 1000, 0},
              10);
  append_grid(vertices, faces, n_vertices, n_faces, {0, 0, 0}, {1000, 0, 0}, {0, 0, 1000}, 10);
  std::ostringstream off;
  off << "OFF\n" << n_vertices << ' ' << n_faces << " 0\n" << vertices.str() << faces.str();
  return off.str();
}

read_result read_text(mesh_reader reader, const char* path, const std::string& text,
                      face_index_rule indices) {
  read_result r;
  // The copy lives only until this call returns, so the results must not point into the text.
  reader(path, exact_copy(text).get(), text.size(), indices, r.vertices, r.faces);
  return r;
}

std::string rejection_of(mesh_reader reader, const char* path, const std::string& text,
                         face_index_rule indices) {
  testing::internal::CaptureStderr();
  std::string message;
  try {
    read_text(reader, path, text, indices);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStderr();
  return message;
}

std::vector<float> flat(const cimg_library::CImg<float>& v) {
  return std::vector<float>(v.begin(), v.end());
}

std::vector<std::vector<unsigned int>> faces_of(const face_list& f) {
  std::vector<std::vector<unsigned int>> out;
  // starts holds one entry more than there are faces: {0, 3, 7} gives indices 0 to 2 and 3 to 6.
  // Written as k + 1 < size, the test also holds for an empty starts, where size - 1 would wrap.
  for (std::size_t k = 0; k + 1 < f.starts.size(); ++k)
    out.emplace_back(f.indices.begin() + static_cast<std::ptrdiff_t>(f.starts[k]),
                     f.indices.begin() + static_cast<std::ptrdiff_t>(f.starts[k + 1]));
  return out;
}

}  // namespace fixtures
