/*
 * Reads hypotheses from text, a count followed by five numbers per record, and colours a mesh's
 * faces by the weights they give its vertices. read_hypotheses opens the file and hands the stream
 * to parse_hypotheses, which appends to the list and returns the highest score. paint_heat_map
 * gathers one weight per vertex first, then gives each face one colour from its corners.
 */
#include "reference.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>

#include "colour_scale.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace reference {

namespace {

std::size_t record_count(double count) {
  // Written as a negation so that NaN gives 0 too, along with 0.5 and negatives; 2.9 gives 2. From
  // 2^64 up the cast would be undefined, hence the clamp on the next line.
  if (!(count >= 1)) return 0;
  if (count >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(count);
}

bool is_all_zero(const hypothesis& h) {
  static const hypothesis zero{};
  return std::memcmp(&h, &zero, sizeof h) == 0;
}

}  // namespace

float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list) {
  in.imbue(std::locale::classic());
  double count = 0;
  if (!(in >> count)) count = 0;
  const std::size_t n = record_count(count);

  float max_score = 0;
  for (std::size_t i = 0; i < n; ++i) {
    hypothesis h;
    float* const fields[5] = {&h.x, &h.y, &h.z, &h.angle, &h.score};
    bool complete = true;
    for (float* field : fields) {
      float value = 0;
      if (!(in >> value)) {
        complete = false;
        break;
      }
      *field = value;
    }
    // Input that ends or fails inside a record still adds it, with the fields read so far, and its
    // score stays out of max_score. If more records were announced and this one is not all zero
    // bytes, a zero record follows it.
    if (!complete) {
      list.push_back(h);
      if (i + 1 < n && !is_all_zero(h)) list.push_back(hypothesis{});
      break;
    }
    list.push_back(h);
    if (h.score > max_score) max_score = h.score;
  }
  return max_score;
}

float read_hypotheses(const char* path, std::vector<hypothesis>& list) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Cannot read " << path << std::endl;
    return 0;
  }
  std::cout << "Read " << path << std::endl;
  return reference::parse_hypotheses(in, list);
}

void paint_heat_map(const std::vector<hypothesis>& list, float min_thres, float max_thres,
                    int n_vertices, CImg<float>& vertices, CImgList<unsigned int>& primitives,
                    CImgList<unsigned char>& colors, float radius) {
  const unsigned int n = n_vertices > 0 ? static_cast<unsigned int>(n_vertices) : 0;
  CImg<float> weights(n, 1, 1, 1, 0);
  if (n && vertices.width() >= n_vertices) {
    for (auto h = list.rbegin(); h != list.rend(); ++h)
      if (h->score >= min_thres)
        ::weight_vertices(h->x, h->y, h->z, h->score, vertices, weights, radius);
  }

  const unsigned int count = primitives.size() < colors.size() ? primitives.size() : colors.size();
  for (unsigned int i = 0; i < count; ++i) {
    const CImg<unsigned int>& p = primitives[i];
    const unsigned int k_end = p.size() < 3 ? static_cast<unsigned int>(p.size()) : 3;
    // The face takes the highest weight of its first three corners; indices past the vertices are
    // skipped. The flag lets a negative weight replace the initial 0, which stands when no corner
    // is valid.
    float m = 0;
    bool first = true;
    for (unsigned int k = 0; k < k_end; ++k) {
      const unsigned int index = p[k];
      if (index >= n) continue;
      if (first || weights[index] > m) m = weights[index];
      first = false;
    }
    CImg<unsigned char> color(3, 1, 1, 1);
    colorMap(color, m, min_thres, max_thres);
    colors[i].assign(color.data(), 3, 1, 1, 1);
  }
}

}  // namespace reference
