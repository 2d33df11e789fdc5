#include "io/read_obj.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/text_pieces.h"
#include "io/text_numbers.h"
#include "parallel.h"

using cimg_library::CImg;
using mesh_text::is_blank;

namespace {

[[noreturn]] void fail_line(const char* path, std::size_t line, const std::string& what) {
  fail_mesh_file("OBJ", path, "line " + std::to_string(line) + ": " + what);
}

// What one piece of the file (whole lines) holds. Corner indices are 0-based and absolute, or,
// for negative ones, relative to the piece's first vertex until the pieces are joined.
struct piece {
  std::vector<float> xyz;  // x y z of each vertex, interleaved
  std::vector<std::size_t> ends;
  std::vector<std::int64_t> corners;
  std::vector<std::size_t> relative;  // positions in corners of negative indices
  std::size_t lines = 0;
  bool failed = false;
  std::size_t failed_at = 0;  // within the piece, from 1
  std::string message;
};

// A line ending in a backslash goes on on the next one.
bool continued(const char* line_start, const char* nl) {
  const char* q = nl;
  if (q != line_start && q[-1] == '\r') --q;
  return q != line_start && q[-1] == '\\';
}

struct checks {
  bool resolve_now;            // the whole file in one piece: every fault is found at once
  std::uint64_t vertex_limit;  // indices at or past it are refused (the human: its vertex count)
};

class parser {
 public:
  parser(piece& out, const checks& c) : out_(out), c_(c) {}

  // Returns false at the first fault, recorded in out_.
  bool statement(std::string_view s, std::size_t line) {
    line_ = line;
    pos_ = 0;
    s_ = s;
    const std::string_view keyword = token();
    if (keyword == "v") return vertex();
    if (keyword == "f") return face();
    return true;
  }

 private:
  std::string_view token() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_blank(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool fail(const std::string& what) {
    out_.failed = true;
    out_.failed_at = line_;
    out_.message = what;
    return false;
  }

  bool vertex() {
    float v[3];
    for (int axis = 0; axis < 3; ++axis) {
      const std::string_view t = token();
      if (t.empty() || t[0] == '#')
        return fail("the vertex holds " + std::to_string(axis) + " coordinates; 3 are needed");
      if (!mesh_text::parse_float(t, v[axis]))
        return fail("vertex coordinate " + quoted(t) + " is not a number");
      if (!std::isfinite(v[axis]))
        return fail("vertex coordinate " + quoted(t) + " is not a finite float");
    }
    out_.xyz.insert(out_.xyz.end(), v, v + 3);
    return true;
  }

  bool face() {
    for (std::string_view t = token(); !t.empty() && t[0] != '#'; t = token()) {
      const std::size_t slash = std::min(t.find('/'), t.size());
      const std::string_view v = t.substr(0, slash);
      std::int64_t index = 0;
      bool too_large = false;
      if (!mesh_text::parse_integer(v, index, too_large))
        return fail("face corner " + quoted(t) +
                    (too_large ? " holds an index past 32 bits" : " does not start with an index"));
      // v/vt, v//vn, v/vt/vn: the texture and normal parts are indices or empty.
      std::size_t at = slash;
      for (int part = 0; part < 2 && at < t.size(); ++part) {
        const std::size_t next = std::min(t.find('/', at + 1), t.size());
        const std::string_view other = t.substr(at + 1, next - at - 1);
        std::int64_t ignored = 0;
        if (!(other.empty() && part == 0 && next < t.size()) &&
            !mesh_text::parse_integer(other, ignored, too_large))
          return fail("face corner " + quoted(t) + " is not of the form v, v/vt, v//vn or v/vt/vn");
        at = next;
      }
      if (at < t.size())
        return fail("face corner " + quoted(t) + " is not of the form v, v/vt, v//vn or v/vt/vn");
      if (index == 0) return fail("face index 0 (OBJ counts vertices from 1)");
      const std::int64_t seen = static_cast<std::int64_t>(out_.xyz.size() / 3);
      std::int64_t value;
      if (index > 0) {
        if (index > static_cast<std::int64_t>(UINT32_MAX) + 1)
          return fail("face index " + std::to_string(index) + " does not fit in 32 bits");
        value = index - 1;
      } else {
        value = seen + index;
        if (c_.resolve_now && value < 0)
          return fail("face index " + std::to_string(index) + " reaches before the first vertex (" +
                      std::to_string(seen) + " read so far)");
        if (!c_.resolve_now) out_.relative.push_back(out_.corners.size());
      }
      if (c_.resolve_now && static_cast<std::uint64_t>(value) >= c_.vertex_limit)
        return fail("face index " + std::to_string(index) + " names no vertex (the file has " +
                    std::to_string(c_.vertex_limit) + ")");
      out_.corners.push_back(value);
    }
    // A face without corners is passed on: faces_to_primitives skips it with its one warning.
    out_.ends.push_back(out_.corners.size());
    return true;
  }

  piece& out_;
  const checks& c_;
  std::string_view s_;
  std::size_t pos_ = 0, line_ = 0;
};

// Parses the whole lines of [begin, end), stopping at the first fault.
void parse_piece(const char* begin, const char* end, const checks& c, piece& out) {
  parser p(out, c);
  std::string joined;
  const char* q = begin;
  while (q != end) {
    const std::size_t line = out.lines + 1;
    const char* nl =
        static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
    const char* line_end = nl ? nl : end;
    ++out.lines;
    std::string_view s(q, static_cast<std::size_t>(line_end - q));
    if (nl && continued(q, nl)) {
      joined.clear();
      for (;;) {
        std::size_t keep = static_cast<std::size_t>(line_end - q);
        if (keep && q[keep - 1] == '\r') --keep;
        joined.append(q, keep - 1);  // without the backslash
        joined += ' ';
        q = line_end + 1;
        if (q >= end) break;
        nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
        line_end = nl ? nl : end;
        ++out.lines;
        if (!(nl && continued(q, nl))) {
          joined.append(q, static_cast<std::size_t>(line_end - q));
          break;
        }
      }
      s = joined;
    }
    if (s.find('\0') != std::string_view::npos) {
      out.failed = true, out.failed_at = line,
      out.message = "a NUL byte (binary data, not OBJ text)";
      return;
    }
    if (!p.statement(s, line)) return;
    q = nl ? line_end + 1 : end;
  }
}

// The piece boundaries: line ends that no backslash continues.
std::vector<std::size_t> cut_pieces(const char* data, std::size_t size, std::size_t pieces) {
  return text_pieces::cut_text(size, pieces, [&](std::size_t from) {
    for (;;) {
      from = text_pieces::after_line_end(data, size, from);
      // Only the bytes before the line end matter; the line start only keeps the look back
      // inside the text.
      const std::size_t at = from - 1;
      if (from == size || !continued(data + (at > 2 ? at - 2 : 0), data + at)) return from;
    }
  });
}

void read_sequential(const char* path, const char* data, std::size_t size, std::uint64_t limit,
                     CImg<float>& vertices, face_list& faces) {
  piece whole;
  const checks c{true, limit};
  parse_piece(data, data + size, c, whole);
  if (whole.failed) fail_line(path, whole.failed_at, whole.message);
  const std::size_t n = whole.xyz.size() / 3;
  vertices.assign(static_cast<unsigned int>(n), 3);
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned int axis = 0; axis < 3; ++axis)
      vertices(static_cast<unsigned int>(i), axis) = whole.xyz[3 * i + axis];
  faces = face_list{};
  faces.starts.reserve(whole.ends.size() + 1);
  faces.starts.insert(faces.starts.end(), whole.ends.begin(), whole.ends.end());
  faces.indices.assign(whole.corners.begin(), whole.corners.end());
}

}  // namespace

void read_obj(const char* path, const char* data, std::size_t size, face_index_rule indices,
              CImg<float>& vertices, face_list& faces) {
  read_obj_in_pieces(path, data, size, indices, 0, vertices, faces);
}

void read_obj_in_pieces(const char* path, const char* data, std::size_t size,
                        face_index_rule indices, std::size_t piece_bytes, CImg<float>& vertices,
                        face_list& faces) {
  const std::vector<std::size_t> cut =
      cut_pieces(data, size, text_pieces::piece_count(size, piece_bytes));
  const std::size_t pieces = cut.size() - 1;
  std::vector<piece> local(pieces);
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      // Faults found only once the pieces are joined wait for the join even in the first
      // piece, so that the first fault reported never depends on the cut.
      const checks c{false, std::numeric_limits<std::uint64_t>::max()};
      parse_piece(data + cut[p], data + cut[p + 1], c, local[p]);
    }
  });
  std::size_t lines = 0;
  for (const piece& p : local) {
    if (p.failed) fail_line(path, lines + p.failed_at, p.message);
    lines += p.lines;
  }
  std::vector<std::size_t> vertex_base(pieces + 1, 0), face_base(pieces + 1, 0),
      corner_base(pieces + 1, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    vertex_base[p + 1] = vertex_base[p] + local[p].xyz.size() / 3;
    face_base[p + 1] = face_base[p] + local[p].ends.size();
    corner_base[p + 1] = corner_base[p] + local[p].corners.size();
  }
  const std::size_t n = vertex_base[pieces];
  // CImg counts vertices with an int.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    fail_line(path, lines,
              "more than " + std::to_string(std::numeric_limits<int>::max()) + " vertices");

  // Negative indices of later pieces and the human's bound are known only now; a fault among
  // them is found again by the plain sequential reading, which names its line.
  const std::uint64_t limit = indices == face_index_rule::below_vertex_count
                                  ? n
                                  : std::numeric_limits<std::uint64_t>::max();
  std::atomic<bool> refused{false};
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      for (const std::size_t r : local[p].relative) {
        std::int64_t& value = local[p].corners[r];
        value += static_cast<std::int64_t>(vertex_base[p]);
        if (value < 0) refused = true;
      }
      if (indices == face_index_rule::below_vertex_count)
        for (const std::int64_t value : local[p].corners)
          if (static_cast<std::uint64_t>(value) >= limit) refused = true;
    }
  });
  if (refused) {
    // Should it accept the file after all, its reading is as good as the joined one.
    read_sequential(path, data, size, limit, vertices, faces);
    return;
  }

  vertices.assign(static_cast<unsigned int>(n), 3);
  faces = face_list{};
  faces.starts.assign(face_base[pieces] + 1, 0);
  faces.indices.resize(corner_base[pieces]);
  float* const out[3] = {vertices.data(0, 0), vertices.data(0, 1), vertices.data(0, 2)};
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const piece& l = local[p];
      for (std::size_t i = 0, count = l.xyz.size() / 3; i < count; ++i)
        for (int axis = 0; axis < 3; ++axis)
          out[axis][vertex_base[p] + i] = l.xyz[3 * i + static_cast<std::size_t>(axis)];
      for (std::size_t k = 0; k < l.corners.size(); ++k)
        faces.indices[corner_base[p] + k] = static_cast<unsigned int>(l.corners[k]);
      for (std::size_t f = 0; f < l.ends.size(); ++f)
        faces.starts[face_base[p] + f + 1] = corner_base[p] + l.ends[f];
    }
  });
}
