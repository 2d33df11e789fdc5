#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes/printable.h"

namespace {

std::atomic<int (*)(const char*)> fault_hook{nullptr};
std::atomic<bool> named_only{false};

// 0, or the errno a test makes this call fail with.
int injected(const char* call) {
  int (*const fault)(const char*) = fault_hook.load();
  return fault != nullptr ? fault(call) : 0;
}

// A stream buffer over a file descriptor that keeps the first error's errno, so that the
// message can say why (a full disk, a broken pipe) rather than that a stream went bad.
class descriptor_buffer : public std::streambuf {
 public:
  descriptor_buffer(int fd, std::size_t size) : fd_(fd), buffer_(size) {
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
      if ((error_ = injected("write")) != 0) return false;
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

// A system_error keeps errno for the module's OSError; its text is "WHAT: strerror(errno)".
[[noreturn]] void fail(const std::string& path, int error) {
  throw std::system_error(error, std::generic_category(),
                          "Cannot write '" + printable_path(path) + "'");
}

// Runs write into fd; returns 0 or the errno of the first failed write or flush. Closes fd
// only when write throws.
int write_descriptor(int fd, const std::function<void(std::ostream&)>& write) {
  descriptor_buffer buffer(fd, 1 << 20);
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
  return error;
}

int sync_descriptor(int fd, const char* call = "fsync") {
  if (const int error = injected(call)) return error;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int close_descriptor(int fd) {
  const int error = injected("close");
  if (::close(fd) != 0 && error == 0) return errno;
  return error;
}

int rename_file(const char* from, const char* to) {
  if (const int error = injected("rename")) return error;
  return ::rename(from, to) == 0 ? 0 : errno;
}

// So that a power cut after the move leaves the new name, not the old one.
int sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that can be written but not read cannot be flushed: the file is whole anyway.
  if (fd < 0) return 0;
  int error = sync_descriptor(fd, "fsync folder");
  ::close(fd);
  // Some file systems cannot flush a folder.
  return error == EINVAL ? 0 : error;
}

// --- hidden temporary names, and their removal when a signal ends the run ----------------

// The hidden names that may exist on disk, for the signal handler to remove. A slot is armed
// before its file is made, so that no instant passes in which the file exists unrecorded.
constexpr int slot_count = 64;
constexpr int slot_free = 0, slot_taken = 1, slot_armed = 2;
std::atomic<int> slot_states[slot_count];
char slot_names[slot_count][PATH_MAX];
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

constexpr int cleaned_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[std::size(cleaned_signals)];

void remove_temporaries(int signal_number) {
  const int saved = errno;
  for (int i = 0; i < slot_count; ++i)
    if (slot_states[i].load() == slot_armed) ::unlink(slot_names[i]);
  // The default action, once this handler returns, ends the process as the signal would have.
  for (std::size_t s = 0; s < std::size(cleaned_signals); ++s)
    if (cleaned_signals[s] == signal_number)
      ::sigaction(signal_number, &previous_actions[s], nullptr);
  ::raise(signal_number);
  errno = saved;
}

// Only over the default action: a signal the process ignores or handles itself stays so.
void install_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t s = 0; s < std::size(cleaned_signals); ++s) {
      struct sigaction action {};
      action.sa_handler = remove_temporaries;
      sigfillset(&action.sa_mask);
      if (::sigaction(cleaned_signals[s], nullptr, &previous_actions[s]) == 0 &&
          previous_actions[s].sa_handler == SIG_DFL && !(previous_actions[s].sa_flags & SA_SIGINFO))
        ::sigaction(cleaned_signals[s], &action, nullptr);
    }
  });
}

// A hidden name beside a final path, held in a slot while it may name a file of ours.
// Its file, when made, is removed when the name goes out of scope, unless it was moved.
class hidden_name {
 public:
  hidden_name(const std::string& path, const std::filesystem::path& final_path) {
    install_cleanup();
    for (;;) {
      for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slot_states[i].compare_exchange_strong(expected, slot_taken)) {
          slot_ = i;
          break;
        }
      }
      if (slot_ >= 0) break;
      std::this_thread::yield();  // as many writes at once as there are slots
    }
    // A dot name, so that a listing or a glob of the folder skips it; cut, so that a name
    // near the longest a folder takes still leaves room for the suffix.
    stem_ = (final_path.parent_path() / ("." + final_path.filename().string().substr(0, 200) + "."))
                .string();
    if (stem_.size() + suffix_length >= PATH_MAX) {
      release();
      fail(path, ENAMETOOLONG);
    }
    renew();
  }
  ~hidden_name() {
    if (made_) ::unlink(slot_names[slot_]);
    release();
  }
  hidden_name(const hidden_name&) = delete;
  hidden_name& operator=(const hidden_name&) = delete;

  const char* c_str() const { return slot_names[slot_]; }

  //! A fresh random suffix, armed: after the name was found taken.
  void renew() {
    slot_states[slot_].store(slot_taken);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937_64 random(std::random_device{}());
    std::string name = stem_;
    for (int i = 0; i < suffix_length; ++i) name += digits[random() % (sizeof digits - 1)];
    std::memcpy(slot_names[slot_], name.c_str(), name.size() + 1);
    slot_states[slot_].store(slot_armed);
  }
  void made() { made_ = true; }
  //! The name no longer names a file of ours.
  void moved() {
    slot_states[slot_].store(slot_taken);
    made_ = false;
  }

 private:
  static constexpr int suffix_length = 12;

  void release() { slot_states[slot_].store(slot_free); }

  std::string stem_;
  int slot_ = -1;
  bool made_ = false;
};

// Tries make(name) under fresh names while the name is taken; returns its result.
template <typename Make>
int under_fresh_name(hidden_name& name, Make make) {
  for (int attempt = 0;; ++attempt) {
    const int error = make(name.c_str());
    if (error != EEXIST || attempt == 100) return error;
    name.renew();
  }
}

// --- the target, and its new file --------------------------------------------------------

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

std::filesystem::path folder_of(const std::filesystem::path& final_path) {
  return final_path.has_parent_path() ? final_path.parent_path() : ".";
}

// An unnamed file in folder, or -1 where the file system has none (errno then 0), or -1 with
// errno set when the folder cannot take a file.
int open_unnamed(const std::filesystem::path& folder) {
  if (named_only.load()) {
    errno = 0;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) errno = 0;
  return fd;
}

// Makes a file under a fresh hidden name; returns 0 with fd set, or the errno.
int open_hidden(hidden_name& name, int& fd) {
  const int error = under_fresh_name(name, [&](const char* n) {
    fd = ::open(n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  });
  if (error == 0) name.made();
  return error;
}

// Gives the unnamed file fd the name.
int link_descriptor(int fd, const char* name) {
  if (const int error = injected("link")) return error;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error == EEXIST || ::access("/proc/self/fd", F_OK) == 0) return error;
  // Without /proc, only a process that may look up any file can link a descriptor.
  return ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Puts the unnamed file fd in place under final_path.
int link_into_place(int fd, const std::string& path, const std::filesystem::path& final_path) {
  const int error = link_descriptor(fd, final_path.c_str());
  if (error != EEXIST) return error;
  // A link cannot replace a name: link under a hidden name, then rename that over the old file.
  hidden_name hidden(path, final_path);
  int result =
      under_fresh_name(hidden, [&](const char* name) { return link_descriptor(fd, name); });
  if (result != 0) return result;
  hidden.made();
  result = rename_file(hidden.c_str(), final_path.c_str());
  if (result == 0) hidden.moved();
  return result;
}

}  // namespace

void check_file_writable(const std::string& path) {
  std::filesystem::path final_path;
  if (look_up(path, final_path) == target_kind::device) return;
  const int unnamed = open_unnamed(folder_of(final_path));
  if (unnamed >= 0) {
    ::close(unnamed);
    return;
  }
  if (errno != 0) fail(path, errno);
  hidden_name temporary(path, final_path);
  int fd = -1;
  if (const int error = open_hidden(temporary, fd)) fail(path, error);
  ::close(fd);
}

struct pending_file::state {
  std::string path;
  std::filesystem::path final_path;
  target_kind kind = target_kind::absent_or_regular;
  std::function<void(std::ostream&)> write;  // a device's, written in place when placed
  int unnamed = -1;                          // the unnamed file, written and flushed
  std::unique_ptr<hidden_name> temporary;    // or the hidden one, written, flushed and closed
  ~state() {
    // Closing an unnamed file that was never linked removes it; the hidden name goes with
    // its holder.
    if (unnamed >= 0) ::close(unnamed);
  }
};

pending_file::pending_file(std::unique_ptr<state> s) : state_(std::move(s)) {}
pending_file::pending_file(pending_file&&) noexcept = default;
pending_file& pending_file::operator=(pending_file&&) noexcept = default;
pending_file::~pending_file() = default;

pending_file prepare_file(const std::string& path,
                          const std::function<void(std::ostream&)>& write) {
  auto s = std::make_unique<pending_file::state>();
  s->path = path;
  s->kind = look_up(path, s->final_path);
  if (s->kind == target_kind::device) {
    s->write = write;
    return pending_file(std::move(s));
  }
  const int unnamed = open_unnamed(folder_of(s->final_path));
  if (unnamed >= 0) {
    int error = write_descriptor(unnamed, write);  // closed by write_descriptor if write throws
    if (error == 0) error = sync_descriptor(unnamed);
    if (error != 0) {
      ::close(unnamed);
      fail(path, error);
    }
    s->unnamed = unnamed;
    return pending_file(std::move(s));
  }
  if (errno != 0) fail(path, errno);

  s->temporary = std::make_unique<hidden_name>(path, s->final_path);
  int fd = -1;
  if (const int error = open_hidden(*s->temporary, fd)) fail(path, error);
  int error = write_descriptor(fd, write);  // the temporary goes with the name if write throws
  if (error == 0) error = sync_descriptor(fd);
  const int closed = close_descriptor(fd);
  if (error == 0) error = closed;
  if (error != 0) fail(path, error);
  return pending_file(std::move(s));
}

void pending_file::put_in_place() {
  state& s = *state_;
  const std::string& path = s.path;
  if (s.kind == target_kind::device) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    int error = write_descriptor(fd, s.write);
    const int closed = close_descriptor(fd);
    if (error == 0) error = closed;
    if (error != 0) fail(path, error);
    return;
  }
  int error = 0;
  if (s.unnamed >= 0) {
    error = link_into_place(s.unnamed, path, s.final_path);
    // Its data is on disk by then; closing an unnamed file that failed removes it.
    ::close(s.unnamed);
    s.unnamed = -1;
  } else {
    error = rename_file(s.temporary->c_str(), s.final_path.c_str());
    if (error == 0) s.temporary->moved();
  }
  if (error == 0) error = sync_folder(folder_of(s.final_path));
  if (error != 0) fail(path, error);
}

void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  prepare_file(path, write).put_in_place();
}

// --- standard output ---------------------------------------------------------------------

namespace {

// Never destroyed: std::cout may still be flushed through it as the process exits.
descriptor_buffer* console_buffer = nullptr;

[[noreturn]] void fail_standard_output(int error) {
  throw std::system_error(error, std::generic_category(), "Cannot write standard output");
}

}  // namespace

void write_standard_output(const std::function<void(std::ostream&)>& write) {
  std::cout.flush();
  std::fflush(stdout);
  descriptor_buffer buffer(STDOUT_FILENO, 1 << 20);
  std::ostream out(&buffer);
  write(out);
  out.flush();
  if (buffer.error() == EPIPE) return;
  if (buffer.error() != 0) fail_standard_output(buffer.error());
  if (!out) fail_standard_output(EIO);
}

void open_console() {
  std::signal(SIGPIPE, SIG_IGN);
  if (console_buffer == nullptr) console_buffer = new descriptor_buffer(STDOUT_FILENO, 1 << 16);
  std::cout.rdbuf(console_buffer);
}

void check_console() {
  std::cout.flush();
  int error = console_buffer != nullptr ? console_buffer->error() : 0;
  if (error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) error = errno ? errno : EIO;
  if (error != 0) fail_standard_output(error);
}

void set_write_file_fault(int (*fault)(const char* call)) { fault_hook.store(fault); }

void set_named_temporaries(bool named) { named_only.store(named); }
