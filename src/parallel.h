#pragma once
// Splitting a loop over the machine's cores. Every caller gives each index a result that does
// not depend on how the range is cut, so the number of threads never shows in the output.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

//! The cores this process may run on (its affinity mask, as taskset sets it).
inline std::size_t usable_cores() {
  static const std::size_t cores = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      return static_cast<std::size_t>(CPU_COUNT(&set));
    return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

//! The number of threads parallel_for may use; 0, the default, means usable_cores(). Tests
//! and benchmarks set it to reach the split paths at chosen thread counts on any machine.
inline std::atomic<std::size_t>& thread_limit() {
  static std::atomic<std::size_t> limit{0};
  return limit;
}

//! The threads parallel_for uses: thread_limit() when set, else usable_cores().
inline std::size_t worker_count() {
  const std::size_t limit = thread_limit();
  return limit ? limit : usable_cores();
}

//! Calls body(begin, end) on consecutive pieces of [0, n) from several threads and returns
//! when all are done. Ranges shorter than grain stay on the calling thread.
//! \throw whatever the first failing piece threw, after every piece has ended.
template <typename Body>
void parallel_for(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  const std::size_t cores = worker_count();
  const std::size_t pieces = std::min(cores, std::max<std::size_t>(1, n / std::max<std::size_t>(grain, 1)));
  if (pieces <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&](std::size_t piece) {
    const std::size_t begin = n * piece / pieces, end = n * (piece + 1) / pieces;
    try {
      body(begin, end);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    threads.reserve(pieces - 1);
    for (; started < pieces; ++started) threads.emplace_back(run, started);
  } catch (const std::exception&) {
    // Out of threads or memory for them: the calling thread does the rest.
  }
  run(0);
  for (std::size_t piece = started; piece < pieces; ++piece) run(piece);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

//! Like parallel_for, for uneven work: the threads take blocks of `block` indices in turn
//! until none is left, so that no thread waits on one that drew the dense part of the range.
template <typename Body>
void parallel_blocks(std::size_t n, std::size_t block, Body&& body) {
  block = std::max<std::size_t>(block, 1);
  const std::size_t blocks = (n + block - 1) / block;
  std::atomic<std::size_t> next{0};
  parallel_for(std::min(blocks, worker_count()), 1, [&](std::size_t, std::size_t) {
    for (std::size_t b = next++; b < blocks; b = next++) body(b * block, std::min(n, (b + 1) * block));
  });
}
