// The PLY reader in both index modes, at the default piece size and at pieces of 1 to 13
// bytes (3 threads), which must give the same mesh or the same message. What it accepts must
// be exactly what a plain reading of the same bytes gives (header line by line, ascii values
// with strtof and strtoll, binary ones byte by byte), every coordinate finite and, for the
// human, every index a vertex.
#include <CImg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "io/read_ply.h"
#include "reader_check.h"

namespace {

struct prop {
  std::string type, count_type, name;  // count_type empty for a scalar
};
struct elem {
  std::string name;
  unsigned long long count;
  std::vector<prop> props;
};

std::size_t bytes_of(const std::string& t) {
  if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
  if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
  if (t == "double" || t == "float64") return 8;
  return 4;
}

// A binary value as a double, reading the bytes most significant first for big-endian.
double binary_value(const std::string& text, std::size_t& at, const std::string& type, bool big) {
  const std::size_t n = bytes_of(type);
  if (at + n > text.size()) __builtin_trap();  // the reader accepted a truncated file
  unsigned char b[8];
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(text[at + (big ? n - 1 - i : i)]);
  at += n;
  if (type == "char" || type == "int8") return static_cast<std::int8_t>(b[0]);
  if (type == "uchar" || type == "uint8") return b[0];
  std::uint64_t u = 0;
  for (std::size_t i = n; i-- > 0;) u = (u << 8) | b[i];
  if (type == "short" || type == "int16") return static_cast<std::int16_t>(u);
  if (type == "ushort" || type == "uint16") return static_cast<double>(u);
  if (type == "int" || type == "int32") return static_cast<std::int32_t>(u);
  if (type == "uint" || type == "uint32") return static_cast<double>(u);
  if (type == "float" || type == "float32") {
    float f;
    const std::uint32_t u32 = static_cast<std::uint32_t>(u);
    std::memcpy(&f, &u32, 4);
    return static_cast<double>(f);
  }
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void reference_read(const std::string& text, std::vector<float>& xyz,
                    std::vector<std::vector<unsigned int>>& faces) {
  std::size_t at = 0;
  std::vector<elem> elems;
  std::string format;
  for (;;) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) __builtin_trap();
    std::istringstream line(text.substr(at, nl - at));
    at = nl + 1;
    std::string word;
    line >> word;
    if (word == "format") line >> format;
    if (word == "element") {
      elem e;
      line >> e.name >> e.count;
      elems.push_back(e);
    }
    if (word == "property") {
      prop p;
      line >> p.type;
      if (p.type == "list") line >> p.count_type >> p.type;
      line >> p.name;
      elems.back().props.push_back(p);
    }
    if (word == "end_header") break;
  }
  std::vector<float> axis[3];
  const bool ascii = format == "ascii", big = format == "binary_big_endian";
  std::istringstream values(ascii ? text.substr(at) : std::string());
  auto next = [&](const std::string& type, bool as_float) -> double {
    if (!ascii) return binary_value(text, at, type, big);
    std::string token;
    if (!(values >> token)) __builtin_trap();
    return as_float ? static_cast<double>(std::strtof(token.c_str(), nullptr))
                    : static_cast<double>(std::strtoll(token.c_str(), nullptr, 10));
  };
  for (const elem& e : elems) {
    if (e.props.empty()) continue;
    for (unsigned long long i = 0; i < e.count; ++i)
      for (const prop& p : e.props) {
        const bool coordinate =
            e.name == "vertex" && (p.name == "x" || p.name == "y" || p.name == "z");
        if (p.count_type.empty()) {
          // Ascii values of other properties are not read as numbers at all.
          const double v = next(p.type, true);
          // A double rounds once to float; ascii text once, from its digits, by strtof.
          if (coordinate) axis[p.name[0] - 'x'].push_back(static_cast<float>(v));
          continue;
        }
        const bool chosen =
            e.name == "face" && (p.name == "vertex_indices" ||
                                 (p.name == "vertex_index" &&
                                  std::none_of(e.props.begin(), e.props.end(), [](const prop& q) {
                                    return q.name == "vertex_indices" && !q.count_type.empty();
                                  })));
        const double count = next(p.count_type, false);
        std::vector<unsigned int> list;
        for (double k = 0; k < count; ++k) {
          const double v = next(p.type, false);
          if (chosen) list.push_back(static_cast<unsigned int>(v));
        }
        if (chosen) faces.push_back(list);
      }
  }
  for (int a = 0; a < 3; ++a) xyz.insert(xyz.end(), axis[a].begin(), axis[a].end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_reader(data, size, "PLY", "fuzz.ply", read_ply_in_pieces, reference_read);
  return 0;
}
