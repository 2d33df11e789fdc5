#pragma once
// PLY mesh files: ascii, binary_little_endian and binary_big_endian.

#include <CImg.h>

#include <cstddef>

#include "io/mesh_reading.h"

//! Reads the vertices and faces of a PLY file held in memory. Vertex x, y and z may be of any
//! scalar type; faces are the `vertex_indices` (or `vertex_index`) lists of the `face`
//! element, of any count and index type. Every other element and property is skipped, and so,
//! with one warning, are the bytes after a binary body's last element.
//! \param path  only used in messages.
//! \param data, size  the whole file.
//! \param indices  below_vertex_count: an index naming no vertex is an error here; any: every
//!   index is passed on as it is.
//! \param vertices  replaced by 3 × N (row 0 = x), every vertex in file order.
//! \param faces  replaced by the faces in file order, without colours; faces of any length,
//!   0 included, are passed on.
//! \throw cimg_library::CImgIOException "Invalid PLY file 'PATH', line N: WHAT." (the header
//!   and ascii bodies) or "..., byte N: WHAT." (binary bodies) when the file is malformed,
//!   truncated, announces more data than it holds, holds values after an ascii body's last
//!   element, a non-finite coordinate, a negative index or one that does not fit in 32 bits.
void read_ply(const char* path, const char* data, std::size_t size, face_index_rule indices,
              cimg_library::CImg<float>& vertices, face_list& faces);

//! read_ply, with the ascii body cut into pieces of about piece_bytes (moved to the next line end),
//! or the binary vertex block converted in runs of about piece_bytes, that threads parse; 0 chooses
//! from the size and the thread count. The result, and the message of a refused file, never depend
//! on piece_bytes.
void read_ply_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes,
                        cimg_library::CImg<float>& vertices, face_list& faces);
