/*
 * Parses OFF text held in memory into a vertex image and a face list, reading the body twice with
 * threads. The header is read first, line by line, and gives the announced counts and where the
 * body starts. The body is then cut at line ends: a first pass counts newlines and data lines per
 * piece, and the running sums tell every piece its first line number and first rank. A second pass
 * uses the rank to read a line as a vertex, a face or surplus. Vertices go straight into the
 * shared image, while faces gather per piece and are joined once the faults and counts have been
 * checked.
 */
#include "io/read_off.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/text_pieces.h"
#include "io/text_numbers.h"
#include "parallel.h"

using cimg_library::CImg;
using mesh_text::is_blank;

namespace {

// A face colour is r g b, or r g b a.
constexpr int most_colour_values = 4;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A token ends at a blank, a comment or the end of its line (end is the line end).
inline bool ends_token(const char* p, const char* end) {
  // The end is tested first, so the byte at end, which may lie past the text, is not read.
  return p == end || is_blank(*p) || *p == '#';
}
const char* token_end(const char* p, const char* end) {
  while (!ends_token(p, end)) ++p;
  return p;
}

// The tokens of one line, [p, end) with end at its line end; a '#' ends the line.
struct line_cursor {
  // next() stops on the first byte of a token without consuming it. A parser or skip() must move p
  // on, or the following next() finds the same token again.
  const char* p;
  const char* end;
  //! Moves to the next token; false when none is left on the line.
  bool next() {
    while (p != end && is_blank(*p)) ++p;
    // Going to the end at a comment makes every later next() on this line false too, so words
    // inside the comment are not taken for tokens.
    if (p == end || *p == '#') {
      p = end;
      return false;
    }
    return true;
  }
  std::string_view token() const { return {p, static_cast<std::size_t>(token_end(p, end) - p)}; }
  void skip() { p = token_end(p, end); }
};

// not_finite is told apart from not_number because the messages differ: the former is a
// well-formed number whose value cannot be used as a float.
enum class number { ok, not_finite, not_number };

// The token at p read as "%f" would read it whole (mesh_text::parse_float); p moves past it.
number parse_float(const char*& p, const char* end, float& value) {
  const char* const stop = token_end(p, end);
  if (!mesh_text::parse_float({p, static_cast<std::size_t>(stop - p)}, value))
    return number::not_number;
  // A number that is not finite has still been consumed, whereas a token that is not a number
  // leaves p where it was.
  p = stop;
  return std::isfinite(value) ? number::ok : number::not_finite;
}

enum class whole { ok, too_large, not_whole };

// An unsigned decimal of digits alone that fits in 32 bits; p moves past it.
whole parse_u32(const char*& p, const char* end, std::uint32_t& value) {
  // The work is done on a copy, so p and value stay unchanged unless the result is ok.
  const char* q = p;
  std::uint64_t v = 0;
  while (q != end && is_digit(*q)) {
    // Once past 32 bits v stops growing, so it cannot wrap: the largest value it reaches is
    // 4294967295 * 10 + 9. The digits are still walked over, so that 99999999999x is told as not
    // whole rather than too large.
    if (v <= UINT32_MAX) v = v * 10 + static_cast<std::uint64_t>(*q - '0');
    ++q;
  }
  // A sign or a letter in front leaves q at p, and 3.0 stops at the dot, which ends no token; both
  // are refused. In 3#note the comment ends the token and 3 is read.
  if (q == p || !ends_token(q, end)) return whole::not_whole;
  if (v > UINT32_MAX) return whole::too_large;
  value = static_cast<std::uint32_t>(v);
  p = q;
  return whole::ok;
}

// A token that failed to parse, told as such; a NUL byte says the file is binary.
std::string bad_token(std::string_view token, const std::string& otherwise) {
  if (token.find('\0') != std::string_view::npos) return "a NUL byte (binary data, not OFF text)";
  return otherwise;
}

// The first fault of a piece: line 0 for none.
struct fault {
  // Lines count from 1, so 0 is free to mean that there is no fault.
  std::size_t line = 0;
  std::string what;
};

// "vertex 3 of 8", spelt out only for a message.
std::string item(const char* kind, std::size_t number, std::uint32_t count) {
  return std::string(kind) + ' ' + std::to_string(number) + " of " + std::to_string(count);
}

// Lines one by one, with their number, over [p, end).
struct text_lines {
  const char* p;
  const char* end;
  std::size_t number = 0;  // of the line last returned
  bool next(line_cursor& line) {
    // Text ending in a newline yields no empty line after it: both "a" and "a\n" give one line.
    if (p == end) return false;
    const auto* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* const line_end = newline ? newline : end;
    line = {p, line_end};
    p = newline ? newline + 1 : end;
    // Incremented before the line is handed out, so a caller starting in mid-file must set number
    // to one less than its first line.
    ++number;
    return true;
  }
};

// "1 face", "7 faces".
std::string counted(std::size_t n, const char* noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

[[noreturn]] void fail_line(const char* path, std::size_t line, const std::string& what) {
  fail_mesh_file("OFF", path, "line " + std::to_string(line) + ": " + what);
}

// [ST][C][N]OFF in any case: texture coordinates, colours and normals follow the coordinates.
bool is_header(std::string_view t) {
  std::size_t i = 0;
  auto take = [&](char c) {
    // Setting bit 0x20 lowers an ASCII capital, O (0x4F) to o (0x6F); only the two cases of the
    // letter c can match.
    if (i < t.size() && (t[i] | 0x20) == c) {
      ++i;
      return true;
    }
    return false;
  };
  // An s is accepted only with a t right after it; the c and n below may each be absent, but their
  // order is fixed.
  if (take('s') && !take('t')) return false;
  take('c');
  take('n');
  // Exactly three characters must be left, so trailing ones are refused. CNOFF has 5 - 2 = 3 left
  // and passes; NCOFF takes only the n, has 4 left and fails.
  return t.size() - i == 3 && take('o') && take('f') && take('f');
}

// Reads the next count on the line and moves past it. Anything but a 32-bit whole number ends in
// fail_line, which does not return, so the caller needs no check.
std::uint32_t read_count(line_cursor& line, const char* path, std::size_t number,
                         const char* name) {
  if (!line.next()) fail_line(path, number, std::string("the ") + name + " count is missing");
  const std::string_view t = line.token();
  std::uint32_t value = 0;
  switch (parse_u32(line.p, line.end, value)) {
    case whole::ok:
      return value;
    case whole::too_large:
      fail_line(path, number,
                std::string("the ") + name + " count " + quoted(t) + " does not fit in 32 bits");
    case whole::not_whole:
      break;
  }
  fail_line(
      path, number,
      bad_token(t, std::string("the ") + name + " count " + quoted(t) + " is not a whole number"));
}

struct header {
  std::uint32_t vertices = 0, faces = 0;
  std::size_t body = 0;       // offset of the line after the counts
  std::size_t last_line = 0;  // the number of the counts' line
};

header read_header(const char* path, const char* data, std::size_t size) {
  text_lines lines{data, data + size};
  line_cursor line{};
  bool comments = false;
  for (;;) {
    if (!lines.next(line))
      fail_line(path, lines.number + 1,
                comments ? "the file ends before the OFF header"
                         : "the file is empty; the OFF header is missing");
    // line.next() moves the cursor to the end of a line without tokens, so a copy is kept to look
    // for the '#' that decides which message an unfinished file gets.
    const line_cursor raw = line;
    if (line.next()) break;
    comments = comments || std::memchr(raw.p, '#', static_cast<std::size_t>(raw.end - raw.p));
  }
  const std::string_view t = line.token();
  if (!is_header(t))
    fail_line(path, lines.number,
              bad_token(t, quoted(t) + " is not the OFF header (OFF, COFF, NOFF or CNOFF)"));
  // The keyword was only looked at so far; without this step the loop below would stop on it again
  // and it would be read as the vertex count.
  line.skip();
  // The counts follow on the header line or on the next line that holds more than a comment.
  while (!line.next()) {
    if (!lines.next(line))
      fail_line(path, lines.number + 1, "the file ends before the vertex and face counts");
  }
  // Tested on the first token after the keyword, whether it stands on the header line or on a
  // later one.
  if (line.token() == "BINARY")
    fail_line(path, lines.number, "binary OFF is not read; only OFF text is");
  header h;
  h.vertices = read_count(line, path, lines.number, "vertex");
  // CImg's image widths are ints.
  if (h.vertices > INT_MAX)
    fail_line(path, lines.number,
              "the vertex count " + std::to_string(h.vertices) + " is too large");
  h.faces = read_count(line, path, lines.number, "face");
  // The edge count may be left out. When present it must be a valid count, but its value is
  // dropped, and nothing except a comment may follow it.
  if (line.next()) {
    read_count(line, path, lines.number, "edge");
    if (line.next())
      fail_line(path, lines.number,
                bad_token(line.token(),
                          quoted(line.token()) + " after the vertex, face and edge counts"));
  }
  // lines.p already stands after the counts' line end, or at the end of the data if that line is
  // the last; the body is then empty.
  h.body = static_cast<std::size_t>(lines.p - data);
  h.last_line = lines.number;
  return h;
}

// What the first pass learns of a piece.
struct piece_count {
  // Newlines give the line numbers of later pieces and content gives their ranks; blank and
  // comment lines count in the first but not in the second.
  std::size_t newlines = 0, content = 0;
};

// The faces a piece holds, before they are joined in order.
struct piece_faces {
  // sizes has one entry per face and colors three bytes per face, even for faces without a colour,
  // because another piece may hold the first coloured one.
  std::vector<std::uint32_t> sizes, indices;
  std::vector<unsigned char> colors;
  bool coloured = false;
  fault first_fault;
  std::size_t first_extra_line = 0;  // of data after the last face; 0 for none
};

// Whether [p, end) holds anything before a comment.
inline bool has_content(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p != end && *p != '#';
}

piece_count count_piece(const char* p, const char* end) {
  piece_count c;
  while (p != end) {
    const auto* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* const line_end = newline ? newline : end;
    // has_content must agree with line_cursor::next() on what a data line is. If they differed,
    // the ranks of the second pass would drift from the counts and later lines would be read in
    // the wrong role or stored in the wrong column.
    c.content += has_content(p, line_end);
    if (!newline) break;
    ++c.newlines;
    p = newline + 1;
  }
  return c;
}

// One reader is shared by all threads. Its methods are const and write to column k or to the
// caller's own piece_faces, so threads with different ranks do not touch the same element.
struct body_reader {
  const char* path;
  face_index_rule indices;
  std::uint32_t vertex_count, face_count;
  float* x;
  float* y;
  float* z;

  // Parses one vertex line into column k; the fault, if any, into what.
  bool vertex(line_cursor& line, std::size_t k, std::string& what) const {
    float xyz[3];
    for (int axis = 0; axis < 3; ++axis) {
      // The caller has already moved to the first token, so only the second and third coordinates
      // need next().
      if (axis && !line.next()) {
        what = item("vertex", k + 1, vertex_count) + " holds " + std::to_string(axis) +
               " coordinates; 3 are needed";
        return false;
      }
      const std::string_view t = line.token();
      switch (parse_float(line.p, line.end, xyz[axis])) {
        case number::ok:
          // This continues the loop over the axes, not just the switch.
          continue;
        case number::not_finite:
          what = item("vertex", k + 1, vertex_count) + ": coordinate " + quoted(t) +
                 " is not a finite number";
          return false;
        case number::not_number:
          what = bad_token(t, item("vertex", k + 1, vertex_count) + ": coordinate " + quoted(t) +
                                  " is not a number");
          return false;
      }
    }
    x[k] = xyz[0];
    y[k] = xyz[1];
    z[k] = xyz[2];
    // Colours, normals, texture coordinates: read by nobody, but numbers all the same.
    while (line.next()) {
      const std::string_view t = line.token();
      float ignored = 0;
      switch (parse_float(line.p, line.end, ignored)) {
        case number::ok:
          continue;
        case number::not_finite:
          what = item("vertex", k + 1, vertex_count) + ": " + quoted(t) + " is not a finite number";
          return false;
        case number::not_number:
          what = bad_token(t, item("vertex", k + 1, vertex_count) + ": " + quoted(t) +
                                  " after the coordinates is neither a number nor a comment");
          return false;
      }
    }
    return true;
  }

  // Reads one face line, with the cursor on its index count, and appends it to out. A fault may
  // leave indices in out without a matching size, which is harmless because the faults are
  // reported before any joining.
  bool face(line_cursor& line, std::size_t f, piece_faces& out, std::string& what) const {
    const std::string_view count_token = line.token();
    std::uint32_t n = 0;
    switch (parse_u32(line.p, line.end, n)) {
      case whole::ok:
        break;
      case whole::too_large:
        what = item("face", f + 1, face_count) + ": its index count " + quoted(count_token) +
               " does not fit in 32 bits";
        return false;
      case whole::not_whole:
        what = bad_token(count_token, item("face", f + 1, face_count) + ": its index count " +
                                          quoted(count_token) + " is not a whole number");
        return false;
    }
    // n is only what the line claims, so nothing is reserved for it: a huge count fails at the
    // first missing index. A count of 0 is accepted and gives a face without corners.
    for (std::uint32_t held = 0; held < n; ++held) {
      if (!line.next()) {
        what = item("face", f + 1, face_count) + " announces " + std::to_string(n) +
               " indices but holds " + std::to_string(held);
        return false;
      }
      const std::string_view t = line.token();
      std::uint32_t index = 0;
      switch (parse_u32(line.p, line.end, index)) {
        case whole::ok:
          break;
        case whole::too_large:
          what =
              item("face", f + 1, face_count) + ": index " + quoted(t) + " does not fit in 32 bits";
          return false;
        case whole::not_whole:
          what = bad_token(t, item("face", f + 1, face_count) + ": index " + quoted(t) +
                                  (t[0] == '-' ? " is negative" : " is not a whole number"));
          return false;
      }
      // The bound is the announced vertex count, not the number of vertices read so far, as the
      // thread reading this face may run before the ones reading the vertices.
      if (indices == face_index_rule::below_vertex_count && index >= vertex_count) {
        what = item("face", f + 1, face_count) + ": index " + std::to_string(index) +
               " names no vertex (the file has " + std::to_string(vertex_count) + ")";
        return false;
      }
      out.indices.push_back(index);
    }
    out.sizes.push_back(n);
    // Grey stands in for the values a face does not give: a single value 0.2 makes 0.2, 0.7, 0.7.
    float rgb[3] = {0.7f, 0.7f, 0.7f};
    int values = 0;
    while (line.next()) {
      const std::string_view t = line.token();
      float value = 0;
      switch (parse_float(line.p, line.end, value)) {
        case number::ok:
          break;
        case number::not_finite:
          what = item("face", f + 1, face_count) + ": " + quoted(t) + " is not a finite number";
          return false;
        case number::not_number:
          what = bad_token(t, item("face", f + 1, face_count) + ": " + quoted(t) +
                                  " after the indices is neither a number nor a comment");
          return false;
      }
      // Tested before the value is stored, so the fifth one is refused. The fourth is parsed and
      // counted but not kept.
      if (values == most_colour_values) {
        what = item("face", f + 1, face_count) + ": more than " +
               std::to_string(most_colour_values) + " colour values after the indices";
        return false;
      }
      if (values < 3) rgb[values] = value;
      ++values;
    }
    out.coloured = out.coloured || values > 0;
    for (const float c : rgb) out.colors.push_back(cimg_colour_byte(c));
    return true;
  }
};

// The pieces' faces joined in order, each piece's freed once it is copied.
void join_pieces(std::vector<piece_faces>& piece_out, std::size_t face_lines, face_list& faces) {
  // Running sums give every piece its own range in the output, which lets the pieces be copied in
  // parallel. Pieces of 2 and 3 faces give first_face 0, 2, 5.
  const std::size_t pieces = piece_out.size();
  std::vector<std::size_t> first_face(pieces + 1, 0), first_index(pieces + 1, 0);
  bool coloured = false;
  for (std::size_t p = 0; p < pieces; ++p) {
    first_face[p + 1] = first_face[p] + piece_out[p].sizes.size();
    first_index[p + 1] = first_index[p] + piece_out[p].indices.size();
    coloured = coloured || piece_out[p].coloured;
  }
  faces.starts.assign(face_lines + 1, 0);
  faces.indices.resize(first_index[pieces]);
  // Colours are all or nothing: one coloured face anywhere keeps three bytes for every face, and
  // without one the list stays empty.
  faces.colors.assign(coloured ? 3 * face_lines : 0, 0);
  parallel_blocks(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      piece_faces& out = piece_out[p];
      std::size_t at = first_index[p];
      for (std::size_t f = 0; f < out.sizes.size(); ++f) {
        // Sizes become absolute offsets into the joined indices: sizes 3 and 4 in a piece whose
        // indices start at 10 give starts 10 and 13.
        faces.starts[first_face[p] + f] = at;
        at += out.sizes[f];
      }
      std::copy(out.indices.begin(), out.indices.end(),
                faces.indices.begin() + static_cast<std::ptrdiff_t>(first_index[p]));
      if (coloured)
        std::copy(out.colors.begin(), out.colors.end(),
                  faces.colors.begin() + static_cast<std::ptrdiff_t>(3 * first_face[p]));
      out = piece_faces();
    }
  });
  // The closing entry is the end of the last face, so face f spans starts[f] to starts[f + 1];
  // with no faces it is the single entry 0.
  faces.starts[face_lines] = faces.indices.size();
}

}  // namespace

void read_off_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes, CImg<float>& vertices,
                        face_list& faces) {
  const header h = read_header(path, data, size);
  const char* const body = data + h.body;
  const std::size_t body_size = size - h.body;

  // Piece p is [cuts[p], cuts[p + 1]); every cut but the last follows a line end.
  const std::vector<std::size_t> offsets = text_pieces::cut_at_line_ends(
      body, body_size, text_pieces::piece_count(body_size, piece_bytes));
  std::vector<const char*> cuts(offsets.size());
  for (std::size_t p = 0; p < offsets.size(); ++p) cuts[p] = body + offsets[p];
  const std::size_t pieces = cuts.size() - 1;

  // First pass: where each piece starts, in lines and in lines that hold data.
  std::vector<piece_count> counts(pieces);
  parallel_blocks(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) counts[p] = count_piece(cuts[p], cuts[p + 1]);
  });
  std::vector<std::size_t> first_line(pieces + 1), first_content(pieces + 1);
  first_line[0] = h.last_line + 1;
  first_content[0] = 0;
  for (std::size_t p = 0; p < pieces; ++p) {
    first_line[p + 1] = first_line[p] + counts[p].newlines;
    first_content[p + 1] = first_content[p] + counts[p].content;
  }
  const std::size_t content = first_content[pieces];
  // The text bounds what is allocated, whatever the counts claim.
  const std::size_t vertex_lines = std::min<std::size_t>(h.vertices, content);
  // A rank below both the announced count and content is below vertex_lines, so the second pass
  // stays inside this image even when the file holds fewer lines than announced.
  vertices.assign(static_cast<unsigned int>(vertex_lines), 3);
  const std::size_t face_lines = std::min<std::size_t>(h.faces, content - vertex_lines);
  // CImg stores a row after the other, so y and z start one and two widths after x.
  const body_reader reader{path,
                           indices,
                           h.vertices,
                           h.faces,
                           vertices.data(),
                           vertices.data() + vertex_lines,
                           vertices.data() + 2 * vertex_lines};

  // Second pass: every line in its role, told by its rank among the lines that hold data.
  std::vector<piece_faces> piece_out(pieces);
  parallel_blocks(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      piece_faces& out = piece_out[p];
      std::size_t k = first_content[p];
      const std::size_t k_end = first_content[p + 1];
      // The ranks of this piece that are faces, used only to reserve. With 8 vertices and 6 faces,
      // a piece holding ranks 5 to 11 has faces at 8 to 11, so 4 are expected; three indices per
      // face is a guess that longer faces outgrow.
      const std::size_t first_face = std::max<std::size_t>(k, h.vertices);
      const std::size_t last_face = std::min<std::size_t>(k_end, std::size_t{h.vertices} + h.faces);
      if (last_face > first_face) {
        const std::size_t expected = last_face - first_face;
        out.sizes.reserve(expected);
        out.indices.reserve(3 * expected);
        out.colors.reserve(3 * expected);
      }
      text_lines lines{cuts[p], cuts[p + 1], first_line[p] - 1};
      line_cursor line{};
      std::string what;
      while (lines.next(line)) {
        // Blank and comment lines take no rank. For other lines this call also puts the cursor on
        // the first token, where vertex() and face() expect it.
        if (!line.next()) continue;
        bool good;
        if (k < h.vertices) {
          good = reader.vertex(line, k, what);
        } else if (k - h.vertices < h.faces) {
          good = reader.face(line, k - h.vertices, out, what);
        } else {
          // What follows the announced faces is read past, as CImg's reader does.
          out.first_extra_line = lines.number;
          // k only grows, so no later line of this piece can be an announced one.
          break;
        }
        if (!good) {
          // Stops this piece only. The others go on, since an earlier one may still hold a fault
          // that must be reported instead.
          out.first_fault = {lines.number, what};
          break;
        }
        ++k;
      }
    }
  });
  // The pieces are in file order and each stops at its first fault, so the one reported is the
  // earliest in the file, whatever the cut or the timing of the threads. A bad line is also told
  // before a file that is too short.
  for (const piece_faces& out : piece_out)
    if (out.first_fault.line) fail_line(path, out.first_fault.line, out.first_fault.what);
  // Widened before adding, because the sum of two 32-bit counts may not fit in 32 bits.
  if (content < std::size_t{h.vertices} + h.faces) {
    const std::size_t last_line =
        first_line[pieces] - 1 + (body_size && body[body_size - 1] != '\n' ? 1 : 0);
    fail_line(path, last_line + 1,
              "the file ends where " +
                  (content < h.vertices ? item("vertex", content + 1, h.vertices)
                                        : item("face", content - h.vertices + 1, h.faces)) +
                  " is expected");
  }
  assert(face_lines == h.faces && "every face was read");
  if (content > std::size_t{h.vertices} + h.faces) {
    const std::size_t extra = content - h.vertices - h.faces;
    // Every piece with surplus data notes its own first such line; the first of them in file order
    // is the one to name.
    const auto first = std::find_if(piece_out.begin(), piece_out.end(),
                                    [](const piece_faces& out) { return out.first_extra_line; });
    assert(first != piece_out.end() && "a piece met the data after the last face");
    warn_mesh_file("OFF", path,
                   "line " + std::to_string(first->first_extra_line) + ": the counts announce " +
                       counted(h.faces, "face") + "; what follows them is ignored (" +
                       counted(extra, "line") + ")");
  }

  // Reached only after the checks, so faces keeps its old contents when a fault is reported.
  join_pieces(piece_out, face_lines, faces);
}

void read_off(const char* path, const char* data, std::size_t size, face_index_rule indices,
              CImg<float>& vertices, face_list& faces) {
  read_off_in_pieces(path, data, size, indices, 0, vertices, faces);
}
