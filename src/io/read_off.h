#pragma once
// Reading an OFF text into vertices and faces, on every core.
//
// What CImg 3.2.1's load_off gives of a file it reads right, this gives too: the same vertex
// floats (scanf's "%f", that is strtof in the C locale) and the same faces, which
// faces_to_primitives turns into CImg's primitives. It also reads the valid files CImg
// misreads: comments anywhere (own lines or after data, "0 0 0#red"), blank lines anywhere,
// counts on the header line, CR-LF, NOFF and CNOFF (normals ignored), lines of any length, and
// faces of one index at the end of their line. Vertex colours (COFF) are ignored, as CImg does.

#include <CImg.h>

#include <cstddef>

#include "io/mesh_reading.h"

//! Reads the OFF text at data (size bytes): the header ([ST][C][N]OFF, any case), the vertex,
//! face and optional edge counts (on the header line or the next one), one vertex per line
//! (x y z, then numbers CImg ignores), one face per line (n, n indices, up to 4 colour values
//! in [0, 1]). Lines after the announced faces are ignored, with one warning (cimg::warn).
//! \param path  only used in messages.
//! \param indices  below_vertex_count refuses face indices at or above the vertex count.
//! \param vertices  replaced by 3 × N, row 0 = x, row 1 = y, row 2 = z, in file order.
//! \param faces  replaced by the faces in file order; colors filled only when a face has
//!   colour values, with CImg's bytes (cimg_colour_byte, 0.7 for the missing ones).
//! \throw cimg_library::CImgIOException "Invalid OFF file 'PATH', line N: WHAT." on the first
//!   fault in the file.
void read_off(const char* path, const char* data, std::size_t size, face_index_rule indices,
              cimg_library::CImg<float>& vertices, face_list& faces);

//! read_off, with the text after the counts cut into pieces of about piece_bytes (moved to
//! the next line end) that threads parse; 0 chooses from the size and the thread count.
//! The result never depends on piece_bytes.
void read_off_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes,
                        cimg_library::CImg<float>& vertices, face_list& faces);
