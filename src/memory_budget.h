#pragma once
// Memory told before it is spent: a big object is weighed from its counts before it is built,
// and refused with the figures when it cannot fit, rather than leaving the choice of what to
// kill to the kernel's out-of-memory killer.

#include <cstddef>
#include <string>

//! The bytes this process may still take: MemAvailable of /proc/meminfo, lowered to what
//! RLIMIT_AS and RLIMIT_DATA leave above the present use where they are set; SIZE_MAX when
//! nothing can be read.
std::size_t available_memory();

//! A size for a message: "5.0 GiB", "812.4 MiB", "3.0 KiB", "12 bytes".
std::string memory_text(double bytes);

//! "" when need fits in available_memory(), else "would need 5.0 GiB, 3.1 GiB are available".
std::string memory_shortage(double need);

//! The bytes glibc's malloc takes for a block of n bytes: 16-byte chunks with an 8-byte
//! header, 32 at least.
double heap_block_bytes(double n);

//! The bytes a CImg image header takes in a list (sizeof(cimg_library::CImg<T>) on LP64).
constexpr double image_header_bytes = 32;

//! \throw std::runtime_error "WHAT would need 5.0 GiB, 3.1 GiB are available" when need bytes
//!   do not fit in available_memory().
void require_memory(const std::string& what, double need);

//! Makes what CImg's failure reports use exist while memory is left. CImg formats the size of
//! an allocation that failed in a buffer of its own made on first use: when that first use
//! reports memory exhaustion, the buffer's own allocation fails inside its initialisation and
//! the thread waits on itself for ever. Called first thing by both programs and the module.
void prepare_for_memory_exhaustion();
