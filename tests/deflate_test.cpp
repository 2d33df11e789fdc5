// deflate_in_pieces against zlib's own inflater: every size around the piece boundaries gives
// back its bytes, and the stream is the same whatever the thread count.

#include "io/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "thread_limit.h"

namespace {

// Text-like bytes that deflate well, with stretches of noise that do not.
std::vector<unsigned char> sample(std::size_t n) {
  // Seeding with the size makes the bytes a function of n alone, so a failing size can be
  // repeated.
  std::mt19937 rng(static_cast<unsigned>(n));
  std::vector<unsigned char> bytes(n);
  // Of every three 4096-byte stretches the first is noise and the other two repeat the
  // nine-character phrase.
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = (i / 4096) % 3 == 0 ? static_cast<unsigned char>(rng())
                                   : static_cast<unsigned char>("gray 160 "[i % 9]);
  return bytes;
}

std::vector<unsigned char> inflated(const std::vector<unsigned char>& packed, std::size_t n) {
  // The spare byte gives an empty input a real buffer, and lets a stream that inflates to one byte
  // too many show up as a longer result.
  std::vector<unsigned char> out(n + 1);
  // uncompress reads the room available from size and writes back the number of bytes produced,
  // which the resize below relies on.
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
  out.resize(size);
  return out;
}

TEST(DeflateInPieces, InflatesBackWholeAtEverySize) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, piece - 1, piece,
                              piece + 1, 3 * piece + piece / 2}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::vector<unsigned char> bytes = sample(n);
    const std::vector<unsigned char> packed = deflate_in_pieces(bytes.data(), n);
    EXPECT_EQ(inflated(packed, n), bytes);
  }
}

// A piece on its own as a raw deflate stream (a final empty stored block after it where it is
// not the last), inflated by zlib: how the page inflates the pieces apart.
std::vector<unsigned char> raw_inflated(std::vector<unsigned char> piece, bool last,
                                        std::size_t n) {
  // A piece that is not the last has no block marked final, so inflate would never report the
  // stream's end. The five bytes are a block header with the final bit set, a length of 0 and its
  // complement; they fit only because a piece ends on a byte boundary.
  if (!last) piece.insert(piece.end(), {0x01, 0x00, 0x00, 0xff, 0xff});
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum. The new stream
  // has no history, so a piece that refers back into the one before it fails here.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<unsigned char> out(n + 1);
  z.next_in = piece.data();
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream's end";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

TEST(DeflateInPieces, EachPieceInflatesAlone) {
  constexpr std::size_t piece = deflate_piece_bytes;
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1000}, piece, piece + 1, 3 * piece + piece / 2}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::vector<unsigned char> bytes = sample(n);
    std::vector<std::size_t> ends;
    const std::vector<unsigned char> packed = deflate_in_pieces(bytes.data(), n, &ends);
    // The division rounds up, so piece + 1 bytes make two pieces; empty input still makes one.
    ASSERT_EQ(ends.size(), n == 0 ? 1 : (n + piece - 1) / piece);
    EXPECT_EQ(ends.back() + 4, packed.size()) << "the check after the last piece";
    // The first piece starts after the two-byte zlib header. The step reads ends[k] before k moves
    // on, so each piece starts where the previous one ended.
    for (std::size_t k = 0, at = 2; k < ends.size(); at = ends[k++]) {
      // The last piece may be short: for piece + 1 bytes, k = 1 gives begin = piece and size = 1.
      const std::size_t begin = k * piece, size = std::min(n - begin, piece);
      const std::vector<unsigned char> slice(packed.begin() + static_cast<std::ptrdiff_t>(at),
                                             packed.begin() + static_cast<std::ptrdiff_t>(ends[k]));
      EXPECT_EQ(
          raw_inflated(slice, k + 1 == ends.size(), size),
          std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(begin + size)))
          << "piece " << k;
    }
  }
}

TEST(DeflateInPieces, SameStreamOnAnyThreadCount) {
  const std::vector<unsigned char> bytes = sample(5 * (std::size_t{1} << 20) + 12345);
  std::vector<unsigned char> one;
  {
    // The inner block ends this limit before the loop below sets its own.
    const scoped_thread_limit limit(1);
    one = deflate_in_pieces(bytes.data(), bytes.size());
  }
  for (const std::size_t threads : {2, 7}) {
    const scoped_thread_limit limit(threads);
    EXPECT_EQ(deflate_in_pieces(bytes.data(), bytes.size()), one) << threads << " threads";
  }
}

}  // namespace
