#pragma once
// What is kept of a scene between runs, and what travels to and from another process: a job
// and a result as text, and the cache of finished scenes under the report's folder.

#include <string>

#include "report/scene_work.h"

//! A job as text, and back. \throw std::invalid_argument on text encode_job did not write.
std::string encode_job(const scene_job& job);
scene_job decode_job(const std::string& text);

//! A result as text, exact (every float reads back to the same bits), and back.
std::string encode_result(const scene_result& result);
//! \return false when text is not a result encode_result wrote.
bool decode_result(const std::string& text, scene_result& result);

//! What a finished scene's result is kept under: the tool's version, the thresholds, and per
//! input its path as the manifest spells it, its size and its modification time in
//! nanoseconds. Holds no path of the report's own folder, so that the cache is the same
//! wherever the report runs from.
std::string cache_key(const scene_job& job);

//! .cache/NAME.result under the report's folder.
std::string cache_path(const std::string& out, const std::string& name);

//! A kept result for job, when its key matches and its page and thumbnail are there.
bool load_cached(const scene_job& job, scene_result& result);

//! job run (run_scene) and its result kept, for a job whose kept result was already looked
//! for. A result that cannot be kept costs the next run this scene's time, nothing else.
void run_and_keep(const scene_job& job, scene_result& result);

//! The kept result of job, or else run_and_keep: for a caller that has not looked.
void run_one_scene(const scene_job& job, scene_result& result);

//! Keeps result for job, whole or not at all; a result with an error is not kept (a lack of
//! memory may pass), and one kept for the scene before is removed. \throw std::runtime_error
//! as write_file.
void store_cached(const scene_job& job, const scene_result& result);
