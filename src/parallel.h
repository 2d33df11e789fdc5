#pragma once
// Splitting a loop over the machine's cores. Every caller gives each index a result that does
// not depend on how the range is cut, so the number of threads never shows in the output.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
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

//! Thrown by check_cancelled once the calling thread's cancel flag is raised.
struct cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

//! The flag that ends the calling thread's long computations early: nullptr (the default)
//! for none. A front end that can be interrupted (the module, on Ctrl+C) points it at a flag
//! it raises from another thread; parallel_for hands it to the threads that run its pieces.
inline const std::atomic<bool>*& cancel_flag() {
  static thread_local const std::atomic<bool>* flag = nullptr;
  return flag;
}

//! \throw cancelled when the calling thread's cancel flag is raised. Called by every piece of
//! parallel_for and every block of parallel_blocks, and by long loops of one thread.
inline void check_cancelled() {
  const std::atomic<bool>* const flag = cancel_flag();
  if (flag && flag->load(std::memory_order_relaxed)) throw cancelled();
}

namespace parallel_detail {

//! Threads kept for parallel_for between calls: starting 14 threads costs about as much as a
//! whole stage of a frame, and a frame has a dozen stages. One job at a time; the calling
//! thread takes part, and a call made while a job runs (from inside one, or from a second
//! thread) runs on its caller alone, which gives the same results.
class pool {
 public:
  static pool& instance() { return *current(); }

  //! Calls task(piece) for every piece in [0, pieces); false, having done nothing, when the
  //! pool is taken.
  template <typename Task>
  bool run(std::size_t pieces, Task& task) {
    if (inside_job()) return false;
    std::unique_lock<std::mutex> submit(submit_, std::try_to_lock);
    if (!submit.owns_lock()) return false;
    grow(std::min(pieces, usable_cores()) - 1);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      call_ = [](void* t, std::size_t piece) { (*static_cast<Task*>(t))(piece); };
      task_ = &task;
      pieces_ = pieces;
      next_ = 0;
      done_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    inside_job() = true;
    work();
    inside_job() = false;
    std::unique_lock<std::mutex> lock(mutex_);
    // No worker may still be reading this job's fields when the next one writes them.
    finished_.wait(lock, [&] { return done_ == pieces_ && active_ == 0; });
    task_ = nullptr;
    const bool escaped = escaped_;
    escaped_ = false;
    std::exception_ptr failure;
    failure.swap(escaped_failure_);
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    if (escaped) throw std::bad_alloc();
    return true;
  }

 private:
  static bool& inside_job() {
    static thread_local bool inside = false;
    return inside;
  }

  // Never destroyed: its threads may outlive main's statics. A child made by fork has none of
  // the parent's threads and may have copied a locked mutex, so it starts a pool of its own
  // (the old one is left, as its threads are gone).
  static pool*& current() {
    static pool* p = [] {
      pthread_atfork(nullptr, nullptr, [] {
        current() = new pool;
        inside_job() = false;
      });
      return new pool;
    }();
    return p;
  }

  // Takes pieces until none is left. Each task catches its own exceptions; one that escapes
  // all the same (its handler failed for want of memory) still counts its piece as done, so
  // that the caller never waits for it, and is handed to the caller.
  void work() {
    for (std::size_t piece = next_++; piece < pieces_; piece = next_++) {
      try {
        call_(task_, piece);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!escaped_) escaped_failure_ = std::current_exception();
        escaped_ = true;
      }
      if (++done_ == pieces_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_all();
      }
    }
  }

  void grow(std::size_t wanted) {
    try {
      while (threads_ < wanted) {
        std::thread([this] { serve(); }).detach();
        ++threads_;
      }
    } catch (const std::exception&) {
      // Out of threads: those there are, with the caller, do the work.
    }
  }

  void serve() {
    inside_job() = true;
    // libstdc++ makes a thread's exception state at its first throw, which may come when
    // memory has run out; where libstdc++ came by dlopen (the module) that failure aborts.
    volatile int touched = std::uncaught_exceptions();
    static_cast<void>(touched);
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (!task_) continue;
      ++active_;
      lock.unlock();
      work();
      lock.lock();
      if (--active_ == 0) finished_.notify_all();
    }
  }

  std::mutex submit_;  // held by the thread whose job runs
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::size_t threads_ = 0;
  std::size_t active_ = 0;  // workers inside work(), under mutex_
  std::uint64_t generation_ = 0;
  void (*call_)(void*, std::size_t) = nullptr;
  void* task_ = nullptr;
  std::size_t pieces_ = 0;
  std::atomic<std::size_t> next_{0}, done_{0};
  bool escaped_ = false;  // a task let an exception out, under mutex_
  std::exception_ptr escaped_failure_;
};

}  // namespace parallel_detail

//! The pieces a pass over n items is cut into: one per grain items, at least 1 and at most
//! worker_count().
inline std::size_t pieces_for(std::size_t n, std::size_t grain) {
  return std::max<std::size_t>(1, std::min(worker_count(), n / std::max<std::size_t>(grain, 1)));
}

//! Items [first, second) of piece k of `pieces` pieces of n items.
inline std::pair<std::size_t, std::size_t> piece_range(std::size_t n, std::size_t pieces,
                                                       std::size_t k) {
  return {n * k / pieces, n * (k + 1) / pieces};
}

//! Calls body(begin, end) on consecutive pieces of [0, n) from several threads and returns
//! when all are done. Ranges shorter than grain stay on the calling thread.
//! \throw whatever the first failing piece threw, after every piece has ended.
template <typename Body>
void parallel_for(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  check_cancelled();
  const std::size_t pieces = pieces_for(n, grain);
  if (pieces <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const std::atomic<bool>* const stop = cancel_flag();
  auto run = [&](std::size_t piece) {
    const auto range = piece_range(n, pieces, piece);
    const std::atomic<bool>* const own = cancel_flag();
    try {
      cancel_flag() = stop;
      check_cancelled();
      body(range.first, range.second);
      cancel_flag() = own;
    } catch (...) {
      cancel_flag() = own;
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  if (!parallel_detail::pool::instance().run(pieces, run))
    for (std::size_t piece = 0; piece < pieces; ++piece) run(piece);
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
    for (std::size_t b = next++; b < blocks; b = next++) {
      check_cancelled();
      body(b * block, std::min(n, (b + 1) * block));
    }
  });
}

//! A stable counting sort of the items 0 .. n-1 into cells, on pieces_for(n, grain) pieces:
//! each piece counts its own items per cell, then scatters them into its own slots, so that
//! each cell holds its items in item order whatever the thread count.
//! \param each_cell  each_cell(i, emit) calls emit(c) once for every cell c < cells that item i
//!   goes into (none, one or several); called twice per item, from several threads, and must
//!   name the same cells both times.
//! \param reserve  reserve(total) is called once, before any place, with the number of slots.
//! \param place  place(i, slot) puts item i at its slot of the sorted order, once for every cell
//!   of the item, from several threads, each slot once.
//! \param start  cells + 1 offsets afterwards: cell c holds slots start[c] .. start[c + 1] - 1.
//!   Its type is the counters' (4-byte offsets keep pieces × cells counters small).
//! \pre the number of slots fits in Offset.
//! \throw std::bad_alloc for pieces_for(n, grain) × cells counters.
template <typename Offset, typename EachCell, typename Reserve, typename Place>
void counting_sort(std::size_t n, std::size_t cells, std::size_t grain, EachCell&& each_cell,
                   Reserve&& reserve, Place&& place, std::vector<Offset>& start) {
  const std::size_t pieces = pieces_for(n, grain);
  std::vector<Offset> counts(pieces * cells, 0);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      Offset* const mine = counts.data() + k * cells;
      const auto range = piece_range(n, pieces, k);
      for (std::size_t i = range.first; i < range.second; ++i)
        each_cell(i, [&](std::size_t c) { ++mine[c]; });
    }
  });
  // Cell by cell, piece by piece: each piece's first slot in each cell.
  start.assign(cells + 1, 0);
  std::size_t running = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    start[c] = static_cast<Offset>(running);
    for (std::size_t k = 0; k < pieces; ++k) {
      const Offset here = counts[k * cells + c];
      counts[k * cells + c] = static_cast<Offset>(running);
      running += here;
    }
  }
  assert(running <= std::numeric_limits<Offset>::max() && "the slots fit in Offset");
  start[cells] = static_cast<Offset>(running);
  reserve(running);
  parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      Offset* const next = counts.data() + k * cells;
      const auto range = piece_range(n, pieces, k);
      for (std::size_t i = range.first; i < range.second; ++i)
        each_cell(i, [&](std::size_t c) { place(i, next[c]++); });
    }
  });
}
