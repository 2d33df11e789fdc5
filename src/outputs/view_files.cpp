/*
 * Renders views to images and saves pictures as PNG and objects as PLY and GLB files. A picture
 * goes straight through, encoded in memory and then written. Meshes take two steps: constructing
 * view_meshes prepares both files and stores failures of the export, and put_in_place later moves
 * the files to their names or rethrows what was stored. The slow work can thus be done ahead,
 * while console lines and errors still come out in a fixed order.
 */
#include "outputs/view_files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bytes/printable.h"
#include "io/output_file.h"
#include "io/primitive_kinds.h"
#include "io/write_gltf.h"
#include "io/write_ply.h"
#include "memory_budget.h"
#include "outputs/legend.h"
#include "parallel.h"
#include "views.h"

// Without libpng, CImg would save a PNG by running an external converter.
#ifndef cimg_use_png
#error "the pictures need CImg's libpng support (cimg_use_png)"
#endif

using cimg_library::CImg;
using cimg_library::CImgList;

// Worked through the rows, the point (1, 2, 3) gives screen x 1, screen y -3 and depth 2, so a
// larger z appears higher in the picture.
std::array<float, 16> top_pose_matrix() {
  // Rows of the 4 × 3 pose: screen x = x, screen y (down) = -z, depth = y.
  return {1, 0, 0,  0,  //
          0, 0, -1, 0,  //
          0, 1, 0,  0,  //
          0, 0, 0,  1};
}

std::string output_path(const std::string& folder, const std::string& name) {
  // Folder "out" and name "view1.png" give "out/view1.png"; an empty folder gives the bare name,
  // relative to the current directory.
  return (folder.empty() ? std::filesystem::path(name) : std::filesystem::path(folder) / name)
      .string();
}

void make_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A path that already exists as something other than a directory may pass the call above without
  // an error, so the result is checked as well.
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
  // The legend is painted last, over the rendered pixels, and view 1 has none.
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
    // The stream is closed before the buffer is freed, because fclose may still write to the
    // buffer and update data.
    std::fclose(memory);
    std::free(data);
    throw;
  }
  // Closing flushes the last bytes and settles data and size, so neither may be read earlier. The
  // buffer gets its owner before the result is tested, so a failed close frees it too.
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

// State carried from preparing to placing. Unless object_failure is set, each format ends up with
// either a pending file or the exception that prevented it.
struct view_meshes::files {
  std::string stem, ply, glb;
  primitive_counts counts;
  std::exception_ptr object_failure;  // the object cannot be written as a mesh file at all
  std::optional<pending_file> ply_file, glb_file;
  std::exception_ptr ply_failure, glb_failure;
};

namespace {

// An object the format cannot hold is reported as that file's failure.
std::optional<pending_file> prepare_mesh(const std::string& path,
                                         const std::function<void(std::ostream&)>& body) {
  try {
    return prepare_file(path, body);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("Cannot write '" + printable_path(path) + "': " + e.what());
  }
}

}  // namespace

view_meshes::view_meshes(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                         const CImgList<unsigned char>& colors, int view, const std::string& folder)
    : files_(std::make_unique<files>()) {
  files& f = *files_;
  f.stem = "view" + std::to_string(view);
  f.ply = output_path(folder, f.stem + ".ply");
  f.glb = output_path(folder, f.stem + ".glb");
  try {
    f.counts = count_primitives(vertices, primitives, colors);
  } catch (const std::invalid_argument& e) {
    // Stored instead of thrown, so construction succeeds and put_in_place reports the failure
    // before it places anything. Both pending files stay empty.
    f.object_failure = std::make_exception_ptr(
        std::invalid_argument("Cannot write " + f.stem + "'s object: " + e.what()));
    return;
  }
  // The PLY is written on one thread; the GLB's grouping takes the cores the caller leaves.
  const std::atomic<bool>* const stop = cancel_flag();
  std::thread ply_writer([&] {
    // Passes on the flag read in the constructing thread, so that both exports watch the same one.
    cancel_flag() = stop;
    try {
      f.ply_file = prepare_mesh(
          f.ply, [&](std::ostream& out) { write_ply(vertices, primitives, colors, out); });
    } catch (...) {
      // An exception that escaped the thread's function would end the program through
      // std::terminate, so it is carried over as a pointer.
      f.ply_failure = std::current_exception();
    }
  });
  try {
    f.glb_file = prepare_mesh(
        f.glb, [&](std::ostream& out) { write_glb(vertices, primitives, colors, out); });
  } catch (...) {
    // Catching here makes sure the join below is reached: destroying a thread that is still
    // joinable terminates the program.
    f.glb_failure = std::current_exception();
  }
  // From here on the PLY fields can be read without a lock, and the writer no longer uses the
  // caller's mesh.
  ply_writer.join();
}

// The move and the destructor are defaulted here, where files is a complete type, as the
// unique_ptr needs in order to delete it.
view_meshes::view_meshes(view_meshes&&) noexcept = default;
view_meshes::~view_meshes() = default;

void view_meshes::put_in_place(std::ostream* console, std::vector<std::string>& written) {
  files& f = *files_;
  if (f.object_failure) std::rethrow_exception(f.object_failure);
  const auto left_out = [&](const std::string& path, std::size_t points) {
    if (!console) return;
    if (points > 0)
      *console << printable_path(path) << ": left out " << points
               << " point primitive(s), which PLY cannot "
               << "hold (their vertices are kept)" << std::endl;
    if (f.counts.others > 0)
      *console << printable_path(path) << ": left out " << f.counts.others
               << " sphere or textured primitive(s)" << std::endl;
  };
  const auto place = [&](const std::string& path, std::optional<pending_file>& file,
                         const std::exception_ptr& failure) {
    // Tested before file is dereferenced, since a failed preparation leaves the optional empty.
    if (failure) std::rethrow_exception(failure);
    file->put_in_place();
    // Added only after the file is in place, so that when a later step throws, the caller's list
    // still names just the files that were placed.
    written.push_back(path);
    wrote(path, console);
  };
  // The PLY goes first, so when the GLB has failed, the PLY is already in place and listed by the
  // time the exception leaves.
  place(f.ply, f.ply_file, f.ply_failure);
  left_out(f.ply, f.counts.points);
  place(f.glb, f.glb_file, f.glb_failure);
  // Passing 0 suppresses the message about points, which concerns the PLY alone; sphere and
  // textured primitives are reported for both files.
  left_out(f.glb, 0);
}

void write_view_meshes(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                       const CImgList<unsigned char>& colors, int view, const std::string& folder,
                       std::ostream* console, std::vector<std::string>& written) {
  view_meshes(vertices, primitives, colors, view, folder).put_in_place(console, written);
}
