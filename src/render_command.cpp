#include "render_command.h"

#include <CImg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <stdexcept>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "io/output_file.h"
#include "io/read_annotations.h"
#include "outputs/candidates_csv.h"
#include "outputs/metrics_csv.h"
#include "outputs/page.h"
#include "outputs/view_files.h"
#include "program.h"
#include "run.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

constexpr long max_side = max_picture_side;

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

// A number of at least 0 (infinity included), the whole text as strtod reads it.
bool parse_reach(const std::string& text, double& value) {
  if (text.empty() || text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r')) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && value >= 0;
}

bool parse_match_tolerance(const std::string& text, std::array<double, 3>& tolerance) {
  std::size_t at = 0;
  for (int a = 0; a < 3; ++a) {
    const std::size_t comma = a < 2 ? text.find(',', at) : text.size();
    if (comma == std::string::npos || !parse_reach(text.substr(at, comma - at), tolerance[a]))
      return false;
    at = comma + 1;
  }
  return true;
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

// A positive number of scene units whose square is a normal float, as the heat map takes it.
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
     "draw the colour scale from min_thres to max_thres on views 2 and 3,\nthe names of the "
     "verdict's colours on view 4",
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
     "(one file: opens from disk, offline); '-':\nstandard output, as for --candidates",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--html", "file", v, o.html, problem);
     }},
    {"--heat-radius", nullptr, "R",
     "colour each scene vertex by the hypotheses closer than R scene units\n(default: 500, "
     "the viewer's)",
     [](const std::string& v, render_options& o, std::string& problem) {
       return parse_heat_radius(v, o.heat_radius, problem);
     }},
    {"--annotations", nullptr, "FILE",
     "judge the candidates against the true placements in FILE (CSV with\nx,y,z,angle "
     "columns, or the response file's layout): the verdict's line,\nview 4 (matched, "
     "unmatched, missed) and the table's annotation column",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--annotations", "file", v, o.annotations, problem);
     }},
    {"--match-tolerance", nullptr, "X,Y,Z",
     "how far a candidate may lie from an annotation on each axis\n(default: the "
     "suppression's tolerances)",
     [](const std::string& v, render_options& o, std::string& problem) {
       std::array<double, 3> t{};
       if (parse_match_tolerance(v, t)) {
         o.match_tolerance = t;
         return true;
       }
       problem = "bad match tolerance '" + printable_path(v) +
                 "': give X,Y,Z, three numbers of at least 0";
       return false;
     }},
    {"--match-angle", nullptr, "RAD|any",
     "how far a candidate's heading may turn from an annotation's,\nwrapping around "
     "(default: 0.7853981633974483, pi/4); any: no heading\ntest",
     [](const std::string& v, render_options& o, std::string& problem) {
       double angle = 0;
       if (v == "any" || parse_reach(v, angle)) {
         o.match_angle = v == "any" ? any_heading : angle;
         return true;
       }
       problem = "bad match angle '" + printable_path(v) + "': give radians (at least 0) or any";
       return false;
     }},
    {"--metrics", nullptr, "FILE",
     "write precision, recall and F1 at every cand_thres as CSV to FILE;\n'-': standard "
     "output, the console lines then go to standard error",
     [](const std::string& v, render_options& o, std::string& problem) {
       return set_path("--metrics", "file", v, o.metrics, problem);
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
                     "instead of showing them (and view4.png, the verdict, with --annotations); "
                     "needs no\n"
                     "display. The pictures are written when -o is given or no other output is "
                     "asked for.\n"
                     "A response file that cannot be read stops the run.\n";
  for (const option_row& row : option_table) {
    std::string names = row.name;
    if (row.alias) names += std::string(", ") + row.alias;
    if (row.value_name) names += std::string(" ") + row.value_name;
    // A name too long for the column has its help on the lines below.
    text += "  " + names +
            (names.size() < column ? std::string(column - names.size(), ' ')
                                   : "\n" + std::string(column + 2, ' '));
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
  if (options.annotations.empty()) {
    const char* const needs = !options.metrics.empty()  ? "--metrics"
                              : options.match_tolerance ? "--match-tolerance"
                              : options.match_angle     ? "--match-angle"
                                                        : nullptr;
    if (needs) {
      problem = std::string("option '") + needs + "' needs --annotations FILE";
      return render_request::usage;
    }
  }
  if (options.metrics == "-" && (options.candidates == "-" || options.html == "-")) {
    problem = std::string("'--metrics -' and '") +
              (options.candidates == "-" ? "--candidates" : "--html") +
              " -' cannot both write to standard output";
    return render_request::usage;
  }
  const bool other_outputs = !options.export_dir.empty() || !options.candidates.empty() ||
                             !options.html.empty() || !options.metrics.empty();
  if (!options.png && !other_outputs) {
    problem =
        "option '--no-png' leaves nothing to write: add --export DIR, --candidates FILE, "
        "--html FILE or --metrics FILE";
    return render_request::usage;
  }
  if (options.candidates == "-" && options.html == "-") {
    problem = "the table and the page cannot both go to standard output ('-')";
    return render_request::usage;
  }
  // Pictures no one asked for would land in the working directory.
  options.png = options.png && (!options.output_dir.empty() || !other_outputs);
  options.arguments.resize(6);
  return render_request::run;
}

namespace {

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

// The run's moments, in the order they come; each output asked for is one call into the
// outputs wing at its moment.
struct render_run {
  const render_options& options;
  std::ostream& console;
  const CImg<unsigned char> background;
  const run_verdict* verdict;  // judged before the inputs' moment; nullptr without annotations

  // A batch run that cannot read its responses has failed: it stops before it reads the
  // meshes, as Ombrelo's reader would refuse the file (open, or a folder), without opening it,
  // so that a pipe is left to the reader; Ombrelo's line, matched whole by scripts, then the
  // reason on a line of its own. The annotations are read then, so that a malformed file stops
  // the run before anything is made or written. The folders come next, so that the tables and
  // the page can go into them; the tables come last: a name they cannot take should stop the
  // run before, not after, it.
  static void check_before_run(const render_options& options, run_verdict& asked) {
    if (const int error = unreadable_reason(options.arguments[2].c_str())) {
      std::cerr << "Cannot read " << printable_path(options.arguments[2]) << std::endl;
      throw std::runtime_error(std::strerror(error));
    }
    if (!options.annotations.empty()) {
      read_annotations(options.annotations.c_str(), asked.annotations);
      asked.tolerance = options.match_tolerance;
      if (options.match_angle) asked.angle = *options.match_angle;
    }
    if (options.png && !options.output_dir.empty()) make_folder(options.output_dir);
    if (!options.export_dir.empty()) make_folder(options.export_dir);
    for (const std::string* file : {&options.candidates, &options.metrics, &options.html})
      if (*file != "-" && !file->empty()) check_file_writable(*file);
  }

  // What needs the run's inputs rather than its views, once they are read and sorted.
  void outputs_of_the_inputs(const CImg<float>& scene_vertices,
                             const CImgList<unsigned int>& scene_primitives,
                             const CImgList<unsigned char>& scene_colors,
                             const CImg<float>& human_vertices,
                             const CImgList<unsigned int>& human_primitives,
                             const std::vector<hypothesis>& sorted,
                             const std::array<int, 3>& tenths, float max_score) const {
    if (verdict) {
      console << verdict_line(verdict->result) << std::endl;
      // Now, so that a view 4 too large for the memory left keeps none of it from the user.
      if (!options.metrics.empty()) write_metrics_table(verdict->result, options.metrics, console);
    }
    if (options.html.empty()) return;
    const std::array<float, 3> given{parse_threshold(options.arguments[3].c_str()),
                                     parse_threshold(options.arguments[4].c_str()),
                                     parse_threshold(options.arguments[5].c_str())};
    // With annotations, the page has the verdict's tab: the run's own survivors and matching.
    const match_tolerance tolerance =
        verdict ? verdict_tolerance(*verdict, tenths) : match_tolerance{};
    write_page(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
               sorted, tenths, given, max_score, options.heat_radius, options.arguments,
               options.html, &console, verdict ? &verdict->annotations : nullptr, &tolerance,
               verdict ? &verdict->survivors : nullptr, nullptr, 0,
               verdict ? &verdict->result : nullptr);
  }

  void outputs_per_view(int view, const CImg<float>& vertices,
                        const CImgList<unsigned int>& primitives,
                        const CImgList<unsigned char>& colors,
                        const std::array<float, 3>& thresholds) const {
    // The meshes are written while the picture is drawn, and put in place after it, in the
    // order of the lines.
    std::future<view_meshes> meshes;
    if (!options.export_dir.empty())
      meshes = std::async(std::launch::async, [&] {
        return view_meshes(vertices, primitives, colors, view, options.export_dir);
      });
    if (options.png) {
      CImg<unsigned char> image;
      draw_picture(background, vertices, primitives, colors, view,
                   {options.top, options.legend, thresholds[0], thresholds[1]}, image);
      write_picture(image, options.output_dir, view, &console);
    }
    std::vector<std::string> written;
    if (meshes.valid()) meshes.get().put_in_place(&console, written);
  }

  void outputs_after_run(const std::vector<hypothesis>& candidates) const {
    if (!options.candidates.empty())
      write_candidates_table(candidates, options.candidates, console,
                             verdict ? &verdict->result.annotation : nullptr);
  }
};

}  // namespace

void render_views(const render_options& options) {
  std::vector<const char*> arguments;
  for (const std::string& a : options.arguments) arguments.push_back(a.c_str());
  run_verdict verdict;
  render_run::check_before_run(options, verdict);
  run_verdict* const judged = options.annotations.empty() ? nullptr : &verdict;
  const console_to_stderr redirect(options.candidates == "-" || options.html == "-" ||
                                   options.metrics == "-");
  const render_run run{options, std::cout, make_background(options.width, options.height), judged};
  std::array<float, 3> thresholds{};
  std::vector<hypothesis> candidates;
  run_sequence(
      arguments.data(),
      [&](int view, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
          const CImgList<unsigned char>& colors) {
        run.outputs_per_view(view, vertices, primitives, colors, thresholds);
      },
      thresholds, candidates,
      [&](const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
          const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
          const CImgList<unsigned int>& human_primitives, const std::vector<hypothesis>& sorted,
          const std::array<int, 3>& tenths, float max_score) {
        run.outputs_of_the_inputs(scene_vertices, scene_primitives, scene_colors, human_vertices,
                                  human_primitives, sorted, tenths, max_score);
      },
      options.png || !options.export_dir.empty(),
      run_settings{input_policy::refuse, options.heat_radius}, judged);
  run.outputs_after_run(candidates);
}
