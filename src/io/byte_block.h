#pragma once
// Binary records gathered in a block and written to a stream a block at a time, so that a
// large file goes out in a few large writes with one buffer of memory.

#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

//! A block of bytes in the host's byte order (the file formats that use it are little-endian).
struct byte_block {
  //! The block is written once it holds this many bytes.
  static constexpr std::size_t capacity = std::size_t{1} << 20;
  //! The longest record put between two calls of write_if_full.
  static constexpr std::size_t longest_record = 128;

  std::vector<char> bytes = std::vector<char>(capacity + longest_record);
  std::size_t used = 0;

  template <typename T>
  void put(T value) {
    std::memcpy(bytes.data() + used, &value, sizeof value);
    used += sizeof value;
  }

  void write(std::ostream& out) {
    out.write(bytes.data(), static_cast<std::streamsize>(used));
    used = 0;
  }

  void write_if_full(std::ostream& out) {
    if (used >= capacity) write(out);
  }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte_block copies values in the host's order into little-endian files");
