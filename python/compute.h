#pragma once
// The module's long calls: the tool's work runs with the GIL released, so that other Python
// threads go on, and stops within a moment of Ctrl+C, which is then raised as Python raises it.

#include <functional>

// Runs work with the GIL released. On the main thread it runs on a thread of its own while
// this one takes the GIL back every 50 ms to run Python's signal handlers; when one raises
// (KeyboardInterrupt), work's cancel flag is raised, work ends at its next piece, and the
// handler's exception is thrown. Elsewhere (no signal handler runs there) work runs here.
// \throw whatever work throws; pybind11::error_already_set for a handler's exception.
void compute(const std::function<void()>& work);

// Makes the main thread's identity known; called once, by the module's load.
void note_main_thread();
