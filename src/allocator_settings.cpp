// mimalloc's settings for the programs, made before main: a run builds and drops gigabytes
// of small images on every core, and by default mimalloc hands freed memory back to the system
// 25 ms after, so that the next build, the next view and the frames take fresh pages again,
// which the kernel clears (docs/performance.md, "Allocator settings"). A MIMALLOC_ variable in the
// environment still decides its own option.

#include <mimalloc.h>

#include <cstdlib>

namespace {

struct allocator_settings {
  allocator_settings() {
    // Its segments on 2 MiB pages where the kernel grants them (madvise): half the faults of
    // a whole run at 4M vertices.
#ifndef OMBRELO_SMALL_OS_PAGES
    set(mi_option_large_os_pages, "MIMALLOC_LARGE_OS_PAGES", 1);
#endif
    // Freed pages kept for the next allocation instead of handed back and faulted in again.
    set(mi_option_allow_decommit, "MIMALLOC_ALLOW_DECOMMIT", 0);
  }
  static void set(mi_option_t option, const char* variable, long value) {
    if (!std::getenv(variable)) mi_option_set(option, value);
  }
};

const allocator_settings settings;

}  // namespace
