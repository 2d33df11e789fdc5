#include "io/deflate.h"

#include <zlib.h>

#include <cstdint>
#include <new>

#include "parallel.h"

namespace {

// A raw deflate stream (no header, no check) of one piece, ended by a final block when last,
// else by a sync flush.
std::vector<unsigned char> deflate_piece(const unsigned char* bytes, std::size_t n, bool last) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(n)) + 16);
  z.next_in = const_cast<unsigned char*>(bytes);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const std::size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  // The bound leaves room for the whole piece and the flush: anything else is a broken zlib.
  if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::bad_alloc();
  out.resize(written);
  return out;
}

}  // namespace

std::vector<unsigned char> deflate_in_pieces(const unsigned char* bytes, std::size_t n,
                                             std::vector<std::size_t>* piece_ends) {
  const std::size_t pieces = n == 0 ? 1 : (n + deflate_piece_bytes - 1) / deflate_piece_bytes;
  std::vector<std::vector<unsigned char>> packed(pieces);
  std::vector<uLong> checks(pieces);
  parallel_blocks(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const std::size_t begin = k * deflate_piece_bytes,
                        size = std::min(n - begin, deflate_piece_bytes);
      packed[k] = deflate_piece(bytes + begin, size, k + 1 == pieces);
      checks[k] = adler32(adler32(0L, Z_NULL, 0), bytes + begin, static_cast<uInt>(size));
    }
  });
  // The header of a stream deflated with a 32 KiB window at the fastest level.
  std::vector<unsigned char> out{0x78, 0x01};
  uLong check = adler32(0L, Z_NULL, 0);
  if (piece_ends) piece_ends->clear();
  for (std::size_t k = 0; k < pieces; ++k) {
    out.insert(out.end(), packed[k].begin(), packed[k].end());
    if (piece_ends) piece_ends->push_back(out.size());
    const std::size_t begin = k * deflate_piece_bytes;
    check = adler32_combine(check, checks[k],
                            static_cast<z_off_t>(std::min(n - begin, deflate_piece_bytes)));
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>((check >> shift) & 0xff));
  return out;
}
