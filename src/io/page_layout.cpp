/*
 * Turns faces, segments and points into flat per-slot arrays (position, colour, heat entry) plus a
 * triangle index. lay_out_scene fixes the slot order: one slot per three- or four-cornered face,
 * then the vertices no face slot stands for, then segment ends, then points. While slots are made,
 * their entry holds a primitive number; only at the end is it swapped for a heat-table entry, once
 * per heat. corner_positions walks the same faces in the same order but writes three full
 * positions per triangle, with no index.
 */
#include "io/page_layout.h"

#include <cstring>
#include <limits>
#include <unordered_map>

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// Marks a vertex without a slot in slot, and a slot without a primitive in entry, so neither
// number may reach this value.
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Vertices lie one per column with x, y, z in rows; fewer than three rows count as no vertices,
// which makes every non-empty primitive fail the presence check.
unsigned int vertex_count(const CImg<float>& vertices) {
  return vertices.height() >= 3 ? static_cast<unsigned int>(vertices.width()) : 0;
}

// True for an empty primitive, so callers test the size as well.
bool names_only_present_vertices(const CImg<unsigned int>& p, unsigned int n) {
  for (const unsigned int i : p)
    if (i >= n) return false;
  return true;
}

void put_vertex(const CImg<float>& vertices, unsigned int v, std::vector<float>& out) {
  for (int a = 0; a < 3; ++a) out.push_back(vertices(v, a));
}

// Each primitive's heat-table entry: its heat value's level, the distinct values numbered in
// the order the primitives first have them; NaN and 0 give the same colour and share one, as
// do -0 and 0. The primitives without a colour share the entry after the levels (black).
std::vector<std::uint32_t> heat_entries(std::size_t count, std::size_t painted,
                                        const std::vector<float>& heat, scene_layout& out) {
  // heat must hold at least painted values, and out.levels must start empty, as its size numbers
  // the next level. With count 5, painted 4 and heat 2, NaN, 2, 0, the levels become 2, 0, the
  // entries 0, 1, 0, 1, 2, and out.entries is 3.
  std::vector<std::uint32_t> entry(count);
  std::unordered_map<std::uint32_t, std::uint32_t> level_of;
  for (std::size_t p = 0; p < painted; ++p) {
    const float v = heat[p] == heat[p] && heat[p] != 0 ? heat[p] : 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const auto found = level_of.emplace(bits, static_cast<std::uint32_t>(out.levels.size()));
    if (found.second) out.levels.push_back(v);
    entry[p] = found.first->second;
  }
  const auto black = static_cast<std::uint32_t>(out.levels.size());
  for (std::size_t p = painted; p < count; ++p) entry[p] = black;
  out.entries = black + (painted < count ? 1 : 0);
  return entry;
}

// A slot's colour, and primitive p in its entry until the heat tables are known.
void put_paint(const CImgList<unsigned char>& colors, unsigned int p, scene_layout& out) {
  for (unsigned int c = 0; c < 3; ++c)
    out.colour.push_back(p < colors.size() && colors[p].size() > c ? colors[p][c]
                                                                   : static_cast<unsigned char>(0));
  out.colour.push_back(255);
  out.entry.push_back(p);
}

// The faces' slots and triangles: index holds vertex numbers for the first two corners of
// each triangle until every vertex has a slot.
void lay_out_faces(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                   const CImgList<unsigned char>& colors, std::vector<std::uint32_t>& slot,
                   scene_layout& out) {
  const unsigned int n = vertex_count(vertices);
  for (unsigned int p = 0; p < primitives.size(); ++p) {
    const CImg<unsigned int>& f = primitives[p];
    if (f.size() != 3 && f.size() != 4) continue;
    // Equals the number of the slot put_paint is about to add, because faces are laid out first
    // and each adds exactly one slot, even when it yields no triangles.
    const auto j = static_cast<std::uint32_t>(out.face_triangles.size());
    put_paint(colors, p, out);
    if (!names_only_present_vertices(f, n)) {
      // No triangle names its slot; a copy of a vertex keeps the slots within the scene's box.
      out.face_triangles.push_back(0);
      for (int a = 0; a < 3; ++a) out.position.push_back(n ? vertices(0, a) : 0.0f);
      continue;
    }
    const unsigned int a = f[0], b = f[1], c = f[2];
    const bool single = f.size() == 3;
    // The face's slot doubles as one of its corners, preferably a vertex that has no slot yet,
    // which saves a slot later. A quad may only use a or c, the corners both its triangles share.
    // When none is free, u stays c and the slot is an extra copy of that vertex.
    unsigned int u = c;
    if (slot[c] == none) {
      slot[c] = j;
    } else if (slot[a] == none) {
      slot[u = a] = j;
    } else if (single && slot[b] == none) {
      slot[u = b] = j;
    }
    put_vertex(vertices, u, out.position);
    out.face_triangles.push_back(single ? 1 : 2);
    const unsigned int triangles[2][3] = {{a, b, c}, {a, c, single ? c : f[3]}};
    for (int t = 0; t < (single ? 1 : 2); ++t) {
      const unsigned int x = triangles[t][0], y = triangles[t][1], z = triangles[t][2];
      // Rotates the triangle so that u comes last, keeping its winding; corner k of the result is
      // corner (k + turns) % 3 of the original. Quad 0, 1, 2, 3 with u = 2 gives 0, 1, 2 with turn
      // 0, and 0, 2, 3 becomes 3, 0, 2 with turn 2.
      if (z == u) {
        out.index.insert(out.index.end(), {x, y});
        out.turns.push_back(0);
      } else if (x == u) {
        out.index.insert(out.index.end(), {y, z});
        out.turns.push_back(1);
      } else {
        out.index.insert(out.index.end(), {z, x});
        out.turns.push_back(2);
      }
      out.index.push_back(j);
    }
  }
}

// Two slots a segment, one a point, after the others.
void lay_out_lines_and_points(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                              const CImgList<unsigned char>& colors, scene_layout& out) {
  const unsigned int n = vertex_count(vertices);
  // One pass per size keeps each kind in a single run of slots. Ends are copied per primitive,
  // since each copy carries its own primitive's colour.
  for (const unsigned int size : {2u, 1u}) {
    const auto start = static_cast<std::uint32_t>(out.entry.size());
    for (unsigned int p = 0; p < primitives.size(); ++p) {
      const CImg<unsigned int>& s = primitives[p];
      if (s.size() != size || !names_only_present_vertices(s, n)) continue;
      for (const unsigned int v : s) {
        put_vertex(vertices, v, out.position);
        put_paint(colors, p, out);
      }
    }
    const auto slots = static_cast<std::uint32_t>(out.entry.size()) - start;
    if (size == 2) {
      out.segment_start = start;
      out.segments = slots / 2;
    } else {
      out.point_start = start;
      out.points = slots;
    }
  }
}

}  // namespace

scene_layout lay_out_scene(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                           const CImgList<unsigned char>& colors, const std::vector<float>& heat,
                           const std::vector<float>* second_heat, scene_layout* second) {
  scene_layout out;
  const unsigned int n = vertex_count(vertices);
  std::vector<std::uint32_t> slot(n, none);
  lay_out_faces(vertices, primitives, colors, slot, out);
  // Vertices that no face slot stands for; triangles name these slots only as first or second
  // corner, never as the third, which carries the face's paint.
  for (unsigned int v = 0; v < n; ++v) {
    if (slot[v] != none) continue;
    slot[v] = static_cast<std::uint32_t>(out.entry.size());
    put_vertex(vertices, v, out.position);
    out.colour.insert(out.colour.end(), 4, 0);
    out.entry.push_back(none);
  }
  // Every third index is already a slot number from lay_out_faces; translating it again would read
  // slot with the wrong kind of number.
  for (std::size_t i = 0; i < out.index.size(); ++i)
    if (i % 3 != 2) out.index[i] = slot[out.index[i]];
  lay_out_lines_and_points(vertices, primitives, colors, out);
  // The slots hold their primitives: each heat's entries follow them, so a second heat needs
  // no second layout.
  const std::size_t painted = std::min<std::size_t>(primitives.size(), colors.size());
  // Taken out before painting, because paint overwrites out.entry while still reading the
  // primitive numbers.
  std::vector<std::uint32_t> primitive_of = std::move(out.entry);
  const auto paint = [&](const std::vector<float>& h, scene_layout& table) {
    const std::vector<std::uint32_t> entry = heat_entries(primitives.size(), painted, h, table);
    table.entry.resize(primitive_of.size());
    for (std::size_t i = 0; i < primitive_of.size(); ++i)
      table.entry[i] = primitive_of[i] == none ? 0 : entry[primitive_of[i]];
  };
  paint(heat, out);
  // Only levels, entries and entry are filled in second; positions, colours and index are to be
  // taken from the returned layout.
  if (second_heat && second) paint(*second_heat, *second);
  return out;
}

std::vector<float> corner_positions(const CImg<float>& vertices,
                                    const CImgList<unsigned int>& primitives) {
  const unsigned int n = vertex_count(vertices);
  std::vector<float> out;
  for (const CImg<unsigned int>& f : primitives) {
    // Skips the same faces that lay_out_faces gives zero triangles, so the nth triangle here is
    // the nth in its index, though with corners in their original order.
    if ((f.size() != 3 && f.size() != 4) || !names_only_present_vertices(f, n)) continue;
    for (const unsigned int v : {f[0], f[1], f[2]}) put_vertex(vertices, v, out);
    if (f.size() == 4)
      for (const unsigned int v : {f[0], f[2], f[3]}) put_vertex(vertices, v, out);
  }
  return out;
}
