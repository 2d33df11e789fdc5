// The OBJ reader in both index modes, at the default piece size and at pieces of 1 to 13
// bytes (3 threads), which must give the same mesh or the same message. What it accepts must
// be exactly what a plain reading of the same text gives (continued lines joined, each line
// split at blanks, coordinates with strtof, corners with strtoll), every coordinate finite
// and, for the human, every index a vertex.
#include <CImg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "io/read_obj.h"
#include "reader_check.h"

namespace {

void reference_read(const std::string& text, std::vector<float>& xyz,
                    std::vector<std::vector<unsigned int>>& faces) {
  std::vector<std::string> lines;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string body = line;
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (!body.empty() && body.back() == '\\' && !in.eof()) {
      body.pop_back();
      current += body + ' ';
      continue;
    }
    lines.push_back(current + line);
    current.clear();
  }
  if (!current.empty()) lines.push_back(current);
  std::vector<float> axis[3];
  long long seen = 0;
  for (const std::string& line : lines) {
    std::istringstream tokens(line);
    std::string keyword;
    tokens >> keyword;
    if (keyword == "v") {
      for (int a = 0; a < 3; ++a) {
        std::string t;
        tokens >> t;
        axis[a].push_back(std::strtof(t.c_str(), nullptr));
      }
      ++seen;
    } else if (keyword == "f") {
      std::vector<unsigned int> face;
      for (std::string t; tokens >> t && t[0] != '#';) {
        const long long index = std::strtoll(t.c_str(), nullptr, 10);
        face.push_back(static_cast<unsigned int>(index > 0 ? index - 1 : seen + index));
      }
      faces.push_back(face);
    }
  }
  for (int a = 0; a < 3; ++a) xyz.insert(xyz.end(), axis[a].begin(), axis[a].end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_reader(data, size, "OBJ", "fuzz.obj", read_obj_in_pieces, reference_read);
  return 0;
}
