#include "mesh.h"

#include <iostream>

using cimg_library::CImg;
using cimg_library::CImgList;

void paint_gray(const CImgList<unsigned int>& primitives, CImgList<unsigned char>& colors) {
  colors.assign(primitives.size(), 1, 3, 1, 1, scene_gray);
}

void load_scene_mesh(const char* path, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                     CImgList<unsigned char>& colors) {
  vertices.load_off(primitives, colors, path);
  std::cout << "Scene: " << path << ' ' << std::endl;
  std::cout << "Scene vertices: " << vertices.width() << ' ' << std::endl;
  paint_gray(primitives, colors);
}

void load_human_mesh(const char* path, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                     CImgList<unsigned char>& colors, CImg<float>& working_copy) {
  vertices.load_off(primitives, colors, path);
  vertices.shift_object3d();
  working_copy.assign(vertices);
  std::cout << "Human vertices: " << vertices.width() << ' ' << std::endl;
}
