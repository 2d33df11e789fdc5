#pragma once
// Reading a OBJ mesh file into vertices and faces.

#include <CImg.h>

#include <cstddef>

#include "mesh.h"
#include "mesh_file.h"

//! Reads the OBJ text or data at data (size bytes) of the file path (named in messages only).
//! \param vertices  replaced by 3 × N, every vertex in file order.
//! \param faces  replaced by the faces in file order.
//! \throw cimg_library::CImgIOException with one line naming the file and what is wrong.
void read_obj(const char* path, const char* data, std::size_t size, off_indices indices,
              cimg_library::CImg<float>& vertices, face_list& faces);
