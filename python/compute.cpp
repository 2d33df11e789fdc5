#include "compute.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "parallel.h"

namespace py = pybind11;

namespace {

unsigned long main_thread = 0;

// work on this thread with stop as its cancel flag.
void run_with_flag(const std::function<void()>& work, const std::atomic<bool>* stop) {
  const std::atomic<bool>* const own = cancel_flag();
  cancel_flag() = stop;
  try {
    work();
  } catch (...) {
    cancel_flag() = own;
    throw;
  }
  cancel_flag() = own;
}

}  // namespace

void note_main_thread() { main_thread = PyThread_get_thread_ident(); }

void compute(const std::function<void()>& work) {
  if (PyThread_get_thread_ident() != main_thread) {
    py::gil_scoped_release release;
    work();
    return;
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  const auto body = [&] {
    // libstdc++ came by dlopen: a thread's exception state is made at its first throw, which
    // may come when memory has run out, and a failure to make it then aborts the interpreter.
    volatile int touched = std::uncaught_exceptions();
    static_cast<void>(touched);
    try {
      run_with_flag(work, &stop);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  };
  std::thread helper;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    try {
      helper = std::thread(body);
    } catch (const std::system_error&) {
      // No thread to be had (memory or the process's limit): work runs here, uninterrupted.
      body();
    }
  }
  for (;;) {
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
    }
    if (!interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;
      stop = true;
    }
  }
  if (helper.joinable()) {
    py::gil_scoped_release release;
    helper.join();
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
}
