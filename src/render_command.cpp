#include "render_command.h"

#include <CImg.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "draw/legend.h"
#include "io/output_file.h"
#include "io/primitive_kinds.h"
#include "io/write_csv.h"
#include "io/write_gltf.h"
#include "io/write_html.h"
#include "io/write_ply.h"
#include "main.h"
#include "run.h"
#include "views.h"
#include "visualisation.h"

// Without libpng, CImg would save a PNG by running an external converter.
#ifndef cimg_use_png
#error "the renderer needs CImg's libpng support (cimg_use_png)"
#endif

using cimg_library::CImg;
using cimg_library::CImgList;

const std::string render_usage_line =
    std::string(
        "Usage: ombrelo-render [-o DIR] [--size WxH] [--view front|top] [--legend] "
        "[--export DIR] [--candidates FILE] [--html FILE] [--heat-radius R] [--no-png] ") +
    argument_names;

const std::string render_help_text =
    render_usage_line +
    "\n"
    "Runs as Ombrelo does, but writes its three views as view1.png, view2.png and view3.png\n"
    "instead of showing them; needs no display. The pictures are written when -o is given or\n"
    "no other output is asked for. A response file that cannot be read stops the run.\n"
    "  -o DIR            write the pictures into DIR, made when missing (default: the working\n"
    "                    directory)\n"
    "  --size WxH        picture size in pixels (default: 640x480)\n"
    "  --view front|top  front: the pose the viewer starts in (default); top: looking down\n"
    "                    onto the floor\n"
    "  --legend          draw the colour scale from min_thres to max_thres on views 2 and 3\n"
    "  --export DIR      write each view's object, coloured per face, as viewN.ply\n"
    "                    (binary PLY) and viewN.glb (binary glTF 2.0) into DIR, made when\n"
    "                    missing\n"
    "  --candidates FILE write view 3's candidates as CSV (x,y,z,angle,score, exact\n"
    "                    floats) to FILE; '-': standard output, the console lines then go to\n"
    "                    standard error\n"
    "  --html FILE       write a page that shows the three views in a browser, with the\n"
    "                    thresholds on sliders (one file: opens from disk, offline)\n"
    "  --heat-radius R   colour each scene vertex by the hypotheses closer than R scene units\n"
    "                    (default: 500, the viewer's)\n"
    "  --no-png          write no pictures, even with -o\n"
    "  -h, --help        print this help and exit\n"
    "  --version         print the version and exit\n";

namespace {

constexpr long max_side = 16384;

// A positive decimal number of at most max_side, digits only.
bool parse_side(const std::string& text, int& side) {
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > max_side) return false;
  side = static_cast<int>(value);
  return true;
}

bool parse_size(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  return x != std::string::npos && parse_side(text.substr(0, x), width) &&
         parse_side(text.substr(x + 1), height);
}

bool parse_heat_radius(const std::string& text, float& radius, std::string& problem) {
  char* end = nullptr;
  const double r = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0')
    problem = "bad heat radius '" + printable_path(text) + "': give a number of scene units";
  else
    problem = heat_radius_problem(r);
  if (!problem.empty()) return false;
  radius = static_cast<float>(r);
  return true;
}

bool is_number(const char* word) {
  return word[0] == '-' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

}  // namespace

render_request parse_render_options(int argc, const char* const* argv, render_options& options,
                                    std::string& problem) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (options_ended || word.size() < 2 || word[0] != '-' || is_number(argv[i])) {
      options.arguments.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word == "-h" || word == "--help") return render_request::help;
    if (word == "--version") return render_request::version;
    if (word == "--legend") {
      options.legend = true;
      continue;
    }
    if (word == "--no-png") {
      options.png = false;
      continue;
    }
    // Options with a value: "--size WxH" or "--size=WxH", "-o DIR" or "-oDIR".
    std::string name = word, value;
    bool has_value = false;
    if (word.compare(0, 2, "--") == 0) {
      const std::size_t equals = word.find('=');
      if (equals != std::string::npos) {
        name = word.substr(0, equals);
        value = word.substr(equals + 1);
        has_value = true;
      }
    } else if (word.size() > 2 && word.compare(0, 2, "-o") == 0) {
      name = "-o";
      value = word.substr(2);
      has_value = true;
    }
    if (name != "-o" && name != "--size" && name != "--view" && name != "--export" &&
        name != "--candidates" && name != "--html" && name != "--heat-radius") {
      problem = "unknown option '" + printable_path(word) + "'";
      return render_request::usage;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        problem = "option '" + name + "' needs a value";
        return render_request::usage;
      }
      value = argv[++i];
    }
    if (name == "-o") {
      if (value.empty()) {
        problem = "option '-o' needs a folder";
        return render_request::usage;
      }
      options.output_dir = value;
    } else if (name == "--export" || name == "--candidates" || name == "--html") {
      if (value.empty()) {
        problem = "option '" + name + "' needs a " + (name == "--export" ? "folder" : "file");
        return render_request::usage;
      }
      (name == "--export" ? options.export_dir
       : name == "--html" ? options.html
                          : options.candidates) = value;
    } else if (name == "--heat-radius") {
      if (!parse_heat_radius(value, options.heat_radius, problem)) return render_request::usage;
    } else if (name == "--size") {
      if (!parse_size(value, options.width, options.height)) {
        problem = "bad size '" + printable_path(value) + "': give WxH, each from 1 to 16384";
        return render_request::usage;
      }
    } else if (value == "front" || value == "top") {
      options.top = value == "top";
    } else {
      problem = "bad view '" + printable_path(value) + "': give front or top";
      return render_request::usage;
    }
  }
  if (options.arguments.size() < 6) {
    problem = "six arguments are needed, " + std::to_string(options.arguments.size()) + " given";
    return render_request::usage;
  }
  const bool other_outputs =
      !options.export_dir.empty() || !options.candidates.empty() || !options.html.empty();
  if (!options.png && !other_outputs) {
    problem =
        "option '--no-png' leaves nothing to write: add --export DIR, --candidates FILE or "
        "--html FILE";
    return render_request::usage;
  }
  // Pictures no one asked for would land in the working directory.
  options.png = options.png && (!options.output_dir.empty() || !other_outputs);
  options.arguments.resize(6);
  return render_request::run;
}

namespace {

std::filesystem::path output_path(const std::string& folder, const std::string& name) {
  return folder.empty() ? std::filesystem::path(name) : std::filesystem::path(folder) / name;
}

void make_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error)
    throw std::runtime_error("Cannot make folder '" + printable_path(folder) +
                             "': " + error.message());
}

// A batch run that cannot read its responses has failed: it stops before it reads the meshes,
// as Ombrelo's reader would refuse the file (open, or a folder), without opening it, so that
// a pipe is left to the reader. Ombrelo's line, matched whole by scripts, then the reason on a
// line of its own.
void check_responses_readable(const std::string& path) {
  if (const int error = unreadable_reason(path.c_str())) {
    std::cerr << "Cannot read " << printable_path(path) << std::endl;
    throw std::runtime_error(std::strerror(error));
  }
}

// The picture is encoded into memory first, so that write_file can give it the guarantees of
// the other files (whole or not at all, one line naming it) that CImg's save_png to a name
// does not.
void write_view(const CImg<unsigned char>& image, const render_options& options, int number,
                std::ostream& console) {
  const std::string path =
      output_path(options.output_dir, "view" + std::to_string(number) + ".png").string();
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
  console << "Wrote " << printable_path(path) << std::endl;
}

void export_view(const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
                 const CImgList<unsigned char>& colors, const render_options& options, int number,
                 std::ostream& console) {
  const std::string stem = "view" + std::to_string(number);
  primitive_counts counts;
  try {
    counts = count_primitives(vertices, primitives, colors);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("Cannot write " + stem + "'s object: " + e.what());
  }
  const auto left_out = [&](const std::string& path, std::size_t points) {
    if (points > 0)
      console << printable_path(path) << ": left out " << points
              << " point primitive(s), which PLY cannot "
              << "hold (their vertices are kept)" << std::endl;
    if (counts.others > 0)
      console << printable_path(path) << ": left out " << counts.others
              << " sphere or textured primitive(s)" << std::endl;
  };
  // An object the format cannot hold is reported as that file's failure.
  const auto write = [&](const std::string& path, const std::function<void(std::ostream&)>& body) {
    try {
      write_file(path, body);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error("Cannot write '" + printable_path(path) + "': " + e.what());
    }
    console << "Wrote " << printable_path(path) << std::endl;
  };
  const std::string ply = output_path(options.export_dir, stem + ".ply").string();
  write(ply, [&](std::ostream& out) { write_ply(vertices, primitives, colors, out); });
  left_out(ply, counts.points);
  const std::string glb = output_path(options.export_dir, stem + ".glb").string();
  write(glb, [&](std::ostream& out) { write_glb(vertices, primitives, colors, out); });
  left_out(glb, 0);
}

// The page needs the run's inputs, not its views: one weight per vertex and the suppression's
// survivors give every view at every threshold.
void write_page(const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
                const CImgList<unsigned int>& human_primitives,
                const std::vector<hypothesis>& sorted, const std::array<int, 3>& tenths,
                float max_score, const render_options& options, std::ostream& console) {
  CImg<float> weights;
  max_weights(scene_vertices, sorted, weights, options.heat_radius);
  std::vector<hypothesis> survived;
  survivors(sorted, tenths, survived);
  const std::array<float, 3> given{parse_threshold(options.arguments[3].c_str()),
                                   parse_threshold(options.arguments[4].c_str()),
                                   parse_threshold(options.arguments[5].c_str())};
  try {
    write_file(options.html, [&](std::ostream& out) {
      write_html(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
                 weights, survived, given, max_score, options.heat_radius, options.arguments, out);
    });
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("Cannot write '" + printable_path(options.html) + "': " + e.what());
  }
  console << "Wrote " << printable_path(options.html) << std::endl;
}

// Sends std::cout's lines to standard error while it lives, so that standard output carries
// the table alone.
class console_to_stderr {
 public:
  explicit console_to_stderr(bool active)
      : saved_(active ? std::cout.rdbuf(std::cerr.rdbuf()) : nullptr) {}
  ~console_to_stderr() {
    if (saved_ != nullptr) std::cout.rdbuf(saved_);
  }
  console_to_stderr(const console_to_stderr&) = delete;
  console_to_stderr& operator=(const console_to_stderr&) = delete;

 private:
  std::streambuf* saved_;
};

}  // namespace

void render_views(const render_options& options) {
  std::vector<const char*> arguments;
  for (const std::string& a : options.arguments) arguments.push_back(a.c_str());
  const CImg<unsigned char> background = make_background(options.width, options.height);
  const std::array<float, 16> top = top_pose_matrix();
  const float* const pose = options.top ? top.data() : nullptr;
  std::array<float, 3> thresholds{};
  std::vector<hypothesis> candidates;
  CImg<unsigned char> image;
  const bool table_to_stdout = options.candidates == "-";
  check_responses_readable(options.arguments[2]);
  // The folders first, so that the table and the page can go into them; the table comes last,
  // so a name it cannot take should stop the run before, not after, it.
  if (options.png && !options.output_dir.empty()) make_folder(options.output_dir);
  if (!options.export_dir.empty()) make_folder(options.export_dir);
  if (!table_to_stdout && !options.candidates.empty()) check_file_writable(options.candidates);
  if (!options.html.empty()) check_file_writable(options.html);
  const console_to_stderr redirect(table_to_stdout);
  std::ostream& console = std::cout;
  run_sequence(
      arguments.data(),
      [&](int view, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
          const CImgList<unsigned char>& colors) {
        if (options.png) {
          render_view(background, vertices, primitives, colors, pose, image);
          if (options.legend && view > 1) draw_legend(image, thresholds[0], thresholds[1]);
          write_view(image, options, view, console);
        }
        if (!options.export_dir.empty())
          export_view(vertices, primitives, colors, options, view, console);
      },
      thresholds, candidates,
      [&](const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
          const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
          const CImgList<unsigned int>& human_primitives, const std::vector<hypothesis>& sorted,
          const std::array<int, 3>& tenths, float max_score) {
        if (options.html.empty()) return;
        write_page(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
                   sorted, tenths, max_score, options, console);
      },
      run_settings{input_policy::refuse, options.heat_radius});
  if (table_to_stdout) {
    write_standard_output([&](std::ostream& out) { write_candidates_csv(candidates, out); });
  } else if (!options.candidates.empty()) {
    write_file(options.candidates,
               [&](std::ostream& out) { write_candidates_csv(candidates, out); });
    console << "Wrote " << printable_path(options.candidates) << std::endl;
  }
}

std::array<float, 16> top_pose_matrix() {
  // Rows of the 4 × 3 pose: screen x = x, screen y (down) = -z, depth = y.
  return {1, 0, 0,  0,  //
          0, 0, -1, 0,  //
          0, 1, 0,  0,  //
          0, 0, 0,  1};
}
