#include "io/write_html.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "io/deflate.h"
#include "io/float_text.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// The page's parts, embedded at build time (cmake/embed.cmake).
extern const unsigned char page_html[], page_css[], page_js[], three_js[];
extern const std::size_t page_html_size, page_css_size, page_js_size, three_js_size;

namespace {

// The data section as the page reads it: little-endian, every float and 32-bit section
// before the byte sections, so that each starts 4-byte aligned.
class data_block {
 public:
  void put(float v) { put_bytes(&v, sizeof v); }
  void put(std::uint32_t v) { put_bytes(&v, sizeof v); }
  void put(unsigned char v) { bytes_.push_back(v); }
  void put_bytes(const void* p, std::size_t n) {
    const auto* const b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Interleaved x, y, z, as a GPU buffer takes them.
void put_vertices(const CImg<float>& v, data_block& b) {
  if (v.height() < 3) return;
  for (int j = 0; j < v.width(); ++j)
    for (int a = 0; a < 3; ++a) b.put(v(j, a));
}

// The indices a primitive is drawn and weighed by: all of a point, segment, triangle or
// quadrangle; the first three of the other kinds, which the heat map alone reads.
unsigned int stored_indices(const CImg<unsigned int>& p) {
  return p.size() <= 4 ? static_cast<unsigned int>(p.size()) : 3;
}

void put_indices(const CImgList<unsigned int>& primitives, data_block& b) {
  for (const CImg<unsigned int>& p : primitives)
    for (unsigned int k = 0; k < stored_indices(p); ++k) b.put(static_cast<std::uint32_t>(p[k]));
}

void put_sizes(const CImgList<unsigned int>& primitives, data_block& b) {
  for (const CImg<unsigned int>& p : primitives)
    b.put(static_cast<unsigned char>(p.size() < 255 ? p.size() : 255));
}

std::size_t index_count(const CImgList<unsigned int>& primitives) {
  std::size_t n = 0;
  for (const CImg<unsigned int>& p : primitives) n += stored_indices(p);
  return n;
}

void write_base64(const std::vector<unsigned char>& bytes, std::ostream& out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  line.reserve(1 << 16);
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (i + 1 < n ? unsigned{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < n ? unsigned{bytes[i + 2]} : 0);
    line += digits[(v >> 18) & 63];
    line += digits[(v >> 12) & 63];
    line += i + 1 < n ? digits[(v >> 6) & 63] : '=';
    line += i + 2 < n ? digits[v & 63] : '=';
    if (line.size() >= (1 << 16) - 4) {
      out << line;
      line.clear();
    }
  }
  out << line;
}

// A JSON string that is also safe inside a script element.
std::string json_string(const std::string& text) {
  std::string s = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      s += escaped;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

// A survivor's annotation as the candidates table writes it: its index, or nothing.
std::string taken_text(std::int64_t j) { return j < 0 ? std::string() : std::to_string(j); }

void write_part(const unsigned char* data, std::size_t size, std::ostream& out) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

void write_html(const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
                const CImgList<unsigned int>& human_primitives, const CImg<float>& weights,
                const std::vector<hypothesis>& survivors, const std::array<float, 3>& thresholds,
                float max_score, float heat_radius, const std::vector<std::string>& arguments,
                std::ostream& out, const html_verdict* verdict) {
  const unsigned int n = scene_vertices.height() >= 3 ? scene_vertices.width() : 0;
  const unsigned int h = human_vertices.height() >= 3 ? human_vertices.width() : 0;
  assert(weights.size() >= n && "one weight per scene vertex");
  assert((!verdict ||
          (verdict->annotations && verdict->taken && verdict->taken->size() == survivors.size())) &&
         "a verdict holds the annotations and one taken entry per survivor");
  std::string rows;
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    const hypothesis& s = survivors[i];
    rows += float_text(s.x) + ',' + float_text(s.y) + ',' + float_text(s.z) + ',' +
            float_text(s.angle) + ',' + float_text(s.score);
    if (verdict) rows += ',' + taken_text((*verdict->taken)[i]);
    rows += '\n';
  }
  std::string annotation_rows;
  if (verdict)
    for (const hypothesis& a : *verdict->annotations)
      annotation_rows += float_text(a.x) + ',' + float_text(a.y) + ',' + float_text(a.z) + ',' +
                         float_text(a.angle) + '\n';

  data_block b;
  for (const float t : thresholds) b.put(t);
  b.put(max_score);
  put_vertices(scene_vertices, b);
  b.put_bytes(weights.data(), n * sizeof(float));
  put_vertices(human_vertices, b);
  for (const hypothesis& s : survivors)
    for (const float v : {s.x, s.y, s.z, s.score, s.angle}) b.put(v);
  if (verdict) {
    for (const hypothesis& a : *verdict->annotations)
      for (const float v : {a.x, a.y, a.z, a.angle}) b.put(v);
    for (const std::int64_t j : *verdict->taken)
      b.put(j < 0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(j));
  }
  put_indices(scene_primitives, b);
  put_indices(human_primitives, b);
  put_sizes(scene_primitives, b);
  for (unsigned int p = 0; p < scene_primitives.size(); ++p)
    for (unsigned int c = 0; c < 3; ++c)
      b.put(p < scene_colors.size() && scene_colors[p].size() > c ? scene_colors[p][c]
                                                                  : static_cast<unsigned char>(0));
  put_sizes(human_primitives, b);
  b.put_bytes(rows.data(), rows.size());
  b.put_bytes(annotation_rows.data(), annotation_rows.size());

  std::string meta = "{\"vertices\":" + std::to_string(n) +
                     ",\"primitives\":" + std::to_string(scene_primitives.size()) +
                     ",\"colours\":" + std::to_string(scene_colors.size()) +
                     ",\"indices\":" + std::to_string(index_count(scene_primitives)) +
                     ",\"humanVertices\":" + std::to_string(h) +
                     ",\"humanPrimitives\":" + std::to_string(human_primitives.size()) +
                     ",\"humanIndices\":" + std::to_string(index_count(human_primitives)) +
                     ",\"survivors\":" + std::to_string(survivors.size()) +
                     ",\"rowBytes\":" + std::to_string(rows.size()) +
                     ",\"heatRadius\":" + float_text(heat_radius);
  if (verdict) {
    meta += ",\"verdict\":{\"annotations\":" + std::to_string(verdict->annotations->size()) +
            ",\"rowBytes\":" + std::to_string(annotation_rows.size()) + ",\"tolerance\":[";
    for (std::size_t a = 0; a < 4; ++a)
      meta += (a ? "," : "") + json_string(double_text(verdict->tolerance[a]));
    meta += "],\"averagePrecision\":" + json_string(double_text(verdict->average_precision)) + "}";
  }
  meta += ",\"arguments\":[";
  for (std::size_t i = 0; i < arguments.size(); ++i)
    meta += (i ? "," : "") + json_string(arguments[i]);
  meta += "]}";
  rows.clear();
  rows.shrink_to_fit();
  annotation_rows.clear();
  annotation_rows.shrink_to_fit();
  const std::vector<unsigned char> packed = deflate_in_pieces(b.bytes().data(), b.bytes().size());
  b.bytes().clear();
  b.bytes().shrink_to_fit();

  // The markup holds one marker per part, in this order.
  const std::string page(reinterpret_cast<const char*>(page_html), page_html_size);
  const char* const markers[] = {"<!--style-->", "<!--three-->", "<!--meta-->", "<!--data-->",
                                 "<!--script-->"};
  std::size_t at = 0;
  for (int part = 0; part < 5; ++part) {
    const std::size_t marker = page.find(markers[part], at);
    assert(marker != std::string::npos && "the page's markup holds every marker");
    out.write(page.data() + at, static_cast<std::streamsize>(marker - at));
    at = marker + std::strlen(markers[part]);
    switch (part) {
      case 0:
        write_part(page_css, page_css_size, out);
        break;
      case 1:
        write_part(three_js, three_js_size, out);
        break;
      case 2:
        out << meta;
        break;
      case 3:
        write_base64(packed, out);
        break;
      default:
        write_part(page_js, page_js_size, out);
    }
  }
  out.write(page.data() + at, static_cast<std::streamsize>(page.size() - at));
}
