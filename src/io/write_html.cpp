#include "io/write_html.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "io/float_text.h"
#include "io/page_layout.h"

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

template <typename T>
void put_all(const std::vector<T>& values, data_block& b) {
  b.put_bytes(values.data(), values.size() * sizeof(T));
}

// The faces of primitives (3 or 4 indices), as a PLY of them lists them.
std::size_t face_count(const CImgList<unsigned int>& primitives) {
  std::size_t n = 0;
  for (const CImg<unsigned int>& p : primitives) n += p.size() == 3 || p.size() == 4;
  return n;
}

std::vector<unsigned char> deflated(const std::vector<unsigned char>& raw) {
  if (raw.size() > std::numeric_limits<uLong>::max() / 2)
    throw std::invalid_argument("the page's data is too large to compress");
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    throw std::invalid_argument("the page's data cannot be compressed");
  out.resize(size);
  return out;
}

// In blocks of this many bytes (a multiple of 3, so that each block is base64 of its own),
// each inflated by the page as soon as the browser has read it.
constexpr std::size_t data_block_bytes = 3 << 18;

void write_base64(const std::vector<unsigned char>& bytes, std::ostream& out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  line.reserve(data_block_bytes / 3 * 4 + 128);
  const std::size_t n = bytes.size();
  for (std::size_t block = 0; block < n; block += data_block_bytes) {
    line = "<script type=\"application/octet-stream\">";
    const std::size_t end = std::min(n, block + data_block_bytes);
    for (std::size_t i = block; i < end; i += 3) {
      const unsigned v = (unsigned{bytes[i]} << 16) |
                         (i + 1 < end ? unsigned{bytes[i + 1]} << 8 : 0) |
                         (i + 2 < end ? unsigned{bytes[i + 2]} : 0);
      line += digits[(v >> 18) & 63];
      line += digits[(v >> 12) & 63];
      line += i + 1 < end ? digits[(v >> 6) & 63] : '=';
      line += i + 2 < end ? digits[v & 63] : '=';
    }
    line +=
        "</script><script>ombreloData.put(document.currentScript.previousElementSibling)"
        "</script>\n";
    out << line;
  }
  out << "<script>ombreloData.close()</script>";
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

void write_part(const unsigned char* data, std::size_t size, std::ostream& out) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

void write_html(const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
                const CImgList<unsigned int>& human_primitives, const std::vector<float>& heat,
                const std::vector<hypothesis>& survivors, const std::array<float, 3>& thresholds,
                float max_score, const std::vector<std::string>& arguments, std::ostream& out) {
  const unsigned int n = scene_vertices.height() >= 3 ? scene_vertices.width() : 0;
  const unsigned int h = human_vertices.height() >= 3 ? human_vertices.width() : 0;
  assert(heat.size() == scene_primitives.size() && "one heat value per scene primitive");
  std::string rows;
  for (const hypothesis& s : survivors) {
    rows += float_text(s.x) + ',' + float_text(s.y) + ',' + float_text(s.z) + ',' +
            float_text(s.angle) + ',' + float_text(s.score) + '\n';
  }
  std::string meta;
  data_block b;
  {
    const scene_layout scene = lay_out_scene(scene_vertices, scene_primitives, scene_colors, heat);
    const std::vector<float> human = corner_positions(human_vertices, human_primitives);
    // Every 4-byte block before the byte blocks, so that each starts 4-byte aligned.
    for (const float t : thresholds) b.put(t);
    b.put(max_score);
    put_all(scene.position, b);
    if (human_vertices.height() >= 3)
      for (int j = 0; j < human_vertices.width(); ++j)
        for (int a = 0; a < 3; ++a) b.put(human_vertices(j, a));
    put_all(human, b);
    for (const hypothesis& s : survivors)
      for (const float v : {s.x, s.y, s.z, s.score, s.angle}) b.put(v);
    put_all(scene.levels, b);
    put_all(scene.index, b);
    put_all(scene.entry, b);
    put_all(scene.colour, b);
    put_all(scene.face_triangles, b);
    put_all(scene.turns, b);
    b.put_bytes(rows.data(), rows.size());
    const auto count = [](std::size_t v) { return std::to_string(v); };
    meta = "{\"vertices\":" + count(n) + ",\"slots\":" + count(scene.entry.size()) +
           ",\"faces\":" + count(scene.face_triangles.size()) +
           ",\"triangles\":" + count(scene.index.size() / 3) +
           ",\"segmentStart\":" + count(scene.segment_start) +
           ",\"segments\":" + count(scene.segments) +
           ",\"pointStart\":" + count(scene.point_start) + ",\"points\":" + count(scene.points) +
           ",\"levels\":" + count(scene.levels.size()) + ",\"entries\":" + count(scene.entries) +
           ",\"humanVertices\":" + count(h) + ",\"humanTriangles\":" + count(human.size() / 9) +
           ",\"humanFaces\":" + count(face_count(human_primitives)) +
           ",\"survivors\":" + count(survivors.size()) + ",\"rowBytes\":" + count(rows.size()) +
           ",\"bytes\":" + count(b.bytes().size()) + ",\"arguments\":[";
    for (std::size_t i = 0; i < arguments.size(); ++i)
      meta += (i ? "," : "") + json_string(arguments[i]);
    meta += "]}";
  }
  rows.clear();
  rows.shrink_to_fit();
  const std::vector<unsigned char> packed = deflated(b.bytes());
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
