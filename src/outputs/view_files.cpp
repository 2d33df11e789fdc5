#include "outputs/view_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "bytes/printable.h"
#include "io/output_file.h"
#include "io/primitive_kinds.h"
#include "io/write_gltf.h"
#include "io/write_ply.h"
#include "memory_budget.h"
#include "outputs/legend.h"
#include "views.h"

// Without libpng, CImg would save a PNG by running an external converter.
#ifndef cimg_use_png
#error "the pictures need CImg's libpng support (cimg_use_png)"
#endif

using cimg_library::CImg;
using cimg_library::CImgList;

std::array<float, 16> top_pose_matrix() {
  // Rows of the 4 × 3 pose: screen x = x, screen y (down) = -z, depth = y.
  return {1, 0, 0,  0,  //
          0, 0, -1, 0,  //
          0, 1, 0,  0,  //
          0, 0, 0,  1};
}

std::string output_path(const std::string& folder, const std::string& name) {
  return (folder.empty() ? std::filesystem::path(name) : std::filesystem::path(folder) / name)
      .string();
}

void make_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) throw std::system_error(error, "Cannot make folder '" + printable_path(folder) + "'");
}

void draw_picture(const CImg<unsigned char>& background, const CImg<float>& vertices,
                  const CImgList<unsigned int>& primitives, const CImgList<unsigned char>& colors,
                  int view, const picture_style& style, CImg<unsigned char>& image) {
  // The object is built; a picture larger than the window the estimates assume needs more.
  require_memory("view " + std::to_string(view),
                 with_arena_slack(frame_bytes(vertices.width(), primitives.size(),
                                              background.width(), background.height())));
  const std::array<float, 16> top = top_pose_matrix();
  render_view(background, vertices, primitives, colors, style.top ? top.data() : nullptr, image);
  if (!style.legend || view == 1) return;
  if (view == 4)
    draw_verdict_legend(image);
  else
    draw_legend(image, style.min_thres, style.max_thres);
}

namespace {

void wrote(const std::string& path, std::ostream* console) {
  if (console) *console << "Wrote " << printable_path(path) << std::endl;
}

}  // namespace

// The picture is encoded into memory first, so that write_file can give it the guarantees of
// the other files (whole or not at all, one line naming it) that CImg's save_png to a name
// does not.
void write_png(const CImg<unsigned char>& image, const std::string& path, std::ostream* console) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* const memory = ::open_memstream(&data, &size);
  if (memory == nullptr) throw std::bad_alloc();
  try {
    image.save_png(memory);
  } catch (...) {
    std::fclose(memory);
    std::free(data);
    throw;
  }
  const bool closed = std::fclose(memory) == 0;
  const std::unique_ptr<char, void (*)(void*)> bytes(data, std::free);
  if (!closed) throw std::bad_alloc();
  write_file(
      path, [&](std::ostream& out) { out.write(bytes.get(), static_cast<std::streamsize>(size)); });
  wrote(path, console);
}

void write_picture(const CImg<unsigned char>& image, const std::string& folder, int view,
                   std::ostream* console) {
  write_png(image, output_path(folder, "view" + std::to_string(view) + ".png"), console);
}

void write_view_meshes(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                       const CImgList<unsigned char>& colors, int view, const std::string& folder,
                       std::ostream* console, std::vector<std::string>& written) {
  const std::string stem = "view" + std::to_string(view);
  primitive_counts counts;
  try {
    counts = count_primitives(vertices, primitives, colors);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("Cannot write " + stem + "'s object: " + e.what());
  }
  const auto left_out = [&](const std::string& path, std::size_t points) {
    if (!console) return;
    if (points > 0)
      *console << printable_path(path) << ": left out " << points
               << " point primitive(s), which PLY cannot "
               << "hold (their vertices are kept)" << std::endl;
    if (counts.others > 0)
      *console << printable_path(path) << ": left out " << counts.others
               << " sphere or textured primitive(s)" << std::endl;
  };
  // An object the format cannot hold is reported as that file's failure.
  const auto write = [&](const std::string& path, const std::function<void(std::ostream&)>& body) {
    try {
      write_file(path, body);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("Cannot write '" + printable_path(path) + "': " + e.what());
    }
    written.push_back(path);
    wrote(path, console);
  };
  const std::string ply = output_path(folder, stem + ".ply");
  write(ply, [&](std::ostream& out) { write_ply(vertices, primitives, colors, out); });
  left_out(ply, counts.points);
  const std::string glb = output_path(folder, stem + ".glb");
  write(glb, [&](std::ostream& out) { write_glb(vertices, primitives, colors, out); });
  left_out(glb, 0);
}
