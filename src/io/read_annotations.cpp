/*
 * Turns an annotations file into hypotheses: the file is read into memory, its first line that is
 * not blank picks the layout, and the parser of that layout reads the remaining lines. Lines and
 * tokens are views into that one text, which must outlive the parse; only numbers are copied out.
 * One line reader is handed on by reference, so the chosen parser continues where the choice was
 * made and its messages carry the right line number. The first malformed line ends the parse with
 * an exception.
 */
#include "io/read_annotations.h"

#include <CImg.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "io/mesh_reading.h"
#include "io/text_numbers.h"

namespace {

using mesh_text::is_blank;

// The lines of a text, one by one, with their number.
struct text_lines {
  std::string_view rest;
  std::size_t number = 0;  // of the line last returned
  bool next(std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    // A newline that ends the text leaves rest empty and so adds no line: a text of two lines
    // gives two, whether or not the second is terminated.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    ++number;
    return true;
  }
};

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t;
}

// The next blank-separated token of line, removed from it; empty at the line's end.
std::string_view next_token(std::string_view& line) {
  // Trimmed first, so an empty token can only mean that nothing is left on the line; callers rely
  // on that as their end mark.
  line = trimmed(line);
  std::size_t n = 0;
  while (n < line.size() && !is_blank(line[n])) ++n;
  const std::string_view t = line.substr(0, n);
  line.remove_prefix(n);
  return t;
}

struct malformed {
  const char* path;
  [[noreturn]] void at(std::size_t line, const std::string& what) const {
    // Passed through "%s" because the constructor takes a printf format: a percent sign in the
    // path or in a quoted token must stay plain text.
    throw cimg_library::CImgIOException(
        "%s", ("Invalid annotations file '" + printable_path(path) + "', line " +
               std::to_string(line) + ": " + what + ".")
                  .c_str());
  }
};

// "record 3 of 8", spelt out only for a message.
std::string item(std::size_t number, std::size_t count) {
  return "record " + std::to_string(number) + " of " + std::to_string(count);
}

// In the order of a record's numbers. A field's position here is also its index in the parsers'
// arrays, and the first four are the columns a CSV header must name.
const char* const field_names[5] = {"x", "y", "z", "angle", "score"};

// A field read as a number: "" when it is one (finite unless any_value), else what is wrong.
std::string read_field(std::string_view t, int field, bool any_value, float& value) {
  if (t.empty()) return std::string(field_names[field]) + " is empty";
  if (!mesh_text::parse_float(t, value))
    return std::string(field_names[field]) + ' ' + quoted(t) + " is not a number";
  if (!any_value && !std::isfinite(value))
    return std::string(field_names[field]) + ' ' + quoted(t) + " is not a finite number";
  return "";
}

void store(const float v[4], std::vector<hypothesis>& annotations) {
  hypothesis h;
  h.x = v[0];
  h.y = v[1];
  h.z = v[2];
  h.angle = v[3];
  annotations.push_back(h);
}

bool is_blank_line(std::string_view line) { return trimmed(line).empty(); }

// The response file's layout: the count alone on its line, then one record per line.
void parse_records(text_lines& lines, std::string_view first, const malformed& fail,
                   std::size_t text_size, std::vector<hypothesis>& annotations) {
  const std::size_t count_line = lines.number;
  const std::string_view count_token = next_token(first);
  std::int64_t count = 0;
  bool too_large = false;
  if (!mesh_text::parse_integer(count_token, count, too_large))
    fail.at(count_line, "the count " + quoted(count_token) +
                            (too_large ? " is too large" : " is not a whole number"));
  if (count < 0) fail.at(count_line, "the count " + quoted(count_token) + " is negative");
  const std::string_view after = next_token(first);
  if (!after.empty())
    fail.at(count_line, quoted(after) + " follows the count, which stands alone on its line");
  // The count is only a claim until the records are read, so the text's size caps the reserve: a
  // count of 1000000 in a text of 50 bytes makes room for 6 records.
  const std::size_t n = static_cast<std::size_t>(count);
  // Each record takes at least 10 bytes: five numbers and their separators.
  annotations.reserve(std::min(n, text_size / 10 + 1));
  std::string_view line;
  std::size_t read = 0;
  while (lines.next(line)) {
    if (is_blank_line(line)) continue;
    // Tested before the line is split, so any text after the last record is refused, even a
    // well-formed record; after a count of 0 that is the first line with content.
    if (read == n)
      fail.at(lines.number, "the count announces " + std::to_string(n) + " records; " +
                                quoted(next_token(line)) + " follows them");
    // One place more than a record needs: a sixth token is enough to refuse the line, and the loop
    // stops there, hence "6 or more" in the message.
    std::string_view t[6];
    int fields = 0;
    for (std::string_view rest = line; fields < 6; ++fields) {
      t[fields] = next_token(rest);
      if (t[fields].empty()) break;
    }
    if (fields != 5)
      fail.at(lines.number, item(read + 1, n) + " holds " + std::to_string(fields) +
                                (fields == 6 ? " or more" : "") +
                                " numbers; 5 are needed (x y z angle score)");
    float v[5];
    for (int f = 0; f < 5; ++f) {
      // The score has to parse as a number but need not be finite, since store takes only the
      // first four values.
      const std::string why = read_field(t[f], f, f == 4, v[f]);
      if (!why.empty()) fail.at(lines.number, item(read + 1, n) + ": " + why);
    }
    store(v, annotations);
    ++read;
  }
  if (read < n)
    fail.at(lines.number + 1, "the file ends where " + item(read + 1, n) + " is expected");
}

// Splits a CSV line at its commas, each field trimmed of blanks.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (;;) {
    const std::size_t comma = line.find(',');
    // Empty fields are kept so that positions still match the header's: "1,,2," gives four fields,
    // the second and the last empty.
    fields.push_back(trimmed(line.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    line.remove_prefix(comma + 1);
  }
}

// A CSV table: a header naming the columns, then one record per line.
void parse_table(text_lines& lines, std::string_view header, const malformed& fail,
                 std::vector<hypothesis>& annotations) {
  std::vector<std::string_view> fields;
  split_fields(header, fields);
  constexpr std::size_t absent = std::numeric_limits<std::size_t>::max();
  // Where each needed field stands in a row: the header "score,x,y,z,angle" gives 1, 2, 3, 4. The
  // value absent can't be a real position, so it also marks a name not yet seen.
  std::array<std::size_t, 4> column{absent, absent, absent, absent};
  for (std::size_t c = 0; c < fields.size(); ++c)
    for (int f = 0; f < 4; ++f)
      if (fields[c] == field_names[f]) {
        // Only the four needed names are held to one appearance; other columns may repeat or have
        // no name.
        if (column[f] != absent)
          fail.at(lines.number, std::string("the header names '") + field_names[f] + "' twice");
        column[f] = c;
      }
  for (int f = 0; f < 4; ++f)
    if (column[f] == absent)
      fail.at(lines.number, std::string("the header names no '") + field_names[f] +
                                "' column (x, y, z and angle are needed)");
  // Kept now, because fields is reused for each row and loses the header.
  const std::size_t width = fields.size();
  std::string_view line;
  while (lines.next(line)) {
    if (is_blank_line(line)) continue;
    split_fields(line, fields);
    if (fields.size() != width)
      fail.at(lines.number, std::to_string(fields.size()) + " fields where the header names " +
                                std::to_string(width));
    float v[4];
    for (int f = 0; f < 4; ++f) {
      // Each column[f] is below width, and the row was just found to have width fields, so this
      // index is in range.
      const std::string why = read_field(fields[column[f]], f, false, v[f]);
      if (!why.empty()) fail.at(lines.number, why);
    }
    store(v, annotations);
  }
}

}  // namespace

void parse_annotations(const char* text, std::size_t size, const char* path,
                       std::vector<hypothesis>& annotations) {
  // Emptied first, so that a text without records leaves no earlier ones behind. If the parse
  // throws, the records stored up to then remain.
  annotations.clear();
  std::string_view all(text, size);
  // A byte order mark, as spreadsheets write one before a CSV table.
  if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
  text_lines lines{all};
  const malformed fail{path};
  std::string_view line;
  // Passes over blank lines only. The first line with content goes whole to its parser, which
  // consumes the rest, so the loop never resumes after it.
  while (lines.next(line)) {
    const std::string_view t = trimmed(line);
    if (t.empty()) continue;
    const char c = t.front();
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')
      parse_records(lines, line, fail, size, annotations);
    else
      parse_table(lines, line, fail, annotations);
    return;
  }
}

void read_annotations(const char* path, std::vector<hypothesis>& annotations) {
  const auto fail = [path](const std::string& why) {
    throw cimg_library::CImgIOException(
        "%s",
        ("Cannot read annotations file '" + printable_path(path) + "', " + why + ".").c_str());
  };
  input_file file;
  if (const int error = open_input(path, dash_path::file, file)) fail(open_failure(error));
  byte_buffer bytes;
  const std::string why = read_input_until(file, std::numeric_limits<std::size_t>::max(), bytes);
  if (!why.empty()) fail(why);
  // The views made in the parse point into bytes, which lives until it returns; the size is passed
  // along, so no terminator is needed.
  parse_annotations(bytes.data, bytes.size, path, annotations);
}
