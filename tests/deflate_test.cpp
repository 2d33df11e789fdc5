// deflate_in_pieces against zlib's own inflater: every size around the piece boundaries gives
// back its bytes, and the stream is the same whatever the thread count.

#include "io/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "thread_limit.h"

namespace {

// Text-like bytes that deflate well, with stretches of noise that do not.
std::vector<unsigned char> sample(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = (i / 4096) % 3 == 0 ? static_cast<unsigned char>(rng())
                                   : static_cast<unsigned char>("gray 160 "[i % 9]);
  return bytes;
}

std::vector<unsigned char> inflated(const std::vector<unsigned char>& packed, std::size_t n) {
  std::vector<unsigned char> out(n + 1);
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

TEST(DeflateInPieces, SameStreamOnAnyThreadCount) {
  const std::vector<unsigned char> bytes = sample(5 * (std::size_t{1} << 20) + 12345);
  std::vector<unsigned char> one;
  {
    const scoped_thread_limit limit(1);
    one = deflate_in_pieces(bytes.data(), bytes.size());
  }
  for (const std::size_t threads : {2, 7}) {
    const scoped_thread_limit limit(threads);
    EXPECT_EQ(deflate_in_pieces(bytes.data(), bytes.size()), one) << threads << " threads";
  }
}

}  // namespace
