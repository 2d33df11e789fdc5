// The OFF check that ran before CImg's reader until our own reader replaced both, kept
// as it was: the benchmark measures what loading cost before, and the mesh fuzz target takes
// what it accepts as a file CImg's reader reads right.
#include "previous_off_check.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <string>
#include <string_view>

namespace {

// CImg's reader takes lines with "%255[^\n] ": a longer one is cut, and its rest read as the
// next line.
constexpr std::size_t longest_line = 255;
// A face colour is r g b, or r g b a.
constexpr int most_colour_values = 4;

// The characters scanf skips between fields, bar the line end.
bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Neither a blank, a line end nor a NUL: a table, as the check runs it on every character.
struct token_chars {
  bool table[256];
  constexpr token_chars() : table() {
    for (int c = 0; c < 256; ++c)
      table[c] = c > ' ' || (c != 0 && c < '\t') || (c > '\r' && c < ' ');
  }
};
constexpr token_chars token_char_table;
inline bool is_token_char(unsigned char c) { return token_char_table.table[c]; }

[[noreturn]] void fail_file(const char* path, const std::string& what) {
  // The text goes through "%s": a path or a token holding '%' must not become a format.
  throw cimg_library::CImgIOException(
      "%s", ("Invalid OFF file '" + printable_text(path, 4096) + "', " + what + ".").c_str());
}

enum class number_kind { decimal, not_finite, not_number };

// What "%f" would make of a whole token: a decimal in the C locale (what CImg's sscanf takes,
// the process locale never being changed), or text that is not a finite number.
number_kind classify_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t integer_digits = 0, digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++integer_digits;
  digits = integer_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) {
    const std::string_view word = t.substr(mantissa);
    static const char* const specials[] = {"inf", "infinity", "nan"};
    for (const char* s : specials)
      if (word.size() == std::strlen(s) && strncasecmp(word.data(), s, word.size()) == 0)
        return number_kind::not_finite;
    if (word.size() > 3 && strncasecmp(word.data(), "nan(", 4) == 0) return number_kind::not_finite;
    return number_kind::not_number;
  }
  bool exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t first = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == first) return number_kind::not_number;
  }
  if (i != t.size()) return number_kind::not_number;
  // Below 1e38 every decimal is a finite float: the common case needs no conversion.
  if (!exponent && integer_digits <= 38) return number_kind::decimal;
  // Beyond the float range the reader stores infinity.
  const char* const first = t.data() + (t[0] == '+' ? 1 : 0);
  float value = 0;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  if (error == std::errc() && end == t.data() + t.size()) return number_kind::decimal;
  // Out of range: an underflow reads as 0 or a subnormal and is fine, an overflow is not.
  const std::string copy(t);
  return std::isfinite(std::strtof(copy.c_str(), nullptr)) ? number_kind::decimal
                                                           : number_kind::not_finite;
}

// An unsigned decimal of digits alone that fits the reader's 32-bit "%u" (which would take a
// sign and wrap a larger value). Returns false on anything else.
bool parse_u32(std::string_view t, std::uint32_t& value, bool& too_large) {
  too_large = false;
  if (t.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : t) {
    if (!is_digit(c)) return false;
    if (v <= UINT32_MAX) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) {
    too_large = true;
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The OFF text as a sequence of lines and blank-separated tokens, with the line number and
// the length that CImg's "%255[^\n]" would see (first to last non-blank character). It reads
// the stream in large chunks: the check must cost little next to CImg's own read.
class off_lines {
 public:
  off_lines(std::istream& in, const char* path) : sb_(in.rdbuf()), path_(path) {}

  //! Moves to the next line; false at the end of the text.
  bool next_line() {
    if (!at_end_of_line_) skip_line();
    if (peek() == eof) return false;
    ++number_;
    column_ = 0;
    first_ = 0;
    last_ = 0;
    at_end_of_line_ = false;
    return true;
  }

  //! True when the current line starts with a blank or is empty (before any token is read).
  bool starts_blank() {
    const int c = peek();
    return c == '\n' || c == eof || is_blank(c);
  }

  //! The next token of the line, "#" for a comment (the rest of the line is then skipped), or
  //! an empty view at the end of the line.
  std::string_view token() {
    if (at_end_of_line_) return {};
    int c;
    for (;;) {
      if (p_ == end_ && !refill()) {
        at_end_of_line_ = true;
        return {};
      }
      c = static_cast<unsigned char>(*p_);
      if (!is_blank(c)) break;
      ++p_, ++column_;
    }
    if (c == '\n') {
      ++p_;
      at_end_of_line_ = true;
      return {};
    }
    if (c == '#') {
      skip_line();
      return "#";
    }
    const std::size_t start = column_ + 1;
    std::size_t n = 0;
    std::string_view t;
    for (;;) {
      // Most tokens lie inside the chunk and are returned where they are.
      const char* q = p_;
      while (q != end_ && is_token_char(static_cast<unsigned char>(*q))) ++q;
      const std::size_t run = static_cast<std::size_t>(q - p_);
      if (q != end_ && *q == '\0') nul();
      if (q != end_ && n == 0) {
        t = {p_, run};
      } else {
        const std::size_t kept = std::min(run, sizeof token_ - n);
        std::memcpy(token_ + n, p_, kept);
        n += kept;
        t = {token_, n};
      }
      p_ = q;
      column_ += run;
      if (p_ != end_ || !refill()) break;
      if (!is_token_char(static_cast<unsigned char>(*p_))) {
        if (*p_ == '\0') nul();
        break;
      }
      if (n == 0 && t.data() != token_) {
        // The token goes on in the next chunk: gather it in token_.
        n = std::min(t.size(), sizeof token_);
        std::memmove(token_, t.data(), n);
        t = {token_, n};
      }
    }
    if (!first_) first_ = start;
    last_ = column_;
    return t;
  }

  //! True when nothing but the line end follows the last token read.
  bool line_ends_here() {
    if (at_end_of_line_) return true;
    const int c = peek();
    return c == '\n' || c == eof;
  }

  //! First to last non-blank character of the line read so far.
  std::size_t length() const { return first_ ? last_ - first_ + 1 : 0; }

  [[noreturn]] void fail(const std::string& what) const {
    fail_file(path_, "line " + std::to_string(number_) + ": " + what);
  }
  //! A fault at the end of the text, reported on the line after the last one.
  [[noreturn]] void fail_at_end(const std::string& what) const {
    fail_file(path_, "line " + std::to_string(number_ + 1) + ": " + what);
  }

  void check_length() const {
    if (length() > longest_line)
      fail("longer than " + std::to_string(longest_line) +
           " characters (CImg's reader would split it)");
  }

 private:
  static constexpr int eof = std::char_traits<char>::eof();

  bool refill() {
    const std::streamsize n = sb_->sgetn(chunk_, sizeof chunk_);
    p_ = chunk_;
    end_ = chunk_ + (n > 0 ? n : 0);
    return n > 0;
  }
  int peek() {
    if (p_ == end_ && !refill()) return eof;
    return static_cast<unsigned char>(*p_);
  }
  [[noreturn]] void nul() const { fail("a NUL byte (binary data, not OFF text)"); }
  void skip_line() {
    for (;;) {
      if (p_ == end_ && !refill()) break;
      const int c = static_cast<unsigned char>(*p_++);
      if (c == '\n') break;
      if (c == 0) nul();
      ++column_;
      if (!is_blank(c)) {
        if (!first_) first_ = column_;
        last_ = column_;
      }
    }
    at_end_of_line_ = true;
  }

  std::streambuf* sb_;
  const char* path_;
  unsigned long number_ = 0;
  std::size_t column_ = 0, first_ = 0, last_ = 0;
  bool at_end_of_line_ = true;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  char token_[longest_line + 1];
  char chunk_[1 << 16];
};

// "vertex 3 of 8", spelt out only for a message.
struct item {
  const char* kind;
  std::uint32_t number, count;
  std::string name() const {
    return std::string(kind) + ' ' + std::to_string(number) + " of " + std::to_string(count);
  }
};

// Moves to the next line holding a token other than a comment (comment lines are checked for
// length, as CImg reads them too); returns its first token, or an empty view at the end.
std::string_view next_content(off_lines& lines) {
  while (lines.next_line()) {
    const std::string_view t = lines.token();
    if (!t.empty() && t != "#") return t;
    lines.check_length();
  }
  return {};
}

// The rest of a line after its required fields: numbers (at most limit), then a comment.
void check_trailing_numbers(off_lines& lines, const item& what, int limit, const char* kind) {
  int count = 0;
  for (std::string_view t = lines.token(); !t.empty() && t != "#"; t = lines.token()) {
    switch (classify_number(t)) {
      case number_kind::decimal:
        break;
      case number_kind::not_finite:
        lines.fail(what.name() + ": " + quoted(t) + " is not a finite number");
      case number_kind::not_number:
        lines.fail(what.name() + ": " + quoted(t) + " after the " + kind +
                   " is neither a number nor a comment");
    }
    if (++count > limit)
      lines.fail(what.name() + ": more than " + std::to_string(limit) +
                 " colour values after the " + kind);
  }
}

std::uint32_t read_count(off_lines& lines, std::string_view t, const char* name) {
  std::uint32_t value = 0;
  bool too_large = false;
  if (t.empty() || t == "#") lines.fail(std::string("the ") + name + " count is missing");
  if (!parse_u32(t, value, too_large))
    lines.fail(std::string("the ") + name + " count " + quoted(t) +
               (too_large ? " does not fit in 32 bits" : " is not a whole number"));
  return value;
}

}  // namespace

off_counts previous_check_off(std::istream& in, const char* path, face_index_rule indices) {
  off_lines lines(in, path);
  off_counts counts;

  // Header. CImg's first read fails without consuming anything on a leading line end, and
  // then retries forever; a leading blank makes the header not match.
  if (!lines.next_line()) lines.fail_at_end("the file is empty; the OFF header is missing");
  if (lines.starts_blank())
    lines.fail("the file starts with a blank line or a blank; the OFF header must open it");
  std::string_view t = lines.token();
  while (t.empty() || t == "#") {
    lines.check_length();
    if (!lines.next_line()) lines.fail_at_end("the file ends before the OFF header");
    t = lines.token();
  }
  if (!(t.size() == 3 && strncasecmp(t.data(), "OFF", 3) == 0) &&
      !(t.size() == 4 && strncasecmp(t.data(), "COFF", 4) == 0))
    lines.fail(quoted(t) + " is not the OFF header (OFF or COFF alone on its line)");
  t = lines.token();
  if (!t.empty() && t != "#")
    lines.fail("the OFF header line holds " + quoted(t) +
               "; the counts belong on a line of their own");
  lines.check_length();

  // Counts: vertices, faces and the unused edge count, which CImg does not need.
  t = next_content(lines);
  if (t.empty()) lines.fail_at_end("the file ends before the vertex and face counts");
  counts.vertices = read_count(lines, t, "vertex");
  // CImg loops over the vertices with an int.
  if (counts.vertices > INT_MAX)
    lines.fail("the vertex count " + std::to_string(counts.vertices) + " is too large");
  counts.faces = read_count(lines, lines.token(), "face");
  t = lines.token();
  if (!t.empty() && t != "#") {
    read_count(lines, t, "edge");
    t = lines.token();
    if (!t.empty() && t != "#") lines.fail(quoted(t) + " after the vertex, face and edge counts");
  }
  lines.check_length();

  for (std::uint32_t v = 1; v <= counts.vertices; ++v) {
    const item what{"vertex", v, counts.vertices};
    t = next_content(lines);
    if (t.empty()) lines.fail_at_end("the file ends where " + what.name() + " is expected");
    for (int axis = 0; axis < 3; ++axis) {
      if (axis) t = lines.token();
      if (t.empty() || t == "#")
        lines.fail(what.name() + " holds " + std::to_string(axis) + " coordinates; 3 are needed");
      switch (classify_number(t)) {
        case number_kind::decimal:
          break;
        case number_kind::not_finite:
          lines.fail(what.name() + ": coordinate " + quoted(t) + " is not a finite number");
        case number_kind::not_number:
          lines.fail(what.name() + ": coordinate " + quoted(t) + " is not a number");
      }
    }
    // COFF's vertex colours and the like; CImg ignores what follows the coordinates.
    check_trailing_numbers(lines, what, INT_MAX, "coordinates");
    lines.check_length();
  }

  // Faces. CImg reads indices with "%u", which crosses line ends, and stops reading faces at
  // the first text that does not start with a number.
  for (std::uint32_t f = 1; f <= counts.faces; ++f) {
    const item what{"face", f, counts.faces};
    do {
      if (!lines.next_line())
        lines.fail_at_end("the file ends where " + what.name() + " is expected");
      t = lines.token();
    } while (t.empty());
    if (t == "#")
      lines.fail("a comment where " + what.name() +
                 " is expected (CImg's reader would drop every face after it)");
    std::uint32_t size = 0;
    bool too_large = false;
    if (!parse_u32(t, size, too_large))
      lines.fail(what.name() + ": its index count " + quoted(t) +
                 (too_large ? " does not fit in 32 bits" : " is not a whole number"));
    std::uint32_t held = 0;
    for (; held < size; ++held) {
      t = lines.token();
      if (t.empty() || t == "#") break;
      std::uint32_t index = 0;
      if (!parse_u32(t, index, too_large))
        lines.fail(what.name() + ": index " + quoted(t) +
                   (too_large     ? " does not fit in 32 bits"
                    : t[0] == '-' ? " is negative"
                                  : " is not a whole number"));
      if (indices == face_index_rule::below_vertex_count && index >= counts.vertices)
        lines.fail(what.name() + ": index " + std::to_string(index) +
                   " names no vertex (the file has " + std::to_string(counts.vertices) + ")");
    }
    if (held < size)
      lines.fail(what.name() + " announces " + std::to_string(size) + " indices but holds " +
                 std::to_string(held));
    // A single index is kept only when something, a blank even, follows it on its line.
    static const unsigned int primitives_of[9] = {0, 1, 1, 1, 1, 2, 2, 3, 3};
    if (size <= 8 && !(size == 1 && lines.line_ends_here()))
      counts.primitives += primitives_of[size];
    check_trailing_numbers(lines, what, most_colour_values, "indices");
    // Faces CImg skips are skipped whole, whatever their length.
    if (size >= 1 && size <= 8) lines.check_length();
  }

  // After the last face CImg reads no more, so only blank lines and comments may follow: any
  // other text starting with a digit would be read as one more face.
  while (lines.next_line()) {
    t = lines.token();
    if (t.empty() || t == "#") continue;
    std::uint32_t ignored = 0;
    bool too_large = false;
    if (parse_u32(t, ignored, too_large) || too_large)
      lines.fail("more faces than the " + std::to_string(counts.faces) + " the counts announce");
    lines.fail(quoted(t) + " after the last face");
  }
  return counts;
}

void previous_load_off(const char* path, cimg_library::CImg<float>& vertices,
                       cimg_library::CImgList<unsigned int>& primitives,
                       cimg_library::CImgList<unsigned char>& colors) {
  {
    std::ifstream in(path, std::ios::binary);
    previous_check_off(in, path, face_index_rule::any);
  }
  vertices.load_off(primitives, colors, path);
}
