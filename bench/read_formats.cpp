// The PLY and OBJ readers on the workload's room, for bench/ply_vs_open3d.py, which times the
// peers (Open3D, tinyobjloader) on the same files in the same run.
//
//   ombrelo_read_formats write DIR VERTICES   room.ply (binary), room_ascii.ply, room.obj
//   ombrelo_read_formats time FILE RUNS       best seconds of our reader (mapping included)
//   ombrelo_read_formats mesh FILE RUNS       best seconds of read_mesh_file (primitives made)
//   ombrelo_read_formats tinyobj FILE RUNS    best seconds of tinyobjloader's LoadObj
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "io/read_mesh.h"
#include "io/read_obj.h"
#include "io/read_ply.h"
#include "workload.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Builds the room once and writes it in three encodings, so each reader parses the same geometry.
// The directory must already exist, since an output stream creates the file but no folder above
// it.
void write_files(const std::string& dir, std::size_t n) {
  const workload::mesh m = workload::room(n);
  const unsigned int vertices = static_cast<unsigned int>(m.vertices.width());
  const unsigned int faces = m.primitives.size();
  {
    std::ofstream out(dir + "/room.ply", std::ios::binary);
    // The header fixes the layout the body has to follow: three 4-byte floats a vertex, then a
    // one-byte corner count and 4-byte indices a face. The numbers are copied from memory as they
    // lie, so the declared byte order holds on a little-endian host.
    out << "ply\nformat binary_little_endian 1.0\ncomment the workload's room\nelement vertex "
        << vertices << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        << faces << "\nproperty list uchar int vertex_indices\nend_header\n";
    std::string body;
    // 12 bytes are the three floats of a vertex; 13 are the count byte and three 4-byte indices of
    // a triangle. A face with more corners only makes the string grow.
    body.reserve(vertices * 12 + faces * 13);
    // CImg keeps all x, then all y, then all z, while PLY wants x y z together, so the values are
    // gathered one at a time.
    for (unsigned int i = 0; i < vertices; ++i)
      for (unsigned int axis = 0; axis < 3; ++axis)
        body.append(reinterpret_cast<const char*>(&m.vertices(i, axis)), 4);
    for (const CImg<unsigned int>& p : m.primitives) {
      body += static_cast<char>(p.size());
      for (const unsigned int i : p) body.append(reinterpret_cast<const char*>(&i), 4);
    }
    out << body;
  }
  std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(faces) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string obj = "# the workload's room\no room\n";
  char line[128];
  for (unsigned int i = 0; i < vertices; ++i) {
    // Nine significant digits bring back any finite float exactly, so the text files carry the
    // same coordinates as the binary one.
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", static_cast<double>(m.vertices(i, 0)),
                  static_cast<double>(m.vertices(i, 1)), static_cast<double>(m.vertices(i, 2)));
    ply += line;
    obj += "v ";
    obj += line;
  }
  // PLY counts vertices from 0 and OBJ from 1: a triangle on vertices 0, 1, 2 becomes "3 0 1 2" in
  // one and "f 1 2 3" in the other.
  for (const CImg<unsigned int>& p : m.primitives) {
    ply += std::to_string(p.size());
    obj += 'f';
    for (const unsigned int i : p) {
      ply += ' ' + std::to_string(i);
      obj += ' ' + std::to_string(i + 1);
    }
    ply += '\n';
    obj += '\n';
  }
  std::ofstream(dir + "/room_ascii.ply", std::ios::binary) << ply;
  std::ofstream(dir + "/room.obj", std::ios::binary) << obj;
  std::cout << vertices << " vertices, " << faces << " faces\n";
}

using workload::seconds_since;

// The clock covers opening, mapping, parsing and unmapping. Without MAP_POPULATE, pages are
// faulted in while the parser reads them, so that cost is counted too.
double time_ours(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // A mapping outlives its descriptor, so the file can be closed at once; the unmapping has to
  // wait until the reader is done with data.
  void* const map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  const char* const data = static_cast<const char*>(map);
  CImg<float> vertices;
  face_list faces;
  // The format is chosen by the first three bytes, not by the file's extension, and whatever is
  // not PLY goes to the OBJ reader. The size is tested first so that the comparison stays inside
  // the mapping.
  if (size >= 3 && std::memcmp(data, "ply", 3) == 0)
    read_ply(path.c_str(), data, size, face_index_rule::any, vertices, faces);
  else
    read_obj(path.c_str(), data, size, face_index_rule::any, vertices, faces);
  ::munmap(map, size);
  const double t = seconds_since(start);
  // An empty result ends the program with status 1, so a failed read can't be reported as a fast
  // one.
  if (vertices.width() == 0 || faces.starts.size() < 2) std::exit(1);
  return t;
}

// Unlike time_ours, this includes building one CImg per primitive. The time is taken before the
// containers are destroyed, so freeing them is not counted.
double time_mesh_file(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  CImgList<unsigned char> colors;
  read_mesh_file(path.c_str(), face_index_rule::any, vertices, primitives, colors);
  const double t = seconds_since(start);
  if (vertices.width() == 0 || primitives.size() == 0) std::exit(1);
  return t;
}

// Triangulation is off, so faces keep the corners they have in the file and the loader is not
// charged for splitting them.
double time_tinyobj(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning, error;
  const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, path.c_str(),
                                   nullptr, /*triangulate=*/false);
  const double t = seconds_since(start);
  if (!ok || attrib.vertices.empty()) std::exit(1);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write") {
    write_files(argv[2], std::stoul(argv[3]));
    return 0;
  }
  const std::string verb = argc == 4 ? argv[1] : "";
  if (verb == "time" || verb == "mesh" || verb == "tinyobj") {
    // Starts above any real time, so the first run replaces it; with RUNS at 0 the loop is skipped
    // and 1e30 itself is printed.
    double best = 1e30;
    for (int run = 0; run < std::stoi(argv[3]); ++run)
      best = std::min(best, verb == "time"   ? time_ours(argv[2])
                            : verb == "mesh" ? time_mesh_file(argv[2])
                                             : time_tinyobj(argv[2]));
    std::cout << best << '\n';
    return 0;
  }
  std::cerr
      << "usage: ombrelo_read_formats write DIR VERTICES | time FILE RUNS | tinyobj FILE RUNS\n";
  return 2;
}
