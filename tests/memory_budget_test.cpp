#include "memory_budget.h"

#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "helpers.h"
#include "parallel.h"
#include "thread_limit.h"

using cimg_library::CImg;

namespace {

// Takes blocks until malloc gives no more, chained through their first bytes; returns the
// chain for release_blocks. Each size the test allocates is taken too, so that no block of
// that size is left in the thread's cache.
void* take_every_block() {
  void* chain = nullptr;
  for (const std::size_t size : {65536, 1024, 256, 64, 16})
    while (void* block = std::malloc(size)) {
      *static_cast<void**>(block) = chain;
      chain = block;
    }
  return chain;
}

void release_blocks(void* chain) {
  while (chain) {
    void* const next = *static_cast<void**>(chain);
    std::free(chain);
    chain = next;
  }
}

// In a process of its own: with memory exhausted, an image that cannot be allocated on a
// pool thread is reported (CImg's exception, or bad_alloc when even its message cannot be
// made), and the job ends. Exits 0 when every piece reported its failure.
[[noreturn]] void fail_images_with_memory_exhausted() {
  alarm(20);  // a wait on itself ends the process instead of the test run
  cimg_library::cimg::exception_mode(0);
  prepare_for_memory_exhaustion();
  const scoped_thread_limit limit(4);
  parallel_for(4, 1, [](std::size_t, std::size_t) {});  // the threads, while memory is left
  const rlimit cap{static_cast<rlim_t>(fixtures::address_space_in_use()) + (rlim_t{16} << 20),
                   RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
  std::atomic<int> reported{0};
  std::mutex one_at_a_time;  // a piece that gives its memory back must not feed another's
  parallel_for(4, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t piece = first; piece < last; ++piece) {
      const std::lock_guard<std::mutex> lock(one_at_a_time);
      void* const held = take_every_block();
      try {
        CImg<unsigned char> image(64);
        static_cast<volatile unsigned char*>(image.data())[0] = 1;  // not elided
      } catch (const cimg_library::CImgInstanceException&) {
        ++reported;
      } catch (const std::bad_alloc&) {
        ++reported;
      }
      release_blocks(held);
    }
  });
  std::_Exit(reported == 4 ? 0 : 1);
}

}  // namespace

TEST(MemoryExhaustion, AnImageThatCannotBeMadeIsReportedOnEveryThreadNotAwaited) {
  if (fixtures::address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process where malloc would fail";
  // A process of its own, started afresh: CImg's buffer must not have been made before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fail_images_with_memory_exhausted(), testing::ExitedWithCode(0), "");
}
