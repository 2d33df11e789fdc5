#include "io/write_html.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "io/deflate.h"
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

// One block of base64 a piece of the stream (deflate_in_pieces), each followed by the call
// that hands it to the page as soon as the browser has read it: the page inflates the pieces
// apart, on as many threads as it has. Each block is a comment, which the HTML parser reads
// faster than a script's text (base64 holds no '-', so no block ends early).
void write_base64(const std::vector<unsigned char>& bytes, const std::vector<std::size_t>& ends,
                  std::ostream& out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  std::size_t block = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    // The last block takes the stream's check with it.
    const std::size_t end = k + 1 == ends.size() ? bytes.size() : ends[k];
    line = "<!--";
    for (std::size_t i = block; i < end; i += 3) {
      const unsigned v = (unsigned{bytes[i]} << 16) |
                         (i + 1 < end ? unsigned{bytes[i + 1]} << 8 : 0) |
                         (i + 2 < end ? unsigned{bytes[i + 2]} : 0);
      line += digits[(v >> 18) & 63];
      line += digits[(v >> 12) & 63];
      line += i + 1 < end ? digits[(v >> 6) & 63] : '=';
      line += i + 2 < end ? digits[v & 63] : '=';
    }
    line += "--><script>ombreloData.put(document.currentScript.previousSibling)</script>\n";
    out << line;
    block = end;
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

// A survivor's annotation as the candidates table writes it: its index, or nothing.
std::string taken_text(std::int64_t j) { return j < 0 ? std::string() : std::to_string(j); }

// The counts the page's script reads its blocks by, and what it shows beside them.
std::string page_meta(const scene_layout& scene, std::size_t n, std::size_t h,
                      std::size_t human_triangles, std::size_t human_faces, std::size_t survivors,
                      std::size_t row_bytes, std::size_t bytes, float heat_radius,
                      const html_verdict* verdict, std::size_t annotation_row_bytes,
                      const scene_layout* other, const std::vector<std::string>& arguments) {
  const auto count = [](std::size_t v) { return std::to_string(v); };
  std::string meta =
      "{\"vertices\":" + count(n) + ",\"slots\":" + count(scene.entry.size()) +
      ",\"faces\":" + count(scene.face_triangles.size()) +
      ",\"triangles\":" + count(scene.index.size() / 3) +
      ",\"segmentStart\":" + count(scene.segment_start) + ",\"segments\":" + count(scene.segments) +
      ",\"pointStart\":" + count(scene.point_start) + ",\"points\":" + count(scene.points) +
      ",\"levels\":" + count(scene.levels.size()) + ",\"entries\":" + count(scene.entries) +
      ",\"humanVertices\":" + count(h) + ",\"humanTriangles\":" + count(human_triangles) +
      ",\"humanFaces\":" + count(human_faces) + ",\"survivors\":" + count(survivors) +
      ",\"rowBytes\":" + count(row_bytes) + ",\"bytes\":" + count(bytes) +
      ",\"pieceBytes\":" + count(deflate_piece_bytes) +
      ",\"heatRadius\":" + float_text(heat_radius);
  if (verdict) {
    meta += ",\"verdict\":{\"annotations\":" + count(verdict->annotations->size()) +
            ",\"rowBytes\":" + count(annotation_row_bytes) + ",\"tolerance\":[";
    for (std::size_t a = 0; a < 4; ++a)
      meta += (a ? "," : "") + json_string(double_text(verdict->tolerance[a]));
    meta += "],\"averagePrecision\":" + json_string(double_text(verdict->average_precision)) + "}";
  }
  if (other)
    meta += ",\"compare\":{\"levels\":" + count(other->levels.size()) +
            ",\"entries\":" + count(other->entries) + "}";
  meta += ",\"arguments\":[";
  for (std::size_t i = 0; i < arguments.size(); ++i)
    meta += (i ? "," : "") + json_string(arguments[i]);
  return meta + "]}";
}

void write_part(const unsigned char* data, std::size_t size, std::ostream& out) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

void write_html(const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
                const CImgList<unsigned int>& human_primitives, const std::vector<float>& heat,
                const std::vector<hypothesis>& survivors, const std::array<float, 3>& thresholds,
                float max_score, float heat_radius, const std::vector<std::string>& arguments,
                std::ostream& out, const html_verdict* verdict, const html_compare* compare) {
  const unsigned int n = scene_vertices.height() >= 3 ? scene_vertices.width() : 0;
  const unsigned int h = human_vertices.height() >= 3 ? human_vertices.width() : 0;
  assert(heat.size() == scene_primitives.size() && "one heat value per scene primitive");
  assert((!compare || (compare->heat && compare->heat->size() == heat.size())) &&
         "a second model's heat holds one value per scene primitive");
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
  std::string meta;
  data_block b;
  {
    // The second model's entries in the same slots.
    scene_layout other;
    const scene_layout scene =
        lay_out_scene(scene_vertices, scene_primitives, scene_colors, heat,
                      compare ? compare->heat : nullptr, compare ? &other : nullptr);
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
    if (verdict) {
      for (const hypothesis& a : *verdict->annotations)
        for (const float v : {a.x, a.y, a.z, a.angle}) b.put(v);
      for (const std::int64_t j : *verdict->taken)
        b.put(j < 0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(j));
    }
    if (compare) {
      b.put(compare->max_score);
      put_all(other.levels, b);
      put_all(other.entry, b);
    }
    put_all(scene.levels, b);
    // The triangles' slots as differences from the slot before (modulo 2^32): a triangle's
    // slots are near its neighbours', so they deflate to a fraction of the slots themselves.
    std::vector<std::uint32_t> steps(scene.index.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
      steps[i] = scene.index[i] - (i ? scene.index[i - 1] : 0);
    put_all(steps, b);
    put_all(scene.entry, b);
    put_all(scene.colour, b);
    put_all(scene.face_triangles, b);
    put_all(scene.turns, b);
    b.put_bytes(rows.data(), rows.size());
    b.put_bytes(annotation_rows.data(), annotation_rows.size());
    meta = page_meta(scene, n, h, human.size() / 9, face_count(human_primitives), survivors.size(),
                     rows.size(), b.bytes().size(), heat_radius, verdict, annotation_rows.size(),
                     compare ? &other : nullptr, arguments);
  }
  rows.clear();
  rows.shrink_to_fit();
  annotation_rows.clear();
  annotation_rows.shrink_to_fit();
  std::vector<std::size_t> piece_ends;
  const std::vector<unsigned char> packed =
      deflate_in_pieces(b.bytes().data(), b.bytes().size(), &piece_ends);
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
        write_base64(packed, piece_ends, out);
        break;
      default:
        write_part(page_js, page_js_size, out);
    }
  }
  out.write(page.data() + at, static_cast<std::streamsize>(page.size() - at));
}
