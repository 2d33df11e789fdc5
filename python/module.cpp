// The Python module: the tool's operations on numpy arrays, computed by the same functions the
// command line runs, so that every result equals the command line's bit for bit. Arrays are
// checked at the boundary (arrays.h) and turned into the tool's containers; the GIL is released
// while the tool computes. Nothing is printed: CImg's messages are off unless set_verbose asks.

#include <CImg.h>
#include <pybind11/pybind11.h>

#include <exception>

#include "bindings.h"
#include "compute.h"
#include "memory_budget.h"
#include "parallel.h"

namespace py = pybind11;

PYBIND11_MODULE(_ombrelo, m) {
  // Quiet: CImg reports every exception and warning on the console when its mode is above 0.
  cimg_library::cimg::exception_mode(0);
  prepare_for_memory_exhaustion();
  note_main_thread();
  // libstdc++ came by dlopen: its per-thread exception state is made at a thread's first
  // throw, and a failure to make it then aborts the interpreter.
  volatile int touched = std::uncaught_exceptions();
  static_cast<void>(touched);
  m.doc() = "Ombrelo's operations on numpy arrays, exact against the command line.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const cimg_library::CImgException& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  init_mesh(m);
  init_heat(m);
  init_candidates(m);
  init_verdict(m);
  init_outputs(m);
  init_report(m);

  m.def(
      "set_threads",
      [](int n) {
        if (n < 0) throw py::value_error("n: expected 0 (every usable core) or more");
        thread_limit() = static_cast<std::size_t>(n);
      },
      py::arg("n"),
      "Sets how many threads every call may use; 0 (the default) means every core the process "
      "may run on. Results never depend on it.");
  m.def(
      "threads", [] { return worker_count(); }, "The number of threads every call may use.");
  m.def(
      "set_verbose", [](bool on) { cimg_library::cimg::exception_mode(on ? 1U : 0U); },
      py::arg("on"),
      "With True, the readers' warnings (faces left out) and errors are also printed on "
      "standard error, as the command line prints them; False (the default) is quiet.");
}
