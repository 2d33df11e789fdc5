#pragma once
// Binary PLY faces as most writers write them, read on several threads: a uchar count, that
// many 32-bit indices in the machine's byte order, then bytes of other properties, skipped.

#include <cstddef>
#include <cstdint>

#include "io/mesh_reading.h"

//! Appends the n faces that start at data[pos] to faces and moves pos past them.
//! \param tail  bytes after each face's indices (its colour, say), skipped
//! \param bound  every index must be below it
//! \return false, with faces and pos as they were, when anything is amiss (the data end within
//!   a face, an index at or past bound), for a reader that says what.
bool read_plain_faces(const char* data, std::size_t size, std::size_t& pos, std::uint64_t n,
                      std::size_t tail, std::uint64_t bound, face_list& faces);
