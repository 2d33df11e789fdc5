// Ombrelo's own main, built for the tests with a hook the installed program lacks: the file
// that the environment variable OMBRELO_TEST_CUT_AFTER_FIRST_READ names is truncated to the
// bytes read so far right after its first read, as a user cutting it under the run would.

#include <unistd.h>

#include <cstdlib>

#include "bytes/file_bytes.h"

namespace {

void cut_the_named_file(const input_file& file) {
  const char* const name = std::getenv("OMBRELO_TEST_CUT_AFTER_FIRST_READ");
  if (name && file.path == name && ::truncate(name, static_cast<off_t>(file.offset)) != 0)
    std::abort();  // a test that cannot cut its file must not pass for one that did
}

const bool installed = (after_first_read = cut_the_named_file, true);

}  // namespace
