#pragma once
// Scenes run in child processes, each running scene after scene: scenes side by side do not
// share one address space (whose page faults and unmappings would queue on one lock), a
// scene that crashes or is killed for its memory takes only its process down, and a process's
// next scene finds the pages and threads of the one before instead of having the kernel
// clear fresh ones.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "report/scene_work.h"

//! A child process that runs the scenes sent to it, one at a time.
struct scene_worker {
  pid_t pid = -1;
  int fd = -1;          //!< a socket: jobs go out, results come back
  std::string text;     //!< the result read so far
  bool busy = false;    //!< a job was sent and its result has not been collected
  std::size_t job = 0;  //!< the index of that job, as the caller counts
  double holds = 0;     //!< the largest memory estimate of the scenes it has run, which its
                        //!< heap may keep between scenes
};

//! Starts a worker; it ends with the parent, or when stop_scene_worker closes its socket.
//! \param others  the workers already running, whose sockets the new one must not hold open.
//! \return false when no process could be made.
bool start_scene_worker(scene_worker& worker, const std::vector<scene_worker>& others);

//! Sends job to an idle worker, to run (and keep its result, store_cached) with at most
//! threads threads. \return false when the worker has ended (it is then reaped, pid -1).
bool send_scene_job(scene_worker& worker, std::size_t job_index, const scene_job& job,
                    std::size_t threads);

//! Reads what a busy worker has sent. \return true when its job is over: result holds what it
//! sent, or, when it ended first (then reaped, pid -1), an error naming how ("the scene's
//! process ended by signal 11 (Segmentation fault)").
bool collect_scene_worker(scene_worker& worker, const scene_job& job, scene_result& result);

//! Ends an idle worker and waits for it.
void stop_scene_worker(scene_worker& worker);
