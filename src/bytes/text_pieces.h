#pragma once
// Cutting a text into pieces that threads read on their own, one cutter and one piece policy
// for every text reader. Each reader gives a piece a result that does not depend on where the
// cuts fall, and joins the pieces in order, so the cut never shows in what is read.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "parallel.h"

namespace text_pieces {

//! Below this many bytes a text is read on one thread: the hand-over would cost more.
constexpr std::size_t parallel_bytes = std::size_t{1} << 20;
//! The smallest piece the policy makes.
constexpr std::size_t least_piece = std::size_t{1} << 16;

//! The pieces a text of size bytes is cut into. piece_bytes given (tests cut everywhere):
//! about one piece per piece_bytes. Otherwise one on a single thread or below parallel_bytes,
//! else four per thread, so that no thread waits long on one that drew a dense piece, and none
//! below least_piece.
inline std::size_t piece_count(std::size_t size, std::size_t piece_bytes) {
  if (piece_bytes) return size / piece_bytes + 1;
  const std::size_t threads = worker_count();
  if (threads == 1 || size < parallel_bytes) return 1;
  return std::min(4 * threads, size / least_piece);
}

//! Cuts [0, size) into at most `pieces` consecutive pieces: piece p is [cuts[p], cuts[p + 1]),
//! cuts[0] = 0 and cuts.back() = size. Every other cut is next_cut(t) for an evenly spaced
//! target t: next_cut(from) gives the first place at or after from where a piece may start,
//! size when there is none. Cuts that fall together or at the end are dropped, so no piece is
//! empty (bar the one piece of an empty text).
template <typename NextCut>
std::vector<std::size_t> cut_text(std::size_t size, std::size_t pieces, NextCut next_cut) {
  std::vector<std::size_t> cuts{0};
  for (std::size_t p = 1; p < pieces; ++p) {
    // size / pieces * p, not size * p / pieces: the product could overflow.
    const std::size_t at = next_cut(std::max(cuts.back(), size / pieces * p));
    if (at >= size) break;
    if (at > cuts.back()) cuts.push_back(at);
  }
  cuts.push_back(size);
  return cuts;
}

//! Just after the first line end at or after from in text[0, size), or size.
inline std::size_t after_line_end(const char* text, std::size_t size, std::size_t from) {
  if (from >= size) return size;
  const void* const newline = std::memchr(text + from, '\n', size - from);
  return newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) + 1 : size;
}

//! cut_text into whole lines: every cut follows a line end.
inline std::vector<std::size_t> cut_at_line_ends(const char* text, std::size_t size,
                                                 std::size_t pieces) {
  return cut_text(size, pieces, [&](std::size_t from) { return after_line_end(text, size, from); });
}

}  // namespace text_pieces
