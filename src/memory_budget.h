#pragma once
// Memory told before it is spent: a big object is weighed from its counts before it is built,
// and refused with the figures when it cannot fit, rather than leaving the choice of what to
// kill to the kernel's out-of-memory killer.

#include <CImg.h>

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

//! The bytes the header array of a CImgList of n images takes: CImgList allocates room for a
//! power of two of them, 16 at least, with new[]'s count before them; 0 for none.
double list_header_bytes(double n);

//! The bytes a copy of the object takes on the heap, as the views make it: the vertices, both
//! lists' header arrays (list_header_bytes) and every image's own block.
double display_object_bytes(const cimg_library::CImg<float>& vertices,
                            const cimg_library::CImgList<unsigned int>& primitives,
                            const cimg_library::CImgList<unsigned char>& colors);

//! The bytes drawing a frame of an object of these counts takes in a width × height picture
//! (the viewer's window, or ombrelo-render's --size), at its peak: per vertex its posed copy,
//! its projection and the light's normals; per primitive its place in the order, its face
//! normal and its drawing record; the picture, its z-buffer and the background's copy.
double frame_bytes(double vertices, double primitives, double width = 640, double height = 480);

//! What view 1 takes to be built from the scene and drawn in a width × height picture: a copy
//! of the scene (display_object_bytes) and its frame (frame_bytes).
double scene_view_bytes(const cimg_library::CImg<float>& scene_vertices,
                        const cimg_library::CImgList<unsigned int>& scene_primitives,
                        const cimg_library::CImgList<unsigned char>& scene_colors,
                        double width = 640, double height = 480);

//! What view 2 takes beside the scene's copy while it paints the heat map of n_vertices from
//! hypotheses entries: a weight per vertex and the hypotheses' index (its entries, and its
//! cells, heat_index_cells, with their counts in each piece of its sort, a piece a thread).
double heat_map_bytes(double n_vertices, double hypotheses, double cells);

//! need, and what the threads' malloc arenas may reserve beside it when its blocks are made on
//! every core: each arena reserves its heap 64 MiB at a time, and under an address-space limit
//! the last one's unused part counts, though nothing lives there. Under RLIMIT_AS, 64 MiB a
//! thread, but never more than need itself; without it none (reserved pages take no memory).
double with_arena_slack(double need);

//! \throw std::runtime_error "WHAT would need 5.0 GiB, 3.1 GiB are available" when need bytes
//!   do not fit in available_memory().
void require_memory(const std::string& what, double need);

//! Makes what CImg's failure reports use exist while memory is left. CImg formats the size of
//! an allocation that failed in a buffer of its own made on first use: when that first use
//! reports memory exhaustion, the buffer's own allocation fails inside its initialisation and
//! the thread waits on itself for ever. Called first thing by both programs and the module.
void prepare_for_memory_exhaustion();
