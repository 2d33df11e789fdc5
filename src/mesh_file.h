#pragma once
// Reading a mesh file of any supported format into a mesh object. The format is told by the
// file's first bytes; each format has a room of its own (read_off, read_ply, read_obj) that
// lists vertices and faces, and the faces become primitives here, the same way for every
// format, as CImg's OFF reader makes primitives of OFF faces.

#include <CImg.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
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

//! A colour component as CImg's OFF reader stores it: (unsigned char)(c * 255), with the
//! conversion GCC emits on x86-64 (through a 32-bit integer, whose low byte is kept; a value
//! outside the int range becomes INT_MIN), spelt out so that no undefined cast decides it.
inline unsigned char cimg_colour_byte(float c) {
  const float scaled = c * 255;
  const int whole =
      scaled > -2147483904.0f && scaled < 2147483648.0f ? static_cast<int>(scaled) : INT_MIN;
  return static_cast<unsigned char>(static_cast<unsigned int>(whole) & 0xffu);
}

//! The component CImg's OFF reader gives a face without a colour (0.7 of full).
inline unsigned char cimg_default_colour_byte() { return cimg_colour_byte(0.7f); }

//! Text from the user or a file made safe for one console line: control characters as \xNN,
//! cut with "..." after limit characters.
std::string printable_text(std::string_view text, std::size_t limit);

//! A token from a file as an error message quotes it: printable, at most 40 characters.
inline std::string quoted(std::string_view token) { return "'" + printable_text(token, 40) + "'"; }

//! Throws cimg_library::CImgIOException "Invalid FORMAT file 'PATH', WHAT." (CImg prints it
//! when the exception is made); the path is shown printable, and nothing is read as a format.
[[noreturn]] void fail_mesh_file(const char* format, const char* path, const std::string& what);

//! Makes the primitives and colours of faces as CImg 3.2.1's load_off makes them of OFF faces
//! of the same indices: 1 to 4 indices as they are, 5 to 8 split as CImg splits them, other
//! counts skipped with one warning naming path. Builds the lists on several threads.
void faces_to_primitives(const face_list& faces, const char* path,
                         cimg_library::CImgList<unsigned int>& primitives,
                         cimg_library::CImgList<unsigned char>& colors);

//! Reads an OFF, PLY or OBJ mesh file, told apart by its first bytes: "ply" and a line end
//! opens a PLY file; otherwise the first token after blank lines and comments, an OFF header
//! ([ST][C][N]OFF) or an OBJ statement (v, f, o, g, ...). A regular file is mapped, anything
//! else (path "-" for standard input, a pipe) read into memory; either is released before the
//! primitives are made.
//! \param path  the file, exactly as the user typed it.
//! \param vertices  replaced by 3 × N, every vertex of the file in file order.
//! \throw cimg_library::CImgIOException with one line naming the file, the line (or byte
//!   offset) and what is wrong, when the file cannot be opened or is malformed: "Invalid OFF
//!   file ..." from a format's reader, "Invalid mesh file ..." when the format cannot be told,
//!   the file is empty, a directory or unreadable.
void read_mesh_file(const char* path, off_indices indices, cimg_library::CImg<float>& vertices,
                    cimg_library::CImgList<unsigned int>& primitives,
                    cimg_library::CImgList<unsigned char>& colors);
