#include "render_command.h"

#include <CImg.h>

#include <algorithm>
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
#include "program.h"
#include "run.h"
#include "views.h"
#include "visualisation.h"

// Without libpng, CImg would save a PNG by running an external converter.
#ifndef cimg_use_png
#error "the renderer needs CImg's libpng support (cimg_use_png)"
#endif

using cimg_library::CImg;
using cimg_library::CImgList;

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

bool is_number(const char* word) {
  return word[0] == '-' && ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

// A folder or file option: an empty value names nothing.
bool set_path(const char* name, const char* kind, const std::string& value, std::string& field,
              std::string& problem) {
  if (value.empty()) {
    problem = std::string("option '") + name + "' needs a " + kind;
    return false;
  }
  field = value;
  return true;
}

// One option of the command line: its names, its value (none for a flag), its lines of --help
// and what it does. The usage line, --help and the parsing all come from this table, in its
// order; an option that asks for something other than a run (help, version) is left out of
// the usage line.
struct option_row {
  const char* name;
  const char* alias;       // a second name, or nullptr
  const char* value_name;  // "DIR", "WxH", ...; nullptr for a flag
  const char* help;        // its lines in --help, '\n' between them
  // Takes the value ("" for a flag) into options, or says in problem what is wrong with it.
  bool (*set)(const std::string& value, render_options& options, std::string& problem);
  render_request request = render_request::run;
};

const option_row option_table[] = {
    {"-o", nullptr, "DIR",
     "write the pictures into DIR, made when missing (default: the working\ndirectory)",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("-o", "folder", v, o.output_dir, problem);
     }},
    {"--size", nullptr, "WxH", "picture size in pixels (default: 640x480)",
     [](const std::string& v, render_options& o, std::string& problem) {
       if (parse_size(v, o.width, o.height)) return true;
       problem = "bad size '" + printable_path(v) + "': give WxH, each from 1 to " +
                 std::to_string(max_side);
       return false;
     }},
    {"--view", nullptr, "front|top",
     "front: the pose the viewer starts in (default); top: looking down\nonto the floor",
     [](const std::string& v, render_options& o, std::string& problem) {
       if (v == "front" || v == "top") {
         o.top = v == "top";
         return true;
       }
       problem = "bad view '" + printable_path(v) + "': give front or top";
       return false;
     }},
    {"--legend", nullptr, nullptr,
     "draw the colour scale from min_thres to max_thres on views 2 and 3",
     [](const std::string&, render_options& o, std::string&) { return o.legend = true; }},
    {"--export", nullptr, "DIR",
     "write each view's object, coloured per face, as viewN.ply\n(binary PLY) and viewN.glb "
     "(binary glTF 2.0) into DIR, made when\nmissing",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--export", "folder", v, o.export_dir, problem);
     }},
    {"--candidates", nullptr, "FILE",
     "write view 3's candidates as CSV (x,y,z,angle,score, exact\nfloats) to FILE; '-': "
     "standard output, the console lines then go to\nstandard error",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--candidates", "file", v, o.candidates, problem);
     }},
    {"--html", nullptr, "FILE",
     "write a page that shows the three views in a browser, with the\nthresholds on sliders "
     "(one file: opens from disk, offline)",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--html", "file", v, o.html, problem);
     }},
    {"--no-png", nullptr, nullptr, "write no pictures, even with -o",
     [](const std::string&, render_options& o, std::string&) {
       o.png = false;
       return true;
     }},
    {"-h", "--help", nullptr, "print this help and exit", nullptr, render_request::help},
    {"--version", nullptr, nullptr, "print the version and exit", nullptr, render_request::version},
};

std::string make_usage_line() {
  std::string line = "Usage: ombrelo-render ";
  for (const option_row& row : option_table)
    if (row.request == render_request::run)
      line += std::string("[") + row.name +
              (row.value_name ? std::string(" ") + row.value_name : "") + "] ";
  return line + argument_names;
}

std::string make_help_text() {
  constexpr std::size_t column = 18;  // where the help lines start, after two spaces
  std::string text = render_usage_line +
                     "\n"
                     "Runs as Ombrelo does, but writes its three views as view1.png, view2.png "
                     "and view3.png\n"
                     "instead of showing them; needs no display. The pictures are written when "
                     "-o is given or\n"
                     "no other output is asked for. A response file that cannot be read stops "
                     "the run.\n";
  for (const option_row& row : option_table) {
    std::string names = row.name;
    if (row.alias) names += std::string(", ") + row.alias;
    if (row.value_name) names += std::string(" ") + row.value_name;
    names.resize(std::max(column, names.size() + 1), ' ');
    text += "  " + names;
    for (const char* c = row.help; *c; ++c)
      text += *c == '\n' ? "\n" + std::string(column + 2, ' ') : std::string(1, *c);
    text += '\n';
  }
  return text;
}

const option_row* find_option(const std::string& name, bool with_value) {
  for (const option_row& row : option_table)
    if ((row.value_name != nullptr) == with_value &&
        (name == row.name || (row.alias && name == row.alias)))
      return &row;
  return nullptr;
}

}  // namespace

const std::string render_usage_line = make_usage_line();

const std::string render_help_text = make_help_text();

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
    if (const option_row* flag = find_option(word, false)) {
      if (flag->request != render_request::run) return flag->request;
      flag->set("", options, problem);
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
    } else if (word.size() > 2 && find_option(word.substr(0, 2), true)) {
      name = word.substr(0, 2);
      value = word.substr(2);
      has_value = true;
    }
    const option_row* const row = find_option(name, true);
    if (row == nullptr) {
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
    if (!row->set(value, options, problem)) return render_request::usage;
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
// a pipe is left to the reader.
void check_responses_readable(const std::string& path) {
  if (const int error = unreadable_reason(path.c_str()))
    throw std::runtime_error("Cannot read '" + printable_path(path) + "': " + std::strerror(error));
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
  max_weights(scene_vertices, sorted, weights);
  std::vector<hypothesis> survived;
  survivors(sorted, tenths, survived);
  const std::array<float, 3> given{parse_threshold(options.arguments[3].c_str()),
                                   parse_threshold(options.arguments[4].c_str()),
                                   parse_threshold(options.arguments[5].c_str())};
  try {
    write_file(options.html, [&](std::ostream& out) {
      write_html(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
                 weights, survived, given, max_score, options.arguments, out);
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
  // The table comes last: a name it cannot take should stop the run before, not after, it.
  if (!table_to_stdout && !options.candidates.empty()) check_file_writable(options.candidates);
  if (!options.html.empty()) check_file_writable(options.html);
  const console_to_stderr redirect(table_to_stdout);
  std::ostream& console = std::cout;
  run_sequence(
      arguments.data(),
      [&](int view, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
          const CImgList<unsigned char>& colors) {
        if (view == 1) {
          if (options.png && !options.output_dir.empty()) make_folder(options.output_dir);
          if (!options.export_dir.empty()) make_folder(options.export_dir);
        }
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
      });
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
