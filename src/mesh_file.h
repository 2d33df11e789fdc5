#pragma once
// Reading a mesh file of any supported format into a mesh object. The format is told by the
// file's first bytes; each format has a room of its own (read_off, read_ply, read_obj) that
// lists vertices and faces, and the faces become primitives here, the same way for every
// format, as CImg's OFF reader makes primitives of OFF faces.

#include <CImg.h>

#include <cstddef>
#include <vector>

#include "mesh.h"

//! Faces as a file lists them, before CImg's layout.
//! face f holds indices[starts[f]] to indices[starts[f + 1] - 1]; starts has F + 1 entries.
//! colors: 3 bytes (red, green, blue) per face, or empty when the format gives none, in which
//! case every face takes the colour CImg's OFF reader gives a face without one.
struct face_list {
  std::vector<std::size_t> starts{0};
  std::vector<unsigned int> indices;
  std::vector<unsigned char> colors;
};

//! Makes the primitives and colours of faces as CImg 3.2.1's load_off makes them of OFF faces
//! of the same indices: 1 to 4 indices as they are, 5 to 8 split as CImg splits them, other
//! counts skipped with one warning naming path. Builds the lists on several threads.
void faces_to_primitives(const face_list& faces, const char* path,
                         cimg_library::CImgList<unsigned int>& primitives,
                         cimg_library::CImgList<unsigned char>& colors);

//! Reads an OFF, PLY or OBJ mesh file, told apart by its first bytes.
//! \param vertices  replaced by 3 × N, every vertex of the file in file order.
//! \throw cimg_library::CImgIOException with one line naming the file, the line (or byte
//!   offset) and what is wrong, when the file cannot be opened or is malformed.
void read_mesh_file(const char* path, off_indices indices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors);
