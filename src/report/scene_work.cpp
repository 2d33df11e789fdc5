#include "report/scene_work.h"

#include <CImg.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "input_checks.h"
#include "io/float_text.h"
#include "io/output_file.h"
#include "io/read_annotations.h"
#include "io/read_mesh.h"
#include "mesh.h"
#include "outputs/page.h"
#include "outputs/view_files.h"
#include "report/thumbnail.h"
#include "verdict.h"
#include "views.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

struct human_mesh {
  CImg<float> vertices;
  CImgList<unsigned int> primitives;
  std::array<int, 3> tenths{};
};

void read_human_file(const std::string& path, const std::string& written, human_mesh& human) {
  CImgList<unsigned char> colors;
  read_mesh_file(path.c_str(), face_index_rule::below_vertex_count, human.vertices,
                 human.primitives, colors);
  if (human.vertices.is_empty())
    throw std::runtime_error("The human mesh '" + printable_path(written) + "' has no vertices");
  human.vertices.shift_object3d();
  human.tenths = human_tenths(human.vertices);
}

// The human of the scene before, kept by its path, size and modification time: most datasets
// share one human file, which a process running scene after scene then reads once. One per
// thread, since a Dask worker runs scenes on several threads of one process.
struct kept_human {
  std::string path;
  off_t size = -1;
  long long mtime = 0;
  human_mesh mesh;
};

const human_mesh& read_human(const std::string& path, const std::string& written) {
  thread_local kept_human kept;
  struct stat s {};
  const bool known = ::stat(path.c_str(), &s) == 0;
  const long long mtime =
      static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
  if (known && kept.size >= 0 && kept.path == path && kept.size == s.st_size && kept.mtime == mtime)
    return kept.mesh;
  kept.size = -1;
  read_human_file(path, written, kept.mesh);
  if (known) {
    kept.path = path;
    kept.size = s.st_size;
    kept.mtime = mtime;
  }
  return kept.mesh;
}

// Read as the response reader reads, but quietly: a report prints no line per scene. A file
// that cannot be read, or is not what it seems, fails the scene, as it stops ombrelo-render.
float read_responses(const std::string& path, const std::string& written,
                     std::vector<hypothesis>& list) {
  if (const int error = unreadable_reason(path.c_str()))
    throw std::runtime_error("Cannot read '" + printable_path(written) +
                             "': " + std::strerror(error));
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read '" + printable_path(written) +
                             "': " + std::strerror(errno));
  response_flaw flaw;
  const float highest = parse_hypotheses(in, list, &flaw);
  if (in.bad()) throw std::runtime_error("Cannot read '" + printable_path(written) + "'");
  judge_responses(written.c_str(), flaw, input_policy::refuse);
  sort_hypotheses(list);
  return highest;
}

// The survivors, and with annotations their verdict (as the page's verdict tab takes it, at the
// page's tolerance), which the page is then handed instead of matching them again.
void score_model(const std::vector<hypothesis>& sorted, const human_mesh& human,
                 const std::vector<hypothesis>* annotations, std::vector<hypothesis>& kept,
                 verdict& matched, model_result& model) {
  survivors(sorted, human.tenths, kept);
  model.present = true;
  model.scores.clear();
  for (const hypothesis& h : kept) model.scores.push_back(h.score);
  if (annotations == nullptr) return;
  evaluate(kept, *annotations, default_match_tolerance(human.tenths), matched);
  model.matched.clear();
  for (const std::int64_t t : matched.annotation)
    model.matched.push_back(t != no_annotation ? 1 : 0);
}

// The human's bounding box as a mesh of 6 quadrangles, in the human's place.
void bounding_box(const CImg<float>& human, CImg<float>& vertices,
                  CImgList<unsigned int>& primitives) {
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = human.get_shared_row(a).min();
    hi[a] = human.get_shared_row(a).max();
  }
  vertices = CImg<float>::box3d(primitives, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  for (int a = 0; a < 3; ++a) vertices.get_shared_row(a) += lo[a];
}

// View 3 from above, small: the index's picture of the scene. At this size a figure covers a
// few pixels: the human's bounding box, posed and coloured as view 3 poses and colours the
// human at each candidate, stands in for its mesh, so that thousands of candidates cost
// thousands of boxes and not millions of faces.
void write_thumbnail(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                     const CImgList<unsigned char>& colors, const human_mesh& human,
                     const std::vector<hypothesis>& kept, const std::array<float, 3>& t,
                     const std::string& path) {
  CImg<float> box, boxes;
  CImgList<unsigned int> box_faces, boxes_faces;
  CImgList<unsigned char> boxes_colors;
  bounding_box(human.vertices, box, box_faces);
  CImg<float> working_copy(box);
  // The candidates lead the survivors: the suppression need not be walked again.
  const std::vector<hypothesis> candidates(
      kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(leading_at_or_above(kept, t[2])));
  add_candidate_copies(candidates, box, box_faces, working_copy, t[0], t[1], boxes, boxes_faces,
                       boxes_colors);
  CImg<unsigned char> image;
  draw_thumbnail(vertices, primitives, colors, boxes, boxes_faces, boxes_colors, thumbnail_width,
                 thumbnail_height, image);
  write_png(image, path, nullptr);
}

// The page ombrelo-render --html writes of the scene, with the verdict tab when there are
// annotations and the compare tab when there is a second model, its command line as the
// manifest spells the files.
void write_scene_page(const CImg<float>& scene_vertices,
                      const CImgList<unsigned int>& scene_primitives,
                      const CImgList<unsigned char>& scene_colors, const human_mesh& human,
                      const std::vector<hypothesis>& sorted, const std::vector<hypothesis>& kept,
                      float max_score, const std::vector<hypothesis>* annotations,
                      const verdict& matched, const std::vector<hypothesis>* sorted_b,
                      float max_score_b, const scene_job& job, const std::string& path) {
  const std::vector<std::string> arguments{job.written.scene,
                                           job.written.human,
                                           job.written.response,
                                           float_text(job.thresholds[0]),
                                           float_text(job.thresholds[1]),
                                           float_text(job.thresholds[2])};
  write_page(scene_vertices, scene_primitives, scene_colors, human.vertices, human.primitives,
             sorted, human.tenths, job.thresholds, max_score, default_heat_radius, arguments, path,
             nullptr, annotations, nullptr, &kept, sorted_b, max_score_b,
             annotations ? &matched : nullptr);
}

void run_scene_steps(const scene_job& job, scene_result& result) {
  CImg<float> scene_vertices;
  CImgList<unsigned int> scene_primitives;
  CImgList<unsigned char> scene_colors;
  read_mesh_file(job.opened.scene.c_str(), face_index_rule::any, scene_vertices, scene_primitives,
                 scene_colors);
  paint_gray(scene_primitives, scene_colors);
  result.vertices = scene_vertices.height() >= 3 ? scene_vertices.width() : 0;
  const human_mesh& human = read_human(job.opened.human, job.written.human);
  std::vector<hypothesis> annotations;
  const bool annotated = !job.opened.annotations.empty();
  if (annotated) {
    read_annotations(job.opened.annotations.c_str(), annotations);
    result.annotations = static_cast<long long>(annotations.size());
  }
  std::vector<hypothesis> sorted, kept;
  const float highest = read_responses(job.opened.response, job.written.response, sorted);
  result.hypotheses = sorted.size();
  std::array<float, 3> t = job.thresholds;
  t[1] = resolve_max_thres(t[0], t[1], highest);
  verdict matched;
  score_model(sorted, human, annotated ? &annotations : nullptr, kept, matched, result.a);
  std::vector<hypothesis> sorted_b;
  float highest_b = 0;
  const bool with_b = !job.opened.response_b.empty();
  if (with_b) {
    std::vector<hypothesis> kept_b;
    verdict matched_b;
    highest_b = read_responses(job.opened.response_b, job.written.response_b, sorted_b);
    score_model(sorted_b, human, annotated ? &annotations : nullptr, kept_b, matched_b, result.b);
  }
  const std::string page = scene_page_path(job.out, job.name);
  const std::string thumbnail = thumbnail_path(job.out, job.name);
  make_folder((std::filesystem::path(job.out) / "scenes").string());
  make_folder((std::filesystem::path(job.out) / "thumbs").string());
  write_scene_page(scene_vertices, scene_primitives, scene_colors, human, sorted, kept, highest,
                   annotated ? &annotations : nullptr, matched, with_b ? &sorted_b : nullptr,
                   highest_b, job, page);
  write_thumbnail(scene_vertices, scene_primitives, scene_colors, human, kept, t, thumbnail);
}

// A message names the files as the manifest spells them, so that it does not depend on where
// the report was started from; and it takes one line of a table.
std::string as_written(std::string message, const scene_job& job) {
  for (const auto field : file_fields) {
    const std::string from = printable_path(job.opened.*field);
    const std::string to = printable_path(job.written.*field);
    if (from.empty() || from == to) continue;
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + to.size()))
      message.replace(at, from.size(), to);
  }
  return printable_text(message, 400);
}

}  // namespace

std::string scene_page_path(const std::string& out, const std::string& name) {
  return (std::filesystem::path(out) / "scenes" / (name + ".html")).string();
}

std::string thumbnail_path(const std::string& out, const std::string& name) {
  return (std::filesystem::path(out) / "thumbs" / (name + ".png")).string();
}

void run_scene(const scene_job& job, scene_result& result) {
  result = scene_result{};
  result.name = job.name;
  try {
    run_scene_steps(job, result);
    return;
  } catch (const std::bad_alloc&) {
    result.error = "out of memory";
  } catch (const std::exception& e) {
    result.error = as_written(e.what(), job);
  }
  if (result.error.empty()) result.error = "failed";
  const std::string name = result.name;
  const std::string error = result.error;
  result = scene_result{};
  result.name = name;
  result.error = error;
  std::error_code ignored;
  std::filesystem::remove(scene_page_path(job.out, job.name), ignored);
  std::filesystem::remove(thumbnail_path(job.out, job.name), ignored);
}

double scene_memory_estimate(const scene_job& job) {
  const auto bytes = [](const std::string& path) {
    struct stat s {};
    return !path.empty() && ::stat(path.c_str(), &s) == 0 ? static_cast<double>(s.st_size) : 0.0;
  };
  // Per scene byte (a binary PLY's, the densest form): the mesh read (lists of 64 bytes a
  // primitive, twice with colours), the heat map and the page's layout and data, and with a
  // model B its heat map and the layout of its entries beside them; a human's bytes are copied
  // once per candidate box; responses become 20 bytes a record.
  const double per_scene_byte = job.opened.response_b.empty() ? 17 : 22;
  return per_scene_byte * bytes(job.opened.scene) + 64 * bytes(job.opened.human) +
         2 * (bytes(job.opened.response) + bytes(job.opened.response_b) +
              bytes(job.opened.annotations)) +
         32.0 * 1024 * 1024;
}
