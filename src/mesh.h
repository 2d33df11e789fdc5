#pragma once
// Mesh objects and their input from OFF files.
//
// A mesh object is three CImg containers that travel together:
//   vertices   3 × N, one column per vertex, row 0 = x, row 1 = y, row 2 = z;
//   primitives one image of vertex indices per primitive;
//   colors     one RGB image per primitive, in primitive order.

#include <CImg.h>

#include <istream>

//! The colour every scene primitive is painted with.
inline constexpr unsigned char scene_gray = 160;

//! Reads the scene mesh from an OFF file, prints the "Scene: " and "Scene vertices: " lines and
//! paints every primitive gray (160, 160, 160).
//! \param path  the file, exactly as the user typed it.
//! \param vertices, primitives, colors  replaced by the scene.
//! \throw cimg_library::CImgIOException when the file cannot be read or fails check_off.
void load_scene_mesh(const char* path, cimg_library::CImg<float>& vertices,
                     cimg_library::CImgList<unsigned int>& primitives,
                     cimg_library::CImgList<unsigned char>& colors);

//! Reads the human mesh from an OFF file, centres its bounding box on the origin, copies the
//! centred vertices into the working copy and prints the "Human vertices: " line.
//! \param working_copy  replaced by a deep copy of the centred vertices (same dimensions).
//! \throw cimg_library::CImgIOException when the file cannot be read or fails check_off (with
//! face indices bounded by the vertex count).
//! \throw cimg_library::CImgInstanceException when the file holds no vertices.
void load_human_mesh(const char* path, cimg_library::CImg<float>& vertices,
                     cimg_library::CImgList<unsigned int>& primitives,
                     cimg_library::CImgList<unsigned char>& colors,
                     cimg_library::CImg<float>& working_copy);

//! Replaces colors by one gray (160, 160, 160) entry per primitive.
void paint_gray(const cimg_library::CImgList<unsigned int>& primitives,
                cimg_library::CImgList<unsigned char>& colors);

//! Which face indices check_off accepts.
enum class off_indices {
  any,                 //!< any 32-bit index; the viewer rejects a missing vertex itself
  below_vertex_count,  //!< every index names one of the file's vertices
};

//! What CImg's OFF reader makes of a file that check_off accepted.
struct off_counts {
  unsigned int vertices = 0;    //!< the vertex count, and the width of the vertices image
  unsigned int faces = 0;       //!< the face count of the file
  unsigned int primitives = 0;  //!< entries of the primitives list (long faces are split,
                                //!< faces of 0 or 9+ indices skipped with a warning)
};

//! Checks an OFF text strictly before CImg's reader sees it, so that the reader either takes it
//! exactly as written or never runs. CImg's reader hangs on a leading blank line, wraps counts
//! above 32 bits, fills a short vertex section with copies of the last line, splits lines
//! longer than 255 characters, invents indices for short faces and drops every face after a
//! comment; each of these is rejected here. Comments, blank lines, CR-LF line ends, COFF,
//! vertex and face colours stay accepted, and faces CImg skips with a warning (0 or 9+
//! indices) stay skipped.
//! \param path  only used in the message.
//! \return the counts CImg's reader will produce from the same text.
//! \throw cimg_library::CImgIOException "Invalid OFF file 'PATH', line N: WHAT." (CImg prints it
//! when the exception is made).
off_counts check_off(std::istream& in, const char* path, off_indices indices);
