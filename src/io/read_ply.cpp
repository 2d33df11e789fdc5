/*
 * Turns a PLY file held in memory into an N by 3 vertex image and a face list. read_header builds
 * a table of elements and properties, give_roles marks which of them carry coordinates or face
 * indices and adds up their sizes, and the body readers work from that table. A binary body is
 * read element by element in file order, on threads where the layout allows and one instance at a
 * time otherwise. A large ascii body is first tried on threads, one instance to a line, and is
 * read again in sequence if that fails. Header counts are held against the bytes left before the
 * vertices are allocated.
 */
#include "io/read_ply.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bytes/text_pieces.h"
#include "io/ply_faces.h"
#include "io/text_numbers.h"
#include "parallel.h"

using cimg_library::CImg;
using mesh_text::is_blank;

namespace {

// Both spellings of a PLY type, such as uchar and uint8, become one of these, so later code
// switches on the type and not on the text.
enum class scalar { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

std::size_t size_of(scalar s) {
  switch (s) {
    case scalar::int8:
    case scalar::uint8:
      return 1;
    case scalar::int16:
    case scalar::uint16:
      return 2;
    case scalar::int32:
    case scalar::uint32:
    case scalar::float32:
      return 4;
    case scalar::float64:
      return 8;
  }
  // The eight enumerators all return above. Strides and the divisions by an item size count on a
  // result that is not zero.
  return 0;
}

bool is_integral(scalar s) { return s != scalar::float32 && s != scalar::float64; }

// Exact, case-sensitive match against the table. On false s keeps its old value, and the callers
// fail with the unknown word quoted.
bool parse_type(std::string_view t, scalar& s) {
  static const struct {
    const char* name;
    scalar type;
  } names[] = {
      {"char", scalar::int8},      {"int8", scalar::int8},       {"uchar", scalar::uint8},
      {"uint8", scalar::uint8},    {"short", scalar::int16},     {"int16", scalar::int16},
      {"ushort", scalar::uint16},  {"uint16", scalar::uint16},   {"int", scalar::int32},
      {"int32", scalar::int32},    {"uint", scalar::uint32},     {"uint32", scalar::uint32},
      {"float", scalar::float32},  {"float32", scalar::float32}, {"double", scalar::float64},
      {"float64", scalar::float64}};
  for (const auto& n : names)
    if (t == n.name) {
      s = n.type;
      return true;
    }
  return false;
}

// What the reader does with a property of an element.
enum class action { skip, x, y, z, skip_list, face_list };

// One header line 'property'. The role in does stays at skip until give_roles runs over the
// finished header.
struct property {
  std::string name;
  bool list = false;
  // Has a meaning only when list is true; read_header then accepts integer types only.
  scalar count_type = scalar::uint8;
  // The type of the value, or of one item when the property is a list.
  scalar type = scalar::float32;
  action does = action::skip;
  std::size_t line = 0;  // of its header line
};

// One header line 'element' with the properties that follow it. The last four fields are sums made
// by give_roles. Three floats and a uchar give stride 13, least_bytes 13 and tokens 4; a
// uchar-counted list alone gives least_bytes 1, tokens 1 and fixed_size false, and its stride is
// then not used.
struct element {
  std::string name;
  std::uint64_t count = 0;
  std::size_t line = 0;  // of its header line
  std::vector<property> properties;
  bool fixed_size = true;       // no list property
  std::size_t stride = 0;       // bytes of one instance when fixed_size
  std::size_t least_bytes = 0;  // bytes of the smallest instance (lists empty)
  std::size_t tokens = 0;       // ascii tokens of the smallest instance
};

enum class encoding { ascii, binary_little_endian, binary_big_endian };

struct header {
  encoding format = encoding::ascii;
  std::vector<element> elements;
  std::size_t body = 0;       // byte offset of the first element's data
  std::size_t body_line = 1;  // line number of the body's first line
  // Index into elements. read_header returns only with this at 0 or above, so the readers index
  // with it unchecked; face_element may stay at -1, and then the file yields no faces.
  int vertex_element = -1;
  int face_element = -1;
};

// Does not return, so a caller may go on after its check as if the tested condition held.
[[noreturn]] void fail_file(const char* path, const std::string& where, const std::string& what) {
  fail_mesh_file("PLY", path, where + ": " + what);
}

[[noreturn]] void fail_line(const char* path, std::size_t line, const std::string& what) {
  fail_file(path, "line " + std::to_string(line), what);
}

// The tokens are views into line, so they last only as long as the file's data. A run of blanks
// separates once and gives no empty token; a blank line gives an empty vector.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// What each property does for the mesh, and the elements' sizes, once the header is read.
void give_roles(const char* path, header& h) {
  // read_header has refused repeated names by now, so each branch below runs at most once and an
  // axis has at most one property.
  for (std::size_t k = 0; k < h.elements.size(); ++k) {
    element& e = h.elements[k];
    if (e.name == "vertex") {
      h.vertex_element = static_cast<int>(k);
      for (property& p : e.properties)
        if (p.name == "x" || p.name == "y" || p.name == "z") {
          if (p.list) fail_line(path, p.line, "vertex property '" + p.name + "' is a list");
          p.does = p.name == "x" ? action::x : p.name == "y" ? action::y : action::z;
        }
      for (const char* axis : {"x", "y", "z"})
        if (std::none_of(e.properties.begin(), e.properties.end(),
                         [&](const property& p) { return p.name == axis; }))
          fail_line(path, e.line, std::string("the vertex element has no property '") + axis + "'");
      // CImg counts vertices with an int.
      if (e.count > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        fail_line(path, e.line, "the vertex count " + std::to_string(e.count) + " is too large");
    } else if (e.name == "face") {
      h.face_element = static_cast<int>(k);
      // 'vertex_indices' wins over 'vertex_index' in whichever order they come: it replaces an
      // earlier choice, while 'vertex_index' is taken only if nothing is chosen yet. The pointer
      // stays good because the properties are not added to or moved here.
      property* chosen = nullptr;
      for (property& p : e.properties)
        if (p.list && (p.name == "vertex_indices" || (p.name == "vertex_index" && !chosen)))
          chosen = &p;
      if (!chosen)
        fail_line(path, e.line,
                  "the face element has no list property 'vertex_indices' or 'vertex_index'");
      if (!is_integral(chosen->type))
        fail_line(path, chosen->line, "the face indices are not of an integer type");
      // Must come before the loop below, which turns the other lists into skip_list.
      chosen->does = action::face_list;
    }
    // Runs for the elements the mesh does not use too, because the readers must still step over
    // their data to find the next element.
    for (property& p : e.properties) {
      if (p.list) {
        if (p.does != action::face_list) p.does = action::skip_list;
        e.fixed_size = false;
        // An empty list still stores its length, so it adds the bytes of the count here and one
        // token below, but nothing for its items.
        e.least_bytes += size_of(p.count_type);
      } else {
        e.stride += size_of(p.type);
        e.least_bytes += size_of(p.type);
      }
      ++e.tokens;
    }
  }
  // body_line is the line after 'end_header', so this names the 'end_header' line itself.
  if (h.vertex_element < 0) fail_line(path, h.body_line - 1, "the header has no vertex element");
}

// Reads one line per turn: pos is moved past the line end before the line is looked at, so each
// continue goes on with the next line. A property belongs to the element line last seen. The
// 'format' line may stand anywhere between the first line and 'end_header'.
header read_header(const char* path, const char* data, std::size_t size) {
  header h;
  std::size_t pos = 0, line = 0;
  bool format_seen = false;
  std::unordered_set<std::string> element_names, property_names;
  for (;;) {
    if (pos >= size) fail_line(path, line + 1, "the file ends before 'end_header'");
    const char* const start = data + pos;
    const void* const nl = std::memchr(start, '\n', size - pos);
    const std::size_t length =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : size - pos;
    ++line;
    pos += length + (nl ? 1 : 0);
    const std::string_view text(start, length);
    if (text.find('\0') != std::string_view::npos)
      fail_line(path, line, "a NUL byte in the header");
    const std::vector<std::string_view> t = split_blanks(text);
    // Tested before blank lines are skipped, so 'ply' must be on the very first line.
    if (line == 1) {
      if (t.size() != 1 || t[0] != "ply")
        fail_line(path, line, "the file does not start with 'ply'");
      continue;
    }
    if (t.empty()) continue;
    const std::string_view keyword = t[0];
    if (keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "end_header") {
      if (t.size() != 1) fail_line(path, line, "text after 'end_header'");
      if (!format_seen) fail_line(path, line, "the header has no 'format' line");
      // Binary data starts on the byte after this line end, so the line end must exist. An ascii
      // file may stop here: its body is then empty, which is enough when its elements have no
      // instances.
      if (!nl && h.format != encoding::ascii)
        fail_line(path, line, "the file ends at 'end_header', without a line end");
      break;
    }
    if (keyword == "format") {
      if (format_seen) fail_line(path, line, "a second 'format' line");
      if (t.size() != 3) fail_line(path, line, "'format' needs an encoding and the version 1.0");
      if (t[1] == "ascii")
        h.format = encoding::ascii;
      else if (t[1] == "binary_little_endian")
        h.format = encoding::binary_little_endian;
      else if (t[1] == "binary_big_endian")
        h.format = encoding::binary_big_endian;
      else
        fail_line(path, line, "unknown encoding " + quoted(t[1]));
      if (t[2] != "1.0" && t[2] != "1") fail_line(path, line, "unknown version " + quoted(t[2]));
      format_seen = true;
      continue;
    }
    if (keyword == "element") {
      if (t.size() != 3) fail_line(path, line, "'element' needs a name and a count");
      element e;
      e.name = std::string(t[1]);
      std::int64_t count = 0;
      bool too_large = false;
      if (!mesh_text::parse_integer(t[2], count, too_large) || count < 0)
        fail_line(path, line,
                  "the count " + quoted(t[2]) + " of element '" + e.name +
                      "' is not a whole number of 64 bits");
      // The count lies between 0 and 2^63 - 1 here, so the cast keeps its value.
      e.count = static_cast<std::uint64_t>(count);
      e.line = line;
      // A set, not a scan: a header of a million elements must not take a million squared.
      if (!element_names.insert(e.name).second)
        fail_line(path, line, "a second element '" + e.name + "'");
      // Property names need to differ only within one element: a vertex and a face may both have
      // 'red'.
      property_names.clear();
      h.elements.push_back(std::move(e));
      continue;
    }
    if (keyword == "property") {
      if (h.elements.empty()) fail_line(path, line, "a property before any element");
      property p;
      // 'list' is not a type name in parse_type, so this word cannot be mistaken for the type of a
      // plain property.
      if (t.size() >= 2 && t[1] == "list") {
        if (t.size() != 5) fail_line(path, line, "'property list' needs two types and a name");
        p.list = true;
        if (!parse_type(t[2], p.count_type)) fail_line(path, line, "unknown type " + quoted(t[2]));
        if (!is_integral(p.count_type))
          fail_line(path, line, "the list count type " + quoted(t[2]) + " is not an integer type");
        if (!parse_type(t[3], p.type)) fail_line(path, line, "unknown type " + quoted(t[3]));
        p.name = std::string(t[4]);
      } else {
        if (t.size() != 3) fail_line(path, line, "'property' needs a type and a name");
        if (!parse_type(t[1], p.type)) fail_line(path, line, "unknown type " + quoted(t[1]));
        p.name = std::string(t[2]);
      }
      p.line = line;
      // Good only until the next element is pushed, which may move the vector's contents; it is
      // therefore taken afresh for each property line.
      element& e = h.elements.back();
      if (!property_names.insert(p.name).second)
        fail_line(path, line, "a second property '" + p.name + "' in element '" + e.name + "'");
      e.properties.push_back(std::move(p));
      continue;
    }
    fail_line(path, line, quoted(keyword) + " is not a PLY header keyword");
  }
  // pos is already past the line end of 'end_header', so this is the first byte of the body, or
  // size when nothing follows.
  h.body = pos;
  h.body_line = line + 1;

  // Needs the complete header: the choice between the two index lists and the check for x, y and z
  // depend on all of an element's properties.
  give_roles(path, h);
  return h;
}

// ---------------------------------------------------------------------------------------------
// Binary bodies.

template <typename T>
T load(const char* p, bool swap) {
  // Values in a PLY body are packed without padding, so p may be unaligned and is read with
  // memcpy, not through a cast pointer. With swap the bytes are reversed first: 00 00 01 02 from a
  // big-endian file becomes 02 01 00 00, which a little-endian machine reads as 258.
  T v;
  if (swap) {
    char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = p[sizeof(T) - 1 - i];
    std::memcpy(&v, b, sizeof v);
  } else {
    std::memcpy(&v, p, sizeof v);
  }
  return v;
}

// Widens to 64 bits, so a uint32 keeps its full range and a negative result can only come from a
// signed type. The callers pass integer types only: the header checks ensure it for list counts
// and face indices, and load_coordinate sends just the 8 and 16 bit ones.
std::int64_t load_integer(const char* p, scalar s, bool swap) {
  switch (s) {
    case scalar::int8:
      return load<std::int8_t>(p, swap);
    case scalar::uint8:
      return load<std::uint8_t>(p, swap);
    case scalar::int16:
      return load<std::int16_t>(p, swap);
    case scalar::uint16:
      return load<std::uint16_t>(p, swap);
    case scalar::int32:
      return load<std::int32_t>(p, swap);
    case scalar::uint32:
      return load<std::uint32_t>(p, swap);
    default:
      return 0;
  }
}

// A coordinate as a float: a double is rounded once, an integer converted.
float load_coordinate(const char* p, scalar s, bool swap) {
  switch (s) {
    case scalar::float32:
      return load<float>(p, swap);
    case scalar::float64:
      return static_cast<float>(load<double>(p, swap));
    case scalar::int32:
      // Converted straight from 32 bits. Above 2^24 a float cannot hold each integer, so the value
      // is rounded: 16777217 becomes 16777216.
      return static_cast<float>(load<std::int32_t>(p, swap));
    case scalar::uint32:
      return static_cast<float>(load<std::uint32_t>(p, swap));
    default:  // 8 and 16 bits, which every float holds exactly
      return static_cast<float>(load_integer(p, s, swap));
  }
}

// What the binary readers share, unchanged during the reading. vertex_count comes from the header
// and not from vertices already read, so face indices can be checked even when the faces come
// first in the file.
struct binary_context {
  const char* path;
  const char* data;
  std::size_t size;
  bool swap;
  face_index_rule indices;
  std::uint64_t vertex_count;
  [[noreturn]] void fail(std::size_t at, const std::string& what) const {
    fail_file(path, "byte " + std::to_string(at), what);
  }
};

// i counts from 0 but messages count from 1: i = 0 of 8 vertices reads 'vertex 1 of 8'.
std::string instance_name(const element& e, std::uint64_t i) {
  return e.name + " " + std::to_string(i + 1) + " of " + std::to_string(e.count);
}

// Both callers pass the byte where the instance starts, not that of the coordinate itself.
[[noreturn]] void fail_coordinate(const binary_context& c, const element& e, std::uint64_t i,
                                  std::size_t at) {
  c.fail(at, instance_name(e, i) + ": a coordinate is not a finite float");
}

// A vertex element of fixed-size instances, read as one block and converted column by column
// on several threads.
void convert_vertex_block(const binary_context& c, const element& e, std::size_t start,
                          std::size_t piece_bytes, CImg<float>& vertices) {
  // read_binary has checked that the count times least_bytes fits in the file. For a fixed-size
  // element least_bytes equals stride, so no read below needs its own bounds check.
  const std::size_t n = static_cast<std::size_t>(e.count);
  // Byte offset of each axis within an instance, found by adding up the property sizes in file
  // order. For uchar red, then float x, y and z, the offsets are 1, 5 and 9 and the stride is 13.
  std::size_t offset[3] = {0, 0, 0};
  scalar type[3] = {scalar::float32, scalar::float32, scalar::float32};
  std::size_t at = 0;
  for (const property& p : e.properties) {
    const int axis = p.does == action::x   ? 0
                     : p.does == action::y ? 1
                     : p.does == action::z ? 2
                                           : -1;
    if (axis >= 0) offset[axis] = at, type[axis] = p.type;
    at += size_of(p.type);
  }
  float* const out[3] = {vertices.data(0, 0), vertices.data(0, 1), vertices.data(0, 2)};
  const char* const block = c.data + start;
  const std::size_t stride = e.stride;
  // With three floats in the machine's byte order the values can be copied as they are, without
  // choosing by type for each value.
  const bool all_float = type[0] == scalar::float32 && type[1] == scalar::float32 &&
                         type[2] == scalar::float32 && !c.swap;
  // The lowest instance with a coordinate that is not finite; n means there is none.
  std::atomic<std::size_t> first_bad{n};
  // Instances handed to a thread at a time. A piece_bytes of 100 with a stride of 12 gives 8; a
  // stride larger than piece_bytes would give 0, hence the lower limit of 1. Without piece_bytes
  // it is 32768.
  const std::size_t grain = piece_bytes ? std::max<std::size_t>(1, piece_bytes / stride) : 1 << 15;
  parallel_for(n, grain, [&](std::size_t begin, std::size_t end) {
    if (all_float) {
      const char* p = block + begin * stride;
      // Only records whether the whole range is finite. The copying goes on regardless, and the
      // scan further down looks for the culprit only when this ends false.
      bool finite = true;
      for (std::size_t i = begin; i < end; ++i, p += stride) {
        float x, y, z;
        std::memcpy(&x, p + offset[0], 4);
        std::memcpy(&y, p + offset[1], 4);
        std::memcpy(&z, p + offset[2], 4);
        out[0][i] = x, out[1][i] = y, out[2][i] = z;
        finite = finite && std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
      }
      if (finite) return;
    } else {
      for (int axis = 0; axis < 3; ++axis) {
        const char* p = block + begin * stride + offset[axis];
        for (std::size_t i = begin; i < end; ++i, p += stride)
          out[axis][i] = load_coordinate(p, type[axis], c.swap);
      }
    }
    for (std::size_t i = begin; i < end; ++i)
      if (!(std::isfinite(out[0][i]) && std::isfinite(out[1][i]) && std::isfinite(out[2][i]))) {
        // Keeps the minimum over all threads: a failed exchange reloads seen, and the loop ends
        // once seen is no greater than i. If one thread finds 900 and another 40, 40 remains
        // whichever came first, so the message does not depend on timing. A range can stop at its
        // own first find, as later ones are larger.
        std::size_t seen = first_bad.load();
        while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
        }
        return;
      }
  });
  // Raised after the threads' work, when the minimum is final. With start 200, stride 12 and
  // first_bad 40 the message names byte 680.
  if (first_bad < n) fail_coordinate(c, e, first_bad, start + first_bad * stride);
}

// An element whose instances differ in size, walked one instance at a time.
// From instance first on, first included.
std::size_t walk_element(const binary_context& c, const element& e, std::size_t pos,
                         std::uint64_t first, CImg<float>& vertices, face_list& faces) {
  // pos must be the start of instance first, and the result is the byte after the last instance.
  // pos never passes c.size, because each step is checked before it is taken; that is why c.size -
  // pos can be used below without wrapping round.
  for (std::uint64_t i = first; i < e.count; ++i) {
    const std::size_t instance_start = pos;
    for (const property& p : e.properties) {
      if (!p.list) {
        const std::size_t bytes = size_of(p.type);
        if (c.size - pos < bytes)
          c.fail(pos, "the file ends within " + instance_name(e, i) + " (a header that lies?)");
        if (p.does == action::x || p.does == action::y || p.does == action::z) {
          const float v = load_coordinate(c.data + pos, p.type, c.swap);
          if (!std::isfinite(v)) fail_coordinate(c, e, i, instance_start);
          vertices(static_cast<unsigned int>(i), p.does == action::x   ? 0u
                                                 : p.does == action::y ? 1u
                                                                       : 2u) = v;
        }
        pos += bytes;
        continue;
      }
      const std::size_t count_bytes = size_of(p.count_type);
      if (c.size - pos < count_bytes)
        c.fail(pos, "the file ends within " + instance_name(e, i) + " (a header that lies?)");
      const std::int64_t count = load_integer(c.data + pos, p.count_type, c.swap);
      // Possible with a signed count type. It has to be refused before the cast to unsigned below,
      // which would make it a huge length.
      if (count < 0)
        c.fail(pos, instance_name(e, i) + ": the list '" + p.name + "' has a negative length");
      pos += count_bytes;
      // The length is compared with the items that still fit, by division, so no product can
      // overflow: with 10 bytes left and 4-byte items, 2 pass and 3 are refused. Once it passes,
      // the items are read or skipped without further bounds checks.
      const std::size_t item = size_of(p.type);
      if (static_cast<std::uint64_t>(count) > (c.size - pos) / item)
        c.fail(pos - count_bytes, instance_name(e, i) + ": the list '" + p.name + "' of " +
                                      std::to_string(count) +
                                      " items runs past the end of the file");
      if (p.does == action::face_list) {
        for (std::int64_t k = 0; k < count; ++k, pos += item) {
          const std::int64_t index = load_integer(c.data + pos, p.type, c.swap);
          if (index < 0)
            c.fail(pos, instance_name(e, i) + ": index " + std::to_string(index) + " is negative");
          if (c.indices == face_index_rule::below_vertex_count &&
              static_cast<std::uint64_t>(index) >= c.vertex_count)
            c.fail(pos, instance_name(e, i) + ": index " + std::to_string(index) +
                            " names no vertex (the file has " + std::to_string(c.vertex_count) +
                            ")");
          // The index is not negative and came from at most 32 bits, so the cast keeps it. Under a
          // rule other than below_vertex_count it may name no vertex.
          faces.indices.push_back(static_cast<unsigned int>(index));
        }
        // Appends the end of this face, which is also the start of the next: faces of 3 and 4
        // indices append 3 and then 7. An empty list appends too, so the faces keep their
        // numbering.
        faces.starts.push_back(faces.indices.size());
      } else {
        pos += static_cast<std::size_t>(count) * item;
      }
    }
  }
  return pos;
}

// The faces as most writers write them, a uchar count and 32-bit indices in the machine's
// byte order, then properties skipped (a colour): read on several threads. Anything amiss:
// walk_element reads the element again and says what.
std::size_t walk_plain_faces(const binary_context& c, const element& e, std::size_t pos,
                             CImg<float>& vertices, face_list& faces) {
  // A negative int32 is 2^31 or more as a uint32: past the bound either way.
  const std::uint64_t bound = c.indices == face_index_rule::below_vertex_count ? c.vertex_count
                              : e.properties[0].type == scalar::int32 ? std::uint64_t{1} << 31
                                                                      : std::uint64_t{1} << 32;
  // A copy, so that pos still marks the start of the element for the second reading. The argument
  // least_bytes - 1 below is the number of bytes to skip after each face's indices: the count is
  // one uchar, so a list followed by three uchar colours has least_bytes 4 and skips 3.
  std::size_t end = pos;
  if (read_plain_faces(c.data, c.size, end, e.count, e.least_bytes - 1, bound, faces)) return end;
  return walk_element(c, e, pos, 0, vertices, faces);
}

// Faces walk_plain_faces reads: the list first, then only properties of one value, skipped.
bool plain_faces(const element& e, bool swap) {
  // The caller has already passed over elements without properties, so a first one exists.
  const property& list = e.properties[0];
  if (swap || list.does != action::face_list || list.count_type != scalar::uint8 ||
      (list.type != scalar::int32 && list.type != scalar::uint32))
    return false;
  return std::all_of(e.properties.begin() + 1, e.properties.end(),
                     [](const property& p) { return !p.list && p.does == action::skip; });
}

void read_binary(const char* path, const char* data, std::size_t size, face_index_rule indices,
                 const header& h, std::size_t piece_bytes, CImg<float>& vertices,
                 face_list& faces) {
  // True when the file's byte order differs from the machine's. On a little-endian machine a
  // little-endian file compares true with true and gives false, a big-endian one gives true. Ascii
  // files do not come here.
  const bool swap =
      (h.format == encoding::binary_little_endian) != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  const binary_context c{path,    data,
                         size,    swap,
                         indices, h.elements[static_cast<std::size_t>(h.vertex_element)].count};
  // At the top of each turn, the byte where element k starts.
  std::size_t pos = h.body;
  for (std::size_t k = 0; k < h.elements.size(); ++k) {
    const element& e = h.elements[k];
    // Such an element takes no bytes. Skipping it also keeps the division below from a zero
    // least_bytes, since each property adds at least one byte.
    if (e.properties.empty() || e.count == 0) continue;
    // Every instance takes at least least_bytes: a count the rest of the file cannot hold is
    // refused before anything is allocated for it.
    if (e.count > (size - pos) / e.least_bytes)
      c.fail(pos, "the header announces " + std::to_string(e.count) + " " + e.name +
                      " elements of at least " + std::to_string(e.least_bytes) + " bytes, but " +
                      std::to_string(size - pos) + " bytes remain");
    if (static_cast<int>(k) == h.face_element) {
      // One entry more than there are faces, as starts also holds the end of the last face.
      faces.starts.reserve(static_cast<std::size_t>(e.count) + 1);
      // Room for triangles, capped by the 4-byte indices the rest of the file could hold: 1000
      // faces with 5000 bytes left reserve 1250, not 3000. It is only a reservation; larger faces
      // make the list grow.
      faces.indices.reserve(std::min(static_cast<std::size_t>(e.count) * 3, (size - pos) / 4));
    }
    if (e.fixed_size) {
      if (static_cast<int>(k) == h.vertex_element)
        convert_vertex_block(c, e, pos, piece_bytes, vertices);
      // Fixed-size elements the mesh does not use are passed over by this sum alone. It stays
      // within the file because stride equals least_bytes here, which the check above has covered.
      pos += static_cast<std::size_t>(e.count) * e.stride;
    } else {
      // Elements with lists the mesh does not use are walked as well, since their end can only be
      // found by reading each length.
      pos = plain_faces(e, c.swap) ? walk_plain_faces(c, e, pos, vertices, faces)
                                   : walk_element(c, e, pos, 0, vertices, faces);
    }
  }
  // Other readers take a file with bytes after its last element (often a line end), so it is
  // read, with a word in case the header lies.
  if (pos != size)
    warn_mesh_file("PLY", path,
                   "byte " + std::to_string(pos) + ": what follows the last element is ignored (" +
                       std::to_string(size - pos) + (size - pos == 1 ? " byte)" : " bytes)"));
}

// ---------------------------------------------------------------------------------------------
// Ascii bodies. The body is a sequence of blank-separated values, one element instance to a
// line as writers write it; a large body is split at line ends and read on several threads,
// and any piece that does not keep to one instance a line sends the whole body to the plain
// sequential reading, which also gives every message.

struct not_one_per_line {};

// Tokens of the whole body in order, crossing line ends; messages name the line.
class stream_tokens {
 public:
  stream_tokens(const char* path, const char* p, const char* end, std::size_t line)
      : path_(path), p_(p), end_(end), line_(line) {}
  // An empty view means the end of the body, as a real token has at least one character. Line ends
  // are counted before a token and not after it, so line_ is still the line of the token last
  // returned when fail names it.
  std::string_view next() {
    for (;;) {
      while (p_ != end_ && is_blank(*p_)) ++p_;
      if (p_ == end_) return {};
      if (*p_ != '\n') break;
      ++p_, ++line_;
    }
    const char* const start = p_;
    while (p_ != end_ && !is_blank(*p_) && *p_ != '\n') ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // Does nothing, so an instance may spread over several lines or share one; line_tokens is strict
  // here instead.
  void end_instance() {}
  [[noreturn]] void fail(const std::string& what) const { fail_line(path_, line_, what); }

 private:
  const char* path_;
  const char* p_;
  const char* end_;
  std::size_t line_;
};

// Tokens of one line at a time; anything unusual throws not_one_per_line.
class line_tokens {
 public:
  // p must be the start of a line, and end a place just after a line end or the end of the body.
  line_tokens(const char* p, const char* end) : p_(p), end_(end) {}
  std::string_view next() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
    // Throws where stream_tokens would cross the line end or return an empty view, so a line with
    // too few values, or a blank one, stops the threaded reading.
    if (p_ == end_ || *p_ == '\n') throw not_one_per_line{};
    const char* const start = p_;
    while (p_ != end_ && !is_blank(*p_) && *p_ != '\n') ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // The instance must end its line.
  void end_instance() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
    if (p_ != end_) {
      if (*p_ != '\n') throw not_one_per_line{};
      ++p_;
    }
  }
  [[noreturn]] void fail(const std::string&) const { throw not_one_per_line{}; }
  // Lets the piece loop see whether its text is used up.
  const char* position() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

// Where read_ascii_instance puts its results. x, y and z point to whole rows indexed by the
// instance's number, so threads with different instances write different entries. The two face
// vectors are the final ones in the sequential reading and a piece's own in the threaded one.
struct ascii_sink {
  float* x;
  float* y;
  float* z;
  decltype(face_list::starts)* starts;  // face ends, relative to indices->size() at the start
  decltype(face_list::indices)* indices;
};

// Reads instance i of e from either token class; both offer next, remaining, fail and
// end_instance. fail does not return in either, so the code after a check relies on it. The tests
// for an empty token matter only with stream_tokens.
template <typename Tokens>
void read_ascii_instance(Tokens& in, const element& e, std::uint64_t i, face_index_rule indices,
                         std::uint64_t vertex_count, ascii_sink& sink) {
  for (const property& p : e.properties) {
    if (!p.list) {
      const std::string_view t = in.next();
      if (t.empty()) in.fail("the file ends within " + instance_name(e, i));
      // The token is consumed without being parsed, so a property the mesh does not use may hold
      // any text.
      if (p.does == action::skip) continue;
      float v = 0;
      if (!mesh_text::parse_float(t, v))
        in.fail(instance_name(e, i) + ": coordinate " + quoted(t) + " is not a number");
      if (!std::isfinite(v))
        in.fail(instance_name(e, i) + ": coordinate " + quoted(t) + " is not a finite float");
      (p.does == action::x   ? sink.x
       : p.does == action::y ? sink.y
                             : sink.z)[static_cast<std::size_t>(i)] = v;
      continue;
    }
    const std::string_view t = in.next();
    if (t.empty()) in.fail("the file ends within " + instance_name(e, i));
    std::int64_t count = 0;
    bool too_large = false;
    if (!mesh_text::parse_integer(t, count, too_large) || count < 0)
      in.fail(instance_name(e, i) + ": the length " + quoted(t) + " of list '" + p.name +
              "' is not a whole number");
    // Each value takes a character and a blank at least.
    if (static_cast<std::uint64_t>(count) > in.remaining() / 2 + 1)
      in.fail(instance_name(e, i) + ": the list '" + p.name + "' of " + std::to_string(count) +
              " values runs past the end of the file");
    // The check above is only a coarse limit against long loops: with 6 bytes left, as in ' 0 1
    // 2', it lets counts up to 4 through. A list that really runs short is found by the empty
    // token here.
    for (std::int64_t k = 0; k < count; ++k) {
      const std::string_view v = in.next();
      if (v.empty()) in.fail("the file ends within " + instance_name(e, i));
      if (p.does != action::face_list) continue;
      std::int64_t index = 0;
      if (!mesh_text::parse_integer(v, index, too_large))
        in.fail(instance_name(e, i) + ": index " + quoted(v) +
                (too_large ? " does not fit in 32 bits" : " is not a whole number"));
      if (index < 0) in.fail(instance_name(e, i) + ": index " + quoted(v) + " is negative");
      // The parser works in 64 bits but the face list holds 32: 4294967295 passes this check and
      // 4294967296 does not.
      if (index > static_cast<std::int64_t>(UINT32_MAX))
        in.fail(instance_name(e, i) + ": index " + quoted(v) + " does not fit in 32 bits");
      if (indices == face_index_rule::below_vertex_count &&
          static_cast<std::uint64_t>(index) >= vertex_count)
        in.fail(instance_name(e, i) + ": index " + std::to_string(index) +
                " names no vertex (the file has " + std::to_string(vertex_count) + ")");
      sink.indices->push_back(static_cast<unsigned int>(index));
    }
    // Only the chosen list makes a face; a skipped list leaves no entry.
    if (p.does == action::face_list) sink.starts->push_back(sink.indices->size());
  }
  in.end_instance();
}

void read_ascii_sequential(const char* path, const char* data, std::size_t size,
                           face_index_rule indices, const header& h, CImg<float>& vertices,
                           face_list& faces) {
  stream_tokens in(path, data + h.body, data + size, h.body_line);
  const std::uint64_t vertex_count = h.elements[static_cast<std::size_t>(h.vertex_element)].count;
  ascii_sink sink{vertices.data(0, 0), vertices.data(0, 1), vertices.data(0, 2), &faces.starts,
                  &faces.indices};
  for (std::size_t k = 0; k < h.elements.size(); ++k) {
    const element& e = h.elements[k];
    if (e.properties.empty() || e.count == 0) continue;
    // Each token takes at least a character and a separator, and the added 1 allows for a last
    // line without its line end: two vertices in '0 0 0', line end, '1 1 1' take 11 bytes, and 11
    // / 6 + 1 is 2.
    if (e.count > in.remaining() / (2 * e.tokens) + 1)
      in.fail("the header announces " + std::to_string(e.count) + " " + e.name +
              " elements, more than the rest of the file can hold");
    for (std::uint64_t i = 0; i < e.count; ++i)
      read_ascii_instance(in, e, i, indices, vertex_count, sink);
  }
  // Only blanks and line ends may follow the last element. This is stricter than read_binary,
  // which warns about extra bytes and goes on.
  const std::string_view t = in.next();
  if (!t.empty()) in.fail(quoted(t) + " after the last element (a header that lies?)");
}

// The one-instance-a-line reading on threads; false when the body is not of that shape (or
// anything is wrong), leaving vertices and faces to be overwritten.
bool read_ascii_parallel(const char* data, std::size_t size, face_index_rule indices,
                         const header& h, std::size_t piece_bytes, CImg<float>& vertices,
                         face_list& faces) {
  const char* const body = data + h.body;
  const std::size_t length = size - h.body;
  // Instances in file order: which element each global line belongs to.
  std::vector<std::uint64_t> first_line;  // per element
  std::uint64_t total = 0;
  for (const element& e : h.elements) {
    // The line numbering below would give these instances a line each, while the sequential
    // reading passes over them, so such a file is left to the latter.
    if (e.properties.empty() && e.count) return false;
    // The global line where the element starts: 8 vertices and then 6 faces give 0 and 8, with a
    // total of 14.
    first_line.push_back(total);
    total += e.count;
    // An instance needs a line of its own, so there cannot be more of them than bytes. Checking at
    // each step also keeps the sum from overflowing, as total is at most length before the next
    // count is added.
    if (total > length) return false;
  }
  // Piece p covers [cut[p], cut[p + 1]), each cut just after a line end.
  const std::vector<std::size_t> cut =
      text_pieces::cut_at_line_ends(body, length, text_pieces::piece_count(length, piece_bytes));
  const std::size_t pieces = cut.size() - 1;
  // Entry p + 1 first receives the line ends counted in piece p. Each piece writes only its own
  // entry, so the threads need no lock.
  std::vector<std::uint64_t> lines(pieces + 1, 0);
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      std::uint64_t n = 0;
      for (const char* q = body + cut[p]; q != body + cut[p + 1]; ++q) n += *q == '\n';
      lines[p + 1] = n;
    }
  });
  // Turns the counts into the global number of each piece's first line: pieces with 5, 4 and 6
  // line ends give 0, 5, 9 and 15.
  for (std::size_t p = 0; p < pieces; ++p) lines[p + 1] += lines[p];

  const std::uint64_t vertex_count = h.elements[static_cast<std::size_t>(h.vertex_element)].count;
  // Faces of one piece, numbered from 0 within it, because how many come before is not known until
  // all the pieces are read.
  struct piece_faces {
    decltype(face_list::starts) ends;
    decltype(face_list::indices) indices;
  };
  std::vector<piece_faces> local(pieces);
  // The handler relies on parallel_for passing a worker's exception on to the calling thread.
  try {
    parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        line_tokens in(body + cut[p], body + cut[p + 1]);
        ascii_sink sink{vertices.data(0, 0), vertices.data(0, 1), vertices.data(0, 2),
                        &local[p].ends, &local[p].indices};
        // The element holding global line g: the last one starting at or before it.
        std::size_t k = 0;
        // Each turn uses up exactly one line, since end_instance steps past the line end or
        // throws. That keeps g equal to the number of the line being read, without any contact
        // between the pieces.
        for (std::uint64_t g = lines[p]; in.position() != body + cut[p + 1]; ++g) {
          if (g >= total) {
            // Past the last instance only blank lines may follow.
            in.end_instance();
            continue;
          }
          while (k + 1 < first_line.size() && first_line[k + 1] <= g) ++k;
          const element& e = h.elements[k];
          const std::uint64_t i = g - first_line[k];
          read_ascii_instance(in, e, i, indices, vertex_count, sink);
        }
      }
    });
  } catch (const not_one_per_line&) {
    return false;
  }
  // Lines past the last piece's end: the file's last line may lack its line end.
  const std::uint64_t read = lines[pieces] + (length && body[length - 1] != '\n' ? 1 : 0);
  // A piece simply stops at its end, so a body with too few lines is noticed only here: 13 lines
  // for 14 instances return false, and the sequential reading then names the fault.
  if (read < total) return false;

  // Running totals of the faces and indices before each piece, which give every piece its place in
  // the joined lists.
  std::vector<std::size_t> face_base(pieces + 1, 0), index_base(pieces + 1, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    face_base[p + 1] = face_base[p] + local[p].ends.size();
    index_base[p + 1] = index_base[p] + local[p].indices.size();
  }
  // The first change to faces in this function. A false return above therefore leaves the list as
  // it was, which read_ascii_sequential needs because it appends to it. Vertices may be partly
  // filled by then, but are written again from the start.
  faces.starts.assign(face_base[pieces] + 1, 0);
  faces.indices.resize(index_base[pieces]);
  // The pieces copy into separate ranges, so they can run at the same time. If piece 0 holds two
  // triangles, face_base[1] is 2 and index_base[1] is 6, and the local ends 3 and 6 of piece 1
  // become 9 and 12 in starts[3] and starts[4].
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      std::copy(local[p].indices.begin(), local[p].indices.end(),
                faces.indices.begin() + static_cast<std::ptrdiff_t>(index_base[p]));
      for (std::size_t f = 0; f < local[p].ends.size(); ++f)
        faces.starts[face_base[p] + f + 1] = index_base[p] + local[p].ends[f];
    }
  });
  return true;
}

}  // namespace

// Passes a piece size of 0, which leaves the cutting to the defaults.
void read_ply(const char* path, const char* data, std::size_t size, face_index_rule indices,
              CImg<float>& vertices, face_list& faces) {
  read_ply_in_pieces(path, data, size, indices, 0, vertices, faces);
}

void read_ply_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes, CImg<float>& vertices,
                        face_list& faces) {
  // Once this returns, the vertex element exists, has x, y and z, and its count fits an int, so
  // the casts of n to unsigned int below keep its value.
  const header h = read_header(path, data, size);
  const element& v = h.elements[static_cast<std::size_t>(h.vertex_element)];
  const std::size_t n = static_cast<std::size_t>(v.count);
  // Must come before any reading, because the sequential readers append to the list.
  faces = face_list{};
  // The counts are checked against the file's size before anything this large is made.
  if (h.format == encoding::ascii) {
    if (n > (size - h.body) / (2 * v.tokens) + 1)
      fail_line(path, h.body_line,
                "the header announces " + std::to_string(n) +
                    " vertices, more than the rest of the file can hold");
    // N columns by 3 rows, so each axis is one run of N floats that the readers fill through a
    // plain pointer.
    vertices.assign(static_cast<unsigned int>(n), 3);
    // Threads where the one piece policy cuts the body, or where a test asks for pieces.
    if ((piece_bytes || text_pieces::piece_count(size - h.body, 0) > 1) &&
        read_ascii_parallel(data, size, indices, h, piece_bytes, vertices, faces))
      return;
    // Reached by small bodies and by those the threaded reading gave up; it starts again from the
    // first byte of the body.
    read_ascii_sequential(path, data, size, indices, h, vertices, faces);
    return;
  }
  // Measured against the whole body, as the vertices need not be the first element; read_binary
  // checks again with the bytes left at the element's own place. The divisor is at least 3, one
  // byte for each coordinate.
  if (n > (size - h.body) / v.least_bytes)
    fail_file(path, "byte " + std::to_string(h.body),
              "the header announces " + std::to_string(n) + " vertices of at least " +
                  std::to_string(v.least_bytes) + " bytes, more than the rest of the file holds");
  vertices.assign(static_cast<unsigned int>(n), 3);
  read_binary(path, data, size, indices, h, piece_bytes, vertices, faces);
}
