#include "bytes/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "memory_budget.h"
#include "parallel.h"

namespace {

const std::string changed = "it changed while it was being read";

std::string read_failure(int error) {
  return std::string("it cannot be read (") + std::strerror(error) + ")";
}

// Below this a regular file's block is read by one thread: the threads' start outweighs it.
constexpr std::size_t parallel_read = std::size_t{16} << 20;
// The threads take pieces of this much in turn: most of a piece's time is the faults of its
// fresh pages, which some threads take much longer over than others, so that one piece per
// thread left the last two reading alone for a third of the read (a profile on 8 cores).
constexpr std::size_t thread_piece = std::size_t{4} << 20;

// Reads [at, at + size) of a regular file into buffer: how many bytes came before its end
// (size unless the file is now shorter), or -1 with the errno in error.
long long pread_all(int fd, char* buffer, std::size_t size, std::size_t at, int& error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
  return static_cast<long long>(done);
}

std::string read_regular(input_file& file, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  const std::size_t want = std::min(size, file.size - file.offset);
  std::atomic<int> error{0};
  std::atomic<bool> short_read{false};
  parallel_blocks(
      want, want < parallel_read ? want : thread_piece, [&](std::size_t begin, std::size_t end) {
        int e = 0;
        const long long n = pread_all(file.fd, buffer + begin, end - begin, file.offset + begin, e);
        if (n < 0) error = e;
        if (n >= 0 && static_cast<std::size_t>(n) < end - begin) short_read = true;
      });
  if (error) return read_failure(error);
  if (short_read) return changed;
  file.offset += want;
  got = want;
  if (file.offset == file.size && !file.ended) {
    file.ended = true;
    // A file rewritten in place, or cut and grown again, while it was read.
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return read_failure(errno);
    if (static_cast<std::size_t>(status.st_size) != file.size ||
        status.st_mtim.tv_sec != file.modified.tv_sec ||
        status.st_mtim.tv_nsec != file.modified.tv_nsec)
      return changed;
  }
  return "";
}

// From this size on a buffer is mapped memory of its own, in huge pages where the system
// gives them on request.
constexpr std::size_t mapped_buffer = std::size_t{2} << 20;

char* allocate(std::size_t capacity) {
  if (capacity < mapped_buffer) return new char[capacity];
  void* const p =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, capacity, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

void release(char* data, std::size_t capacity) {
  if (!data) return;
  if (capacity < mapped_buffer)
    delete[] data;
  else
    ::munmap(data, capacity);
}

}  // namespace

byte_buffer::~byte_buffer() { release(data, capacity); }

void (*after_first_read)(const input_file& file) = nullptr;

input_file::~input_file() {
  if (owned && fd >= 0) ::close(fd);
}

int open_input(const char* path, dash_path dash, input_file& file) {
  file.path = path;
  if (dash == dash_path::standard_input && path[0] == '-' && (path[1] == '\0' || path[1] == '.')) {
    file.fd = STDIN_FILENO;
  } else {
    do file.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return errno;
    file.owned = true;
  }
  struct stat status {};
  // A closed standard input is read as a stream, whose read says why it fails.
  if (::fstat(file.fd, &status) != 0) return file.owned ? errno : 0;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  // A regular file of length 0 may still hold bytes (those of /proc): read it as a stream.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    file.regular = true;
    file.size = static_cast<std::size_t>(status.st_size);
    file.modified = status.st_mtim;
  }
  return 0;
}

std::string open_failure(int error) {
  if (error == EISDIR) return "it is a directory";
  return std::string("it cannot be opened (") + std::strerror(error) + ")";
}

std::string read_input(input_file& file, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  std::string why;
  if (file.ended || size == 0) {
  } else if (file.regular) {
    why = read_regular(file, buffer, size, got);
  } else {
    for (;;) {
      const ssize_t n = ::read(file.fd, buffer, size);
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        file.offset += got;
        file.ended = n == 0;
        break;
      }
      if (errno != EINTR) return read_failure(errno);
    }
  }
  if (why.empty() && !file.first_read_done && got > 0) {
    file.first_read_done = true;
    if (after_first_read) after_first_read(file);
  }
  return why;
}

std::string read_input_until(input_file& file, std::size_t want, byte_buffer& bytes) {
  if (file.regular) want = std::min(want, file.size);
  if (bytes.capacity < want) {
    // Grown by doubling, but never beyond a regular file's length.
    std::size_t capacity = std::max(want, 2 * bytes.capacity);
    if (file.regular) capacity = std::min(capacity, file.size);
    const std::string short_of =
        memory_shortage(static_cast<double>(capacity) + static_cast<double>(bytes.size));
    if (!short_of.empty()) return "reading it " + short_of;
    char* const grown = allocate(capacity);
    if (bytes.size) std::memcpy(grown, bytes.data, bytes.size);
    release(bytes.data, bytes.capacity);
    bytes.data = grown;
    bytes.capacity = capacity;
  }
  while (bytes.size < want && !file.ended) {
    std::size_t got = 0;
    // A regular file is read in one go up to want; a stream as long as it hands bytes over.
    const std::string why = read_input(file, bytes.data + bytes.size, want - bytes.size, got);
    if (!why.empty()) return why;
    bytes.size += got;
  }
  return "";
}

int unreadable_reason(const char* path) {
  if (::access(path, R_OK) != 0) return errno;
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode) ? EISDIR : 0;
}
