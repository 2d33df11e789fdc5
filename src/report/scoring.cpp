#include "report/scoring.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "io/write_csv.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double heading_tolerance = 0.7853981633974483;

[[noreturn]] void refuse(const std::string& path, std::size_t line, const std::string& what) {
  throw std::runtime_error("Invalid annotations file '" + printable_path(path) + "', line " +
                           std::to_string(line) + ": " + what);
}

std::vector<std::string> split_commas(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

bool whole_float(const std::string& text, float& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return *end == '\0';
}

void read_table(std::istream& in, const std::string& path, std::vector<annotation>& out) {
  std::string line;
  std::size_t number = 0;
  std::vector<std::size_t> column;  // x, y, z, angle
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::vector<std::string> fields = split_commas(line);
    if (column.empty()) {
      for (const char* name : {"x", "y", "z", "angle"}) {
        std::size_t k = 0;
        while (k < fields.size() && fields[k] != name) ++k;
        if (k == fields.size()) refuse(path, number, std::string("the header names no ") + name);
        column.push_back(k);
      }
      continue;
    }
    float v[4];
    for (std::size_t a = 0; a < 4; ++a) {
      if (column[a] >= fields.size()) refuse(path, number, "too few fields");
      if (!whole_float(fields[column[a]], v[a]))
        refuse(path, number, "'" + printable_text(fields[column[a]], 40) + "' is not a number");
    }
    out.push_back({v[0], v[1], v[2], v[3]});
  }
  if (column.empty()) refuse(path, number, "no header line");
}

// The heading difference as the verdict takes it: wrapped, so that 0.1 and 6.2 are close.
double heading_difference(float a, float b) {
  const double d = std::fmod(std::fabs(static_cast<double>(a) - static_cast<double>(b)), two_pi);
  return d < two_pi - d ? d : two_pi - d;
}

}  // namespace

void read_annotations(const std::string& path, std::vector<annotation>& out) {
  out.clear();
  if (const int error = unreadable_reason(path.c_str()))
    throw std::runtime_error("Cannot read '" + printable_path(path) + "': " + std::strerror(error));
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read '" + printable_path(path) + "': " + std::strerror(errno));
  char first = ' ';
  while (in.get(first) && (first == ' ' || (first >= '\t' && first <= '\r'))) {
  }
  if (!in) return;  // blank: no annotations
  in.unget();
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
    std::vector<hypothesis> records;
    parse_hypotheses(in, records);
    for (const hypothesis& h : records) out.push_back({h.x, h.y, h.z, h.angle});
    return;
  }
  in.clear();
  in.seekg(0);
  read_table(in, path, out);
}

void match_survivors(const std::vector<hypothesis>& survivors,
                     const std::vector<annotation>& annotations, const std::array<int, 3>& tenths,
                     std::vector<unsigned char>& matched) {
  double reach[3];
  for (std::size_t a = 0; a < 3; ++a) reach[a] = 0.5 * tenths[a] * 10;
  std::vector<unsigned char> taken(annotations.size(), 0);
  matched.assign(survivors.size(), 0);
  for (std::size_t s = 0; s < survivors.size(); ++s) {
    const hypothesis& h = survivors[s];
    std::size_t best = annotations.size();
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < annotations.size(); ++k) {
      if (taken[k]) continue;
      const annotation& t = annotations[k];
      const float d[3] = {h.x - t.x, h.y - t.y, h.z - t.z};
      bool within = heading_difference(h.angle, t.angle) <= heading_tolerance;
      for (std::size_t a = 0; a < 3 && within; ++a)
        within = static_cast<double>(std::fabs(d[a])) <= reach[a];
      if (!within) continue;
      double distance = 0;
      for (const float v : d) distance += static_cast<double>(v) * static_cast<double>(v);
      if (distance < best_distance) {
        best_distance = distance;
        best = k;
      }
    }
    if (best < annotations.size()) {
      taken[best] = 1;
      matched[s] = 1;
    }
  }
}

void metrics_rows(const std::vector<float>& scores, const std::vector<unsigned char>& matched,
                  std::vector<metrics_row>& rows) {
  rows.clear();
  std::size_t hits = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    hits += matched[i] ? 1 : 0;
    if (i + 1 < scores.size() && scores[i + 1] == scores[i]) continue;
    rows.push_back({scores[i], i + 1, hits});
  }
}

double average_precision(const std::vector<metrics_row>& rows, std::size_t annotations) {
  if (annotations == 0) return std::numeric_limits<double>::quiet_NaN();
  double ap = 0, best = 0;
  // max_{j ≥ k} P_j from the last row back.
  for (std::size_t k = rows.size(); k-- > 0;) {
    const double precision =
        static_cast<double>(rows[k].matched) / static_cast<double>(rows[k].candidates);
    if (precision > best) best = precision;
    const std::size_t before = k ? rows[k - 1].matched : 0;
    ap += static_cast<double>(rows[k].matched - before) / static_cast<double>(annotations) * best;
  }
  return ap;
}

void write_metrics_csv(const std::vector<metrics_row>& rows, std::size_t annotations,
                       std::ostream& out) {
  out << "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1\n";
  for (const metrics_row& r : rows) {
    const double p = static_cast<double>(r.matched) / static_cast<double>(r.candidates);
    out << float_text(r.cand_thres) << ',' << r.candidates << ',' << r.matched << ','
        << r.candidates - r.matched << ',' << annotations - r.matched << ',' << double_text(p)
        << ',';
    if (annotations > 0) {
      const double recall = static_cast<double>(r.matched) / static_cast<double>(annotations);
      const double f1 = p + recall > 0 ? 2 * p * recall / (p + recall) : 0;
      out << double_text(recall) << ',' << double_text(f1);
    } else {
      out << ',';
    }
    out << '\n';
  }
}

std::string double_text(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string four_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}
