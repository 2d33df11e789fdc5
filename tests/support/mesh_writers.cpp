/*
 * Builds PLY, OBJ and OFF files in memory and returns them as strings; a binary PLY is raw bytes
 * in the same kind of string. ply_of lays a mesh out as elements and leaves the encoding to
 * ply_file, which writes both header and rows from that one description, so the two agree. Binary
 * values pass through append_value, which picks the C++ type, to append, which sets the byte
 * order; ascii values pass through ascii_value. obj_of and off_of format the mesh directly.
 */
#include "mesh_writers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace writers {

namespace {

std::size_t size_of(const std::string& type) {
  if (type == "char" || type == "int8" || type == "uchar" || type == "uint8") return 1;
  if (type == "short" || type == "int16" || type == "ushort" || type == "uint16") return 2;
  if (type == "double" || type == "float64") return 8;
  return 4;
}

template <typename T>
void append(std::string& out, T value, bool big) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof value);
  // Bytes start in the machine's own order, taken to be little-endian: int32 1 is 01 00 00 00, and
  // swapping from both ends makes it 00 00 00 01.
  if (big)
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  out.append(bytes, sizeof bytes);
}

// For integer types the cast drops the fraction, so 2.7 as "int" is stored as 2. The value must
// fit the type, since the cast is undefined beyond its range.
void append_value(std::string& out, const std::string& type, double v, bool big) {
  if (type == "char" || type == "int8") return append(out, static_cast<std::int8_t>(v), big);
  if (type == "uchar" || type == "uint8") return append(out, static_cast<std::uint8_t>(v), big);
  if (type == "short" || type == "int16") return append(out, static_cast<std::int16_t>(v), big);
  if (type == "ushort" || type == "uint16") return append(out, static_cast<std::uint16_t>(v), big);
  if (type == "int" || type == "int32") return append(out, static_cast<std::int32_t>(v), big);
  if (type == "uint" || type == "uint32") return append(out, static_cast<std::uint32_t>(v), big);
  if (type == "float" || type == "float32") return append(out, static_cast<float>(v), big);
  if (type == "double" || type == "float64") return append(out, v, big);
  throw std::invalid_argument("unknown PLY type " + type);
}

std::string ascii_value(const std::string& type, double v) {
  char text[40];
  // A float has the size of an int, so it must be named here, or 0.5 would be printed as 0. Nine
  // digits are enough to read the same float back.
  if (size_of(type) == 8 || type == "float" || type == "float32")
    std::snprintf(text, sizeof text, "%.9g", v);
  else
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  return text;
}

}  // namespace

std::string ply_file(const std::string& format, const std::vector<ply_element>& elements) {
  std::string out = "ply\nformat " + format + " 1.0\ncomment written by the tests\n";
  for (const ply_element& e : elements) {
    out += "element " + e.name + " " + std::to_string(e.rows.size()) + "\n";
    for (const ply_property& p : e.properties)
      out += p.count_type.empty()
                 ? "property " + p.type + " " + p.name + "\n"
                 : "property list " + p.count_type + " " + p.type + " " + p.name + "\n";
  }
  out += "obj_info nothing to see\nend_header\n";
  // Any other format string also gives binary rows, in the machine's own order.
  const bool ascii = format == "ascii", big = format == "binary_big_endian";
  for (const ply_element& e : elements)
    for (const auto& row : e.rows) {
      std::string line;
      for (std::size_t k = 0; k < e.properties.size(); ++k) {
        // A row needs one entry per property, in the header's order: row[k] is not bounds-checked.
        const ply_property& p = e.properties[k];
        // A list is its length, then its values: {0, 1, 2} with a uchar count and int values is "3
        // 0 1 2" in ascii and 1 + 12 bytes in binary.
        if (!p.count_type.empty()) {
          if (ascii)
            line += (line.empty() ? "" : " ") + std::to_string(row[k].size());
          else
            append_value(out, p.count_type, static_cast<double>(row[k].size()), big);
        }
        for (const double v : row[k]) {
          if (ascii)
            line += (line.empty() ? "" : " ") + ascii_value(p.type, v);
          else
            append_value(out, p.type, v, big);
        }
      }
      if (ascii) out += line + "\n";
    }
  return out;
}

// nx sits between x and y, so a reader that takes the first three floats as the position gets x,
// nx, y; it has to find properties by name.
std::string ply_of(const mesh& m, const std::string& format) {
  ply_element vertex{"vertex",
                     {{"float", "x"},
                      {"float", "nx"},
                      {"float", "y"},
                      {"float", "z"},
                      {"uchar", "red"},
                      {"uchar", "green"},
                      {"uchar", "blue"}},
                     {}};
  for (std::size_t i = 0; i < m.xyz.size() / 3; ++i)
    vertex.rows.push_back({{static_cast<double>(m.xyz[3 * i])},
                           {0.5},
                           {static_cast<double>(m.xyz[3 * i + 1])},
                           {static_cast<double>(m.xyz[3 * i + 2])},
                           {10},
                           {20},
                           {30}});
  // This row lies between the vertices and the faces, so a reader must step over its two ints to
  // reach the first face.
  ply_element edge{"edge", {{"int", "vertex1"}, {"int", "vertex2"}}, {{{0}, {1}}}};
  ply_element face{"face", {{"int", "vertex_indices", "uchar"}, {"uchar", "red"}}, {}};
  for (const auto& f : m.faces)
    face.rows.push_back({std::vector<double>(f.begin(), f.end()), {255}});
  return ply_file(format, {vertex, edge, face});
}

std::string obj_of(const mesh& m, const std::string& form, bool negative) {
  std::string out = "# written by the tests\nmtllib none.mtl\no mesh\n";
  const std::size_t n = m.xyz.size() / 3;
  char line[128];
  auto vertex = [&](std::size_t i) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", static_cast<double>(m.xyz[3 * i]),
                  static_cast<double>(m.xyz[3 * i + 1]), static_cast<double>(m.xyz[3 * i + 2]));
    out += line;
    out += "vt 0.5 0.5\nvn 0 0 1\n";
  };
  // With negative indices, every vertex comes before the faces, so that -1 is the last.
  for (std::size_t i = 0; i < n; ++i) vertex(i);
  out += "g faces\ns off\nusemtl none\n";
  for (const auto& f : m.faces) {
    out += "f";
    for (const unsigned int i : f) {
      // OBJ counts from 1: with n = 4, vertex 0 becomes 1, or -4 when negative. Both operands are
      // cast first because an unsigned difference would wrap instead of going below zero.
      const long long index = negative ? static_cast<long long>(i) - static_cast<long long>(n)
                                       : static_cast<long long>(i) + 1;
      const std::string v = std::to_string(index);
      out += ' ';
      if (form == "v")
        out += v;
      else if (form == "v/vt")
        out += v + "/1";
      else if (form == "v//vn")
        out += v + "//1";
      else
        out += v + "/1/1";
    }
    out += '\n';
  }
  out += "l 1 2\n";
  return out;
}

std::string off_of(const mesh& m) {
  std::string out =
      "OFF\n" + std::to_string(m.xyz.size() / 3) + " " + std::to_string(m.faces.size()) + " 0\n";
  char line[128];
  for (std::size_t i = 0; i < m.xyz.size() / 3; ++i) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", static_cast<double>(m.xyz[3 * i]),
                  static_cast<double>(m.xyz[3 * i + 1]), static_cast<double>(m.xyz[3 * i + 2]));
    out += line;
  }
  for (const auto& f : m.faces) {
    out += std::to_string(f.size());
    // OFF indices count from 0, so the mesh's own go out unchanged after the corner count, as in
    // "3 0 1 2".
    for (const unsigned int i : f) out += ' ' + std::to_string(i);
    out += '\n';
  }
  return out;
}

}  // namespace writers
