/*
 * Turns the text of a comma-separated manifest into checked entries and throws at the first
 * problem it meets. read_manifest loads the whole file and hands it to parse_manifest, which pulls
 * records one at a time through next_record. The header record fixes which column each later field
 * fills; a later record that is not blank becomes an entry once its field count, name and required
 * fields pass. A position and a line counter, passed by reference into next_record, carry the
 * state between records. Entries are added as records pass, so after a throw the output may be
 * partly filled.
 */
#include "report/manifest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bytes/printable.h"

namespace {

constexpr std::size_t max_name_length = 128;

// The columns in the order manifest_entry holds them; the first four are required.
constexpr std::array<const char*, 6> column_names{"name",     "scene",       "human",
                                                  "response", "annotations", "response_b"};
constexpr std::size_t required_columns = 4;

// Maps a column's index in column_names to the member it fills, so both lists must keep the same
// order. The index is not checked here; it must be below 6, which holds for those read_header
// returns.
std::string* entry_field(manifest_entry& e, std::size_t column) {
  std::string* const fields[] = {&e.name,     &e.scene,       &e.human,
                                 &e.response, &e.annotations, &e.response_b};
  return fields[column];
}

[[noreturn]] void refuse(const std::string& path, std::size_t line, const std::string& what) {
  throw std::runtime_error("Invalid manifest '" + printable_path(path) + "', line " +
                           std::to_string(line) + ": " + what);
}

// Cuts one record at the commas, honouring quotes; a quoted field may hold line ends, so the
// record may span lines, which `line` follows.
bool next_record(std::string_view text, std::size_t& at, std::size_t& line,
                 std::vector<std::string>& fields, const std::string& path) {
  fields.clear();
  // False means the text is used up, with fields left empty. A line end after the last record
  // therefore yields no extra blank record.
  if (at >= text.size()) return false;
  const std::size_t first_line = line;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      // The second quote of a pair is skipped, or the next turn would take it for the closing one:
      // "a""b" gives a"b.
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        field += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"') {
      if (!field.empty() || was_quoted)
        refuse(path, line, "a quote inside a field that does not start with one");
      quoted = was_quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
    } else if (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
      // A CR ends the line only when an LF follows; a lone CR stays in the field as data.
      at += c == '\r' ? 2 : 1;
      ++line;
      fields.push_back(std::move(field));
      return true;
    } else {
      if (was_quoted) refuse(path, line, "text after a quoted field's closing quote");
      field += c;
    }
  }
  // The open quote has swallowed line ends and moved line on, so the message names the line where
  // the record began.
  if (quoted) refuse(path, first_line, "a quoted field is not closed");
  fields.push_back(std::move(field));
  ++line;
  return true;
}

// An empty line arrives as one empty field, hence the size of 1. A line of commas has several
// fields, so it is not skipped and goes on to the checks.
bool blank(const std::vector<std::string>& fields) {
  return fields.size() == 1 && fields[0].find_first_not_of(" \t\r") == std::string::npos;
}

// Returns an empty string for an acceptable name, else the reason. Slashes fail the character
// test, and "." and ".." fail the leading-point test, so an accepted name is a single path
// component.
std::string name_problem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > max_name_length)
    return "the name is longer than " + std::to_string(max_name_length) + " characters";
  if (name[0] == '.') return "the name '" + printable_path(name) + "' starts with a point";
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return "the name '" + printable_path(name) +
             "' holds a character other than A-Z a-z 0-9 . _ -";
  return "";
}

// Lowers ASCII letters only, whatever the locale, which is enough because name_problem has already
// limited the characters.
std::string folded(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name;
}

// Which column of manifest_entry each field of a line fills.
std::vector<std::size_t> read_header(const std::vector<std::string>& fields,
                                     const std::string& path, std::size_t line, manifest& out) {
  // order[k] is the column that field k fills: the header response,name,scene,human gives 3, 0, 1,
  // 2.
  std::vector<std::size_t> order;
  std::array<bool, column_names.size()> seen{};
  for (const std::string& f : fields) {
    const auto it = std::find(column_names.begin(), column_names.end(), f);
    if (it == column_names.end())
      refuse(path, line,
             "unknown column '" + printable_path(f) +
                 "' (the columns are name, scene, human, response, annotations, response_b)");
    const std::size_t column = static_cast<std::size_t>(it - column_names.begin());
    if (seen[column]) refuse(path, line, "the column '" + f + "' is named twice");
    seen[column] = true;
    order.push_back(column);
  }
  for (std::size_t c = 0; c < required_columns; ++c)
    if (!seen[c])
      refuse(path, line, std::string("the header names no column '") + column_names[c] + "'");
  out.annotations_column = seen[4];
  out.response_b_column = seen[5];
  return order;
}

}  // namespace

void parse_manifest(std::string_view text, const std::string& path, manifest& out) {
  out = manifest{};
  out.folder = std::filesystem::path(path).parent_path().string();
  std::size_t at = 0, line = 1;
  std::vector<std::string> fields;
  // A byte-order mark, as spreadsheets write one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  std::size_t header_line = line;
  while (next_record(text, at, line, fields, path) && blank(fields)) header_line = line;
  if (fields.empty() || blank(fields)) refuse(path, header_line, "the manifest has no header");
  const std::vector<std::size_t> order = read_header(fields, path, header_line, out);
  std::map<std::string, std::size_t> names;
  for (std::size_t record_line = line; next_record(text, at, line, fields, path);
       record_line = line) {
    if (blank(fields)) continue;
    if (fields.size() != order.size())
      refuse(path, record_line,
             std::to_string(fields.size()) + " fields, the header names " +
                 std::to_string(order.size()));
    manifest_entry e;
    e.line = record_line;
    for (std::size_t k = 0; k < order.size(); ++k) *entry_field(e, order[k]) = fields[k];
    // Later messages print the name as it stands, so its characters are checked first.
    const std::string problem = name_problem(e.name);
    if (!problem.empty()) refuse(path, record_line, problem);
    for (std::size_t c = 1; c < required_columns; ++c)
      if (entry_field(e, c)->empty())
        refuse(path, record_line,
               std::string("the scene '") + e.name + "' has no " + column_names[c]);
    // A duplicate is told at its second line, naming the first.
    const auto taken = names.emplace(folded(e.name), out.entries.size());
    // The emplace stored the index this entry is about to get in out.entries, which is why it
    // comes before the push_back. If the folded name was there already, taken.first leads to the
    // earlier entry instead.
    if (!taken.second) {
      const manifest_entry& first = out.entries[taken.first->second];
      refuse(path, record_line,
             "the name '" + e.name + "' is taken by line " + std::to_string(first.line) +
                 (e.name == first.name ? "" : " (names differ by case alone)"));
    }
    out.entries.push_back(std::move(e));
  }
  if (out.entries.empty()) refuse(path, line, "the manifest lists no scene");
}

void read_manifest(const std::string& path, manifest& out) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  // Opening a folder as a stream can succeed on Linux, so the stream's state alone would not
  // reveal it.
  if (std::filesystem::is_directory(path, error))
    throw std::runtime_error("Cannot read manifest '" + printable_path(path) + "': it is a folder");
  if (!in)
    throw std::runtime_error("Cannot read manifest '" + printable_path(path) +
                             "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("Cannot read manifest '" + printable_path(path) + "': a read failed");
  parse_manifest(text.str(), path, out);
}

// With data/list.csv as the manifest, meshes/a.ply becomes data/meshes/a.ply. Callers should keep
// empty paths away, as plan_report does: joined to a folder, an empty path would no longer be
// empty.
std::string manifest_path(const manifest& m, const std::string& relative) {
  const std::filesystem::path p(relative);
  if (p.is_absolute() || m.folder.empty()) return relative;
  return (std::filesystem::path(m.folder) / p).string();
}
