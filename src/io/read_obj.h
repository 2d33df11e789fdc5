#pragma once
// Wavefront OBJ mesh files: vertices and faces; every other statement is ignored.

#include <CImg.h>

#include <cstddef>

#include "io/mesh_reading.h"

//! Reads the `v` and `f` statements of an OBJ file held in memory. Values after a vertex's
//! x y z (w, colours) are ignored; face corners may be v, v/vt, v//vn or v/vt/vn, with
//! negative indices counted back from the last vertex read; faces of any length, none
//! included, are passed on.
//! Lines ending in a backslash go on on the next line.
//! \param path  only used in messages.
//! \param data, size  the whole file.
//! \param indices  below_vertex_count: an index naming no vertex of the file is an error;
//!   any: every index is passed on (indices from 1 in the file, from 0 in faces).
//! \param vertices  replaced by 3 × N (row 0 = x), every vertex in file order.
//! \param faces  replaced by the faces in file order, without colours.
//! \throw cimg_library::CImgIOException "Invalid OBJ file 'PATH', line N: WHAT." for a vertex
//!   with fewer than 3 numbers or a non-finite one, a face corner that is not an index, an
//!   index of 0, one before the first vertex or past 32 bits.
void read_obj(const char* path, const char* data, std::size_t size, face_index_rule indices,
              cimg_library::CImg<float>& vertices, face_list& faces);

//! read_obj, with the text cut into pieces of about piece_bytes (moved to the next line end that no
//! backslash continues) that threads parse; 0 chooses from the size and the thread count. The
//! result, and the message of a refused file, never depend on piece_bytes.
void read_obj_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes,
                        cimg_library::CImg<float>& vertices, face_list& faces);
