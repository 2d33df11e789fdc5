#pragma once
// The OFF files CImg's reader reads right, told apart by a strict check of the text: on those
// files our reader must give what CImg's load_off gives. The same check, then load_off, is
// also how a scene was loaded before our reader, which the reading benchmark times.

#include <CImg.h>

#include <istream>

#include "io/mesh_reading.h"

namespace cimg_off_oracle {

//! What CImg's OFF reader makes of a file that check accepted.
struct off_counts {
  unsigned int vertices = 0, faces = 0, primitives = 0;
};

//! Accepts the OFF text when CImg's reader reads it right, and rejects what that reader would
//! misread (and some valid files it misreads).
//! \throw cimg_library::CImgIOException naming the line.
off_counts check(std::istream& in, const char* path, face_index_rule indices);

//! check on a regular file, then CImg's load_off of it.
//! \throw cimg_library::CImgIOException as check does.
void checked_load(const char* path, cimg_library::CImg<float>& vertices,
                  cimg_library::CImgList<unsigned int>& primitives,
                  cimg_library::CImgList<unsigned char>& colors);

}  // namespace cimg_off_oracle
