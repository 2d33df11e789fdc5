#pragma once
// What loading an OFF file cost before our own reader: a strict check of the text, then
// CImg's load_off of the same file.

#include <CImg.h>

#include <istream>

#include "io/mesh_reading.h"

//! What CImg's OFF reader makes of a file that previous_check_off accepted.
struct off_counts {
  unsigned int vertices = 0, faces = 0, primitives = 0;
};

//! The former check: rejects what CImg's reader would misread (and valid files it misreads).
//! \throw cimg_library::CImgIOException naming the line.
off_counts previous_check_off(std::istream& in, const char* path, face_index_rule indices);

//! The former load of a regular file: previous_check_off, then CImg's load_off.
void previous_load_off(const char* path, cimg_library::CImg<float>& vertices,
                       cimg_library::CImgList<unsigned int>& primitives,
                       cimg_library::CImgList<unsigned char>& colors);
