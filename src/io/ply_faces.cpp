/*
 * Reads a run of binary PLY faces in two passes. The first walks the counts on one thread, checks
 * that each face fits in the data and notes where each block starts in the bytes and in the index
 * list. The second copies the blocks in parallel, each writing its own stretch of starts and
 * indices. Nothing is appended before the first pass succeeds, and an index out of bound in the
 * second undoes the append, so a refusal leaves faces and pos as they were.
 */
#include "io/ply_faces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "parallel.h"

namespace {

// Faces per block: a pass over the counts finds where each block starts, then the blocks are
// read on several threads.
constexpr std::size_t faces_per_block = 1 << 14;

}  // namespace

bool read_plain_faces(const char* data, std::size_t size, std::size_t& pos, std::uint64_t n,
                      std::size_t tail, std::uint64_t bound, face_list& faces) {
  const std::size_t blocks = static_cast<std::size_t>((n + faces_per_block - 1) / faces_per_block);
  // Per block, its first byte and the number of indices before it.
  std::vector<std::size_t> block_at(blocks + 1), indices_before(blocks + 1);
  std::size_t at = pos, indices = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % faces_per_block == 0) {
      block_at[i / faces_per_block] = at;
      indices_before[i / faces_per_block] = indices;
    }
    if (at == size) return false;
    const std::size_t count = static_cast<unsigned char>(data[at]);
    // Dividing and subtracting keeps the test from overflowing: with 10 bytes left after the
    // count, it may be 2 at most, which leaves 2 bytes for tail.
    if (count > (size - at - 1) / 4 || size - at - 1 - 4 * count < tail) return false;
    at += 1 + 4 * count + tail;
    indices += count;
  }
  block_at[blocks] = at;
  indices_before[blocks] = indices;

  const std::size_t first_face = faces.starts.size(), first_index = faces.indices.size();
  // starts must already hold an entry: each new face stores only its end, counted on from the last
  // one. After a base of 6, counts 3 and 4 append 9 and 13.
  const std::size_t base = faces.starts.back();
  faces.starts.resize(first_face + static_cast<std::size_t>(n));
  faces.indices.resize(first_index + indices);
  std::atomic<bool> out_of_bound{false};
  parallel_blocks(blocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const char* p = data + block_at[b];
      unsigned int* out = faces.indices.data() + first_index + indices_before[b];
      std::size_t* start = faces.starts.data() + first_face + b * faces_per_block;
      std::size_t written = base + indices_before[b];
      const std::size_t last =
          std::min<std::size_t>(static_cast<std::size_t>(n), (b + 1) * faces_per_block);
      bool fits = true;
      for (std::size_t f = b * faces_per_block; f < last; ++f) {
        const std::size_t count = static_cast<unsigned char>(*p++);
        for (std::size_t k = 0; k < count; ++k, p += 4) {
          std::uint32_t index;
          std::memcpy(&index, p, 4);
          // Gathered in a local, so that the threads touch the shared flag once a block at most.
          fits = fits && index < bound;
          *out++ = index;
        }
        written += count;
        *start++ = written;
        p += tail;
      }
      if (!fits) out_of_bound = true;
    }
  });
  if (out_of_bound) {
    faces.starts.resize(first_face);
    faces.indices.resize(first_index);
    return false;
  }
  pos = at;
  return true;
}
