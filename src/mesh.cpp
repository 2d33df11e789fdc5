/*
 * Loads the scene and human meshes through one reader, then prepares each its own way: the scene
 * loses its file colours to a uniform gray, the human is centred and duplicated.
 */
#include "mesh.h"

#include <iostream>

#include "bytes/printable.h"
#include "io/read_mesh.h"
#include "parallel.h"

using cimg_library::CImg;
using cimg_library::CImgList;

void paint_gray(const CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  // One allocation per entry, kept when the colours already have CImg's 1 × 3 layout.
  colors.assign(primitives.size());
  // Each range writes only its own entries of a list already at full size, so the threads need no
  // lock.
  parallel_for(primitives.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p)
      colors[static_cast<unsigned int>(p)].assign(1, 3, 1, 1).fill(scene_gray);
  });
}

void load_scene_mesh(const char* path, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                     CImgList<unsigned char>& colors) {
  read_mesh_file(path, face_index_rule::any, vertices, primitives, colors);
  std::cout << "Scene: " << printable_path(path) << ' ' << std::endl;
  std::cout << "Scene vertices: " << vertices.width() << ' ' << std::endl;
  // Follows the read because it needs the final primitive count and replaces the colours just
  // read.
  paint_gray(primitives, colors);
}

void load_human_mesh(const char* path, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                     CImgList<unsigned char>& colors, CImg<float>& working_copy) {
  read_mesh_file(path, face_index_rule::below_vertex_count, vertices, primitives, colors);
  vertices.shift_object3d();
  // Copied after the shift, so both start from the same centred coordinates.
  working_copy.assign(vertices);
  std::cout << "Human vertices: " << vertices.width() << ' ' << std::endl;
}
