#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace {

// A stream buffer over a file descriptor that keeps the first error's errno, so that the
// message can say why (a full disk, a broken pipe) rather than that a stream went bad.
class descriptor_buffer : public std::streambuf {
 public:
  explicit descriptor_buffer(int fd) : fd_(fd), buffer_(1 << 20) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  descriptor_buffer(const descriptor_buffer&) = delete;
  descriptor_buffer& operator=(const descriptor_buffer&) = delete;

  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // Large blocks go straight out rather than through the buffer.
    if (!drain() || !write_all(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return write_all(buffer_.data(), n);
  }

  bool write_all(const char* s, std::size_t n) {
    if (error_ != 0) return false;
    while (n > 0) {
      const ssize_t written = ::write(fd_, s, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      s += written;
      n -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

[[noreturn]] void fail(const std::string& path, int error) {
  throw std::runtime_error("Cannot write '" + path + "': " + std::strerror(error));
}

// Runs write into fd; returns 0 or the errno of the first failed write, flush or close.
// Closes fd in every case.
int write_descriptor(int fd, const std::function<void(std::ostream&)>& write) {
  descriptor_buffer buffer(fd);
  std::ostream out(&buffer);
  try {
    write(out);
  } catch (...) {
    ::close(fd);
    throw;
  }
  out.flush();
  int error = buffer.error();
  if (error == 0 && !out) error = EIO;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// What a target is before anything is written.
enum class target_kind { absent_or_regular, device };

// Checks that path can name a file and where the file goes: a symbolic link to a regular file
// is followed, so that the link stays and its target is replaced.
target_kind look_up(const std::string& path, std::filesystem::path& final_path) {
  final_path = path;
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) fail(path, EISDIR);
    if (!S_ISREG(target.st_mode)) return target_kind::device;
    std::error_code error;
    if (std::filesystem::is_symlink(final_path, error))
      final_path = std::filesystem::canonical(final_path, error);
    if (error) fail(path, error.value());
  }
  if (!final_path.has_filename()) fail(path, EISDIR);
  return target_kind::absent_or_regular;
}

// Makes the temporary file beside final_path and returns its descriptor.
int open_temporary(const std::string& path, const std::filesystem::path& final_path,
                   std::string& temporary) {
  // A dot name, so that a listing or a glob of the folder skips it while it is being written.
  temporary =
      (final_path.parent_path() / ("." + final_path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail(path, errno);
  return fd;
}

}  // namespace

void check_file_writable(const std::string& path) {
  std::filesystem::path final_path;
  if (look_up(path, final_path) == target_kind::device) return;
  std::string temporary;
  const int fd = open_temporary(path, final_path, temporary);
  ::close(fd);
  ::unlink(temporary.c_str());
}

void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::filesystem::path final_path;
  if (look_up(path, final_path) == target_kind::device) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    const int error = write_descriptor(fd, write);
    if (error != 0) fail(path, error);
    return;
  }
  std::string temporary;
  const int fd = open_temporary(path, final_path, temporary);
  // mkstemp makes the file private; the result gets the mode a newly created file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int error = 0;
  if (::fchmod(fd, static_cast<mode_t>(0666 & ~mask)) != 0) error = errno;
  try {
    const int written = write_descriptor(fd, write);
    if (error == 0) error = written;
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (error == 0 && ::rename(temporary.c_str(), final_path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail(path, error);
  }
}

void write_standard_output(const std::function<void(std::ostream&)>& write) {
  std::fflush(stdout);
  descriptor_buffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  write(out);
  out.flush();
  if (buffer.error() != 0)
    throw std::runtime_error(std::string("Cannot write standard output: ") +
                             std::strerror(buffer.error()));
  if (!out) throw std::runtime_error("Cannot write standard output");
}
