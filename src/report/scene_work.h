#pragma once
// One scene of a report: its files read, its survivors scored, its page and its thumbnail
// written, and what the dataset's tables and curves need of it kept in a small result that
// can be stored between runs or sent back from another machine.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

//! The files of a scene: as the report opens them, and as the manifest spells them.
struct scene_files {
  std::string scene, human, response, annotations, response_b;  //!< empty: not given
};

//! Every field of scene_files, in the order above: for code that treats each file alike.
inline constexpr std::string scene_files::*file_fields[] = {
    &scene_files::scene, &scene_files::human, &scene_files::response, &scene_files::annotations,
    &scene_files::response_b};

//! A scene to run.
struct scene_job {
  std::string name;
  scene_files opened;   //!< the paths opened
  scene_files written;  //!< the same paths as the manifest spells them, for messages and pages
  std::array<float, 3> thresholds{};  //!< min_thres, max_thres as given (-1: the highest
                                      //!< score), cand_thres
  std::string out;                    //!< the report's folder
};

//! What a model's run leaves for the pooled curve: its survivors' scores in the survivors'
//! order (descending) and, with annotations, whether each matched.
struct model_result {
  bool present = false;
  std::vector<float> scores;
  std::vector<unsigned char> matched;  //!< one flag per score; empty without annotations
};

//! The outcome of one scene.
struct scene_result {
  std::string name;
  std::string error;           //!< one line; empty when the scene ran
  std::size_t vertices = 0;    //!< of the scene mesh
  std::size_t hypotheses = 0;  //!< model A's records
  long long annotations = -1;  //!< -1: none given
  model_result a, b;
};

//! The thumbnail's size: a small top view of view 3.
inline constexpr int thumbnail_width = 160, thumbnail_height = 120;

//! scenes/NAME.html and thumbs/NAME.png under the report's folder.
std::string scene_page_path(const std::string& out, const std::string& name);
std::string thumbnail_path(const std::string& out, const std::string& name);

//! Runs one scene: reads its meshes and responses (quietly), sorts them, finds the survivors,
//! matches them against the annotations when given, writes its page and thumbnail (whole or
//! not at all), and fills result. A failure of any kind (a malformed or missing file, memory)
//! becomes result.error, one line naming the file as the manifest spells it; the scene's page
//! and thumbnail are then removed, so that no earlier run's files stay beside the error.
void run_scene(const scene_job& job, scene_result& result);

//! The bytes a scene is expected to take while it runs, from its files' sizes: what decides
//! how many scenes run at once.
double scene_memory_estimate(const scene_job& job);
