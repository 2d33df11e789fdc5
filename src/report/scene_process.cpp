#include "report/scene_process.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>

#include "parallel.h"
#include "report/scene_store.h"

namespace {

// A message on a worker's socket: its length in decimal, a line end, its bytes.
std::string framed(const std::string& text) { return std::to_string(text.size()) + '\n' + text; }

// Takes a whole message off the front of text, when it holds one.
bool take_message(std::string& text, std::string& message) {
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  const std::size_t size = std::strtoull(text.c_str(), nullptr, 10);
  if (text.size() - end - 1 < size) return false;
  message = text.substr(end + 1, size);
  text.erase(0, end + 1 + size);
  return true;
}

bool send_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads more of what the other side sent. \return false at its end or on an error.
bool read_more(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

[[noreturn]] void serve(int fd, pid_t parent) {
  // A report stopped by a signal stops its scenes: their files are whole or not there.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
  // What a scene frees stays in the heap for the next one, instead of being unmapped and
  // taken again as fresh pages the kernel must clear: glibc's settings, for a build with the
  // system's malloc (mimalloc keeps its pages by allocator_settings).
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  std::string in, message;
  for (;;) {
    while (!take_message(in, message))
      if (!read_more(fd, in)) ::_exit(0);
    std::string text;
    try {
      const std::size_t end = message.find('\n');
      thread_limit() = std::strtoull(message.c_str(), nullptr, 10);
      const scene_job job = decode_job(message.substr(end + 1));
      scene_result result;
      run_and_keep(job, result);
      text = encode_result(result);
    } catch (...) {
      ::_exit(1);
    }
    if (!send_all(fd, framed(text))) ::_exit(1);
  }
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    return "the scene's process ended by signal " + std::to_string(s) + " (" + strsignal(s) +
           (s == SIGKILL ? ", perhaps for lack of memory" : "") + ")";
  }
  return "the scene's process ended with status " + std::to_string(WEXITSTATUS(status)) +
         " and no result";
}

int reap(scene_worker& worker) {
  ::close(worker.fd);
  worker.fd = -1;
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
  worker.busy = false;
  return status;
}

}  // namespace

bool start_scene_worker(scene_worker& worker, const std::vector<scene_worker>& others) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) {
    // Each worker sees the end of its own socket only when no sibling holds it open.
    for (const scene_worker& w : others)
      if (w.fd >= 0) ::close(w.fd);
    ::close(ends[0]);
    serve(ends[1], parent);
  }
  ::close(ends[1]);
  worker = scene_worker{};
  worker.pid = pid;
  worker.fd = ends[0];
  return true;
}

bool send_scene_job(scene_worker& worker, std::size_t job_index, const scene_job& job,
                    std::size_t threads) {
  if (!send_all(worker.fd, framed(std::to_string(threads) + '\n' + encode_job(job)))) {
    reap(worker);
    return false;
  }
  worker.busy = true;
  worker.job = job_index;
  worker.text.clear();
  return true;
}

bool collect_scene_worker(scene_worker& worker, const scene_job& job, scene_result& result) {
  const bool more = read_more(worker.fd, worker.text);
  std::string message;
  if (take_message(worker.text, message)) {
    worker.busy = false;
    if (decode_result(message, result) && result.name == job.name) return true;
    result = scene_result{};
    result.name = job.name;
    result.error = "the scene's process sent no result";
    reap(worker);
    return true;
  }
  if (more) return false;
  const int status = reap(worker);
  result = scene_result{};
  result.name = job.name;
  result.error = how_it_ended(status);
  return true;
}

void stop_scene_worker(scene_worker& worker) {
  if (worker.pid >= 0) reap(worker);
}
