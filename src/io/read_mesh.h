#pragma once
// Reading a mesh file of any supported format into a mesh object: the dispatcher above the
// readers. The format is told by the file's first bytes; each format has a room of its own
// (read_off, read_ply, read_obj) that lists vertices and faces, and the faces become
// primitives here, the same way for every format, as CImg's OFF reader makes primitives of
// OFF faces.

#include <CImg.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_reading.h"

//! Makes the primitives and colours of faces as CImg 3.2.1's load_off makes them of OFF faces
//! of the same indices: 1 to 4 indices as they are, 5 to 8 split as CImg splits them, other
//! counts skipped with one warning naming path. Builds the lists on several threads.
void faces_to_primitives(const face_list& faces, const char* path,
                         cimg_library::CImgList<unsigned int>& primitives,
                         cimg_library::CImgList<unsigned char>& colors);

//! Reads an OFF, PLY or OBJ mesh file, told apart by its first bytes: "ply" and a line end
//! opens a PLY file; otherwise the first token after blank lines and comments, an OFF header
//! ([ST][C][N]OFF) or an OBJ statement (v, f, o, g, ...), told before the rest of the file is
//! read. The file is read into memory (path "-" is standard input), released before the
//! primitives are made.
//! \param path  the file, exactly as the user typed it.
//! \param vertices  replaced by 3 × N, every vertex of the file in file order.
//! \throw cimg_library::CImgIOException with one line naming the file, the line (or byte
//!   offset) and what is wrong, when the file cannot be opened or is malformed: "Invalid OFF
//!   file ..." from a format's reader, "Invalid mesh file ..." when the format cannot be told,
//!   the file is empty, a directory, unreadable, changed while it was read, or too large for
//!   the memory left; "Failed to open file 'PATH' (REASON)." when it cannot be opened.
void read_mesh_file(const char* path, face_index_rule indices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors);
