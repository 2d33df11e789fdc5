#pragma once
// One zlib stream made of blocks deflated on every core.

#include <cstddef>
#include <vector>

//! bytes as one zlib stream (RFC 1950) that any inflater reads back whole: pieces of 1 MiB
//! each deflated at level 1 on a thread of its own, with no history from the piece before,
//! each but the last ended on a byte boundary (a sync flush), and the Adler-32 of all the
//! bytes at the end. The pieces do not depend on the thread count, so neither do the bytes.
//! Level 1 makes a scan's colours and indices nearly as small as the default level does, in a
//! third of the time (docs/performance.md); a piece costs a few hundred bytes more than one
//! stream would.
//! \param piece_ends where given, the offset in the stream just past each piece: after the
//! first the 2-byte header comes before it, after the last the 4-byte check. A piece, with a
//! final empty stored block after it (01 00 00 ff ff) where it is not the last, is a raw
//! deflate stream of its own, which inflates to its deflate_piece_bytes (the last to the rest).
//! \throw std::bad_alloc
std::vector<unsigned char> deflate_in_pieces(const unsigned char* bytes, std::size_t n,
                                             std::vector<std::size_t>* piece_ends = nullptr);

//! The bytes of each piece but the last.
constexpr std::size_t deflate_piece_bytes = std::size_t{1} << 20;
