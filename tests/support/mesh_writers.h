#pragma once
// Mesh files written for the tests: PLY of any encoding and property types, OBJ of each face
// corner form, OFF, all from one list of vertices and faces.

#include <string>
#include <vector>

namespace writers {

//! One PLY property: a scalar (count_type empty) or a list.
struct ply_property {
  std::string type;  //!< e.g. "float", "uint8"
  std::string name;
  std::string count_type = "";  //!< list count type, "" for a scalar
};

//! One PLY element: its properties and, per instance, per property, the values (one for a
//! scalar, any number for a list).
struct ply_element {
  std::string name;
  std::vector<ply_property> properties;
  std::vector<std::vector<std::vector<double>>> rows;
};

//! A PLY file: "ascii", "binary_little_endian" or "binary_big_endian"; comments and obj_info
//! lines in the header; ascii values printed with 9 significant digits.
std::string ply_file(const std::string& format, const std::vector<ply_element>& elements);

//! A plain mesh: x y z per vertex, faces as index lists.
struct mesh {
  std::vector<float> xyz;
  std::vector<std::vector<unsigned int>> faces;
};

//! The mesh as a PLY of the given format: float x y z with a normal and a colour per vertex,
//! a face list of uchar counts and int indices with a face colour, and an edge element.
std::string ply_of(const mesh& m, const std::string& format);

//! The mesh as OBJ with face corners in one form: "v", "v/vt", "v//vn" or "v/vt/vn"; with
//! negative true, every index counts back from the last vertex read (vertices and faces
//! interleaved so that both signs matter).
std::string obj_of(const mesh& m, const std::string& form, bool negative);

//! The mesh as OFF.
std::string off_of(const mesh& m);

}  // namespace writers
