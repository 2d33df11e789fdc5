#include "report/scene_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include "parallel.h"
#include "report/scene_store.h"

namespace {

[[noreturn]] void run_child(const scene_job& job, std::size_t threads, int fd, pid_t parent) {
  // A report stopped by a signal stops its scenes: their files are whole or not there.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
  thread_limit() = threads;
  std::string text;
  try {
    scene_result result;
    run_one_scene(job, result);
    text = encode_result(result);
  } catch (...) {
    ::_exit(1);
  }
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    at += static_cast<std::size_t>(n);
  }
  // No exit handlers, no flush of the buffers the parent's streams had when it forked.
  ::_exit(0);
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

}  // namespace

bool start_scene_process(const scene_job& job, std::size_t threads, scene_process& child) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) {
    ::close(ends[0]);
    run_child(job, threads, ends[1], parent);
  }
  ::close(ends[1]);
  child.pid = pid;
  child.fd = ends[0];
  child.text.clear();
  return true;
}

bool collect_scene_process(scene_process& child, const scene_job& job, scene_result& result) {
  char buffer[1 << 16];
  const ssize_t n = ::read(child.fd, buffer, sizeof buffer);
  if (n > 0) {
    child.text.append(buffer, static_cast<std::size_t>(n));
    return false;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  ::close(child.fd);
  child.fd = -1;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && decode_result(child.text, result) &&
      result.name == job.name)
    return true;
  result = scene_result{};
  result.name = job.name;
  result.error = how_it_ended(status);
  return true;
}
