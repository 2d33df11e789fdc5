#pragma once
// A scene run in a child process of its own: scenes side by side do not share one address
// space (whose page faults and unmappings would queue on one lock), and a scene that crashes
// or is killed for its memory takes only itself down.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "report/scene_work.h"

//! A scene's child process and what it has sent so far.
struct scene_process {
  pid_t pid = -1;
  int fd = -1;       //!< the read end of the pipe its result comes through
  std::string text;  //!< the result's text read so far
};

//! Starts job in a child process that runs it (and keeps its result, store_cached) with at
//! most threads threads, sends its result and ends; the child ends with the parent.
//! \return false when no process could be made (the job has not started).
bool start_scene_process(const scene_job& job, std::size_t threads, scene_process& child);

//! Reads what the child has sent; once it has ended, waits for it and fills result.
//! \return true when the child has ended: result holds what it sent, or an error naming how
//!   it ended ("ended by signal 11 (Segmentation fault)") when it sent none.
bool collect_scene_process(scene_process& child, const scene_job& job, scene_result& result);
