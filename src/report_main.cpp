// ombrelo-report: a dataset's scenes in one offline folder, run on every core or on a Dask
// cluster through the Python module.

#include <CImg.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "hypotheses.h"
#include "io/output_file.h"
#include "program.h"
#include "report/report.h"

// POSIX leaves this declaration to the program. run_on_dask passes it to posix_spawn, so the child
// also sees the PYTHONPATH set there.
extern char** environ;

namespace {

const std::string report_usage =
    "Usage: ombrelo-report MANIFEST min_thres max_thres cand_thres -o DIR [--dask ADDRESS]";

// Built from report_usage, which must stay defined above it: constants of one file are initialised
// in the order of their definitions.
const std::string report_help =
    report_usage +
    "\n"
    "Runs every scene of MANIFEST (a CSV file with the columns name, scene, human, response and\n"
    "optionally annotations and response_b, paths relative to its folder) and writes one\n"
    "offline folder: index.html, scenes/NAME.html, thumbs/NAME.png, scenes.csv, metrics.csv\n"
    "(and metrics_b.csv with response_b). A scene that fails is listed with its error; the\n"
    "others go on. A second run reuses every finished scene whose inputs are unchanged.\n"
    "  -o DIR            the report's folder, made when missing\n"
    "  --dask ADDRESS    run each scene as a task on the Dask scheduler at ADDRESS\n"
    "                    (tcp://HOST:PORT), through /usr/bin/python3 and the ombrelo module\n"
    "  -h, --help        print this help and exit\n"
    "  --version         print the version and exit\n";

// positional keeps MANIFEST and the three thresholds in that order, still as text; an empty dask
// means that run does not call run_on_dask.
struct report_arguments {
  std::vector<std::string> positional;
  std::string out, dask;
};

// "" when the arguments are good, else what is wrong.
std::string parse(int argc, char** argv, report_arguments& a, bool& help, bool& version) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help")
      help = true;
    else if (word == "--version")
      version = true;
    else if (word == "-o" || word == "--dask") {
      // The next word is taken as the value whatever it looks like, so "-o --dask" names a folder
      // called --dask. A repeated option keeps its last value.
      if (i + 1 >= argc) return "option '" + word + "' needs a value";
      (word == "-o" ? a.out : a.dask) = argv[++i];
      if ((word == "-o" ? a.out : a.dask).empty()) return "option '" + word + "' needs a value";
    } else if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9') &&
               word[1] != '.') {
      // Words such as -1 or -.5 do not come here: a minus before a digit or a point starts a
      // number, which a threshold may be. A lone - is positional too.
      return "unknown option '" + word + "'";
    } else {
      a.positional.push_back(word);
    }
  }
  // Asking for help or the version needs no other argument. run reads these flags before the
  // returned text, so "-h --bad" still prints the help, while "--bad -h" stops at the unknown
  // option.
  if (help || version) return "";
  if (a.positional.size() != 4)
    return "four arguments are needed, " + std::to_string(a.positional.size()) + " given";
  if (a.out.empty()) return "option '-o DIR' is needed";
  return "";
}

// The Dask run belongs to the Python module; this program hands its arguments over as they
// are, as an argument list (no shell), to the interpreter that has the module's packages.
// A build tree's module is found beside this program.
int run_on_dask(const report_arguments& a) {
  std::vector<std::string> words{"/usr/bin/python3", "-m", "ombrelo.dataset"};
  for (const std::string& p : a.positional) words.push_back(p);
  for (const std::string& w : {std::string("-o"), a.out, std::string("--dask"), a.dask})
    words.push_back(w);
  std::vector<char*> argv;
  // These pointers look into the strings of words, which must not change or grow until the child
  // is started; the null after them ends the list.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::canonical(std::filesystem::path("/proc/self/exe"), error).parent_path() /
      "python";
  // error is tested first because a failed canonical gives an empty path, which would turn beside
  // into a plain "python" relative to the working directory.
  if (!error && std::filesystem::exists(beside / "ombrelo" / "__init__.py", error)) {
    const char* const old = std::getenv("PYTHONPATH");
    // The build tree's folder goes in front, so that its module is found before one from the
    // user's own path. The colon is added just when something follows it, which avoids an empty
    // entry.
    const std::string path = beside.string() + (old && *old ? std::string(":") + old : "");
    setenv("PYTHONPATH", path.c_str(), 1);
  }
  pid_t child = 0;
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(e).
  if (const int e = posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ)) {
    std::cerr << "ombrelo-report: cannot run /usr/bin/python3: " << std::strerror(e) << std::endl;
    return failure_status;
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; the wait is then taken up again.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The module's exit status becomes this program's own. A child killed by a signal has none and
  // counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : failure_status;
}

int run(int argc, char** argv) {
  report_arguments a;
  bool help = false, version = false;
  const std::string problem = parse(argc, argv, a, help, version);
  if (help) {
    std::cout << report_help << std::flush;
    return 0;
  }
  if (version) {
    std::cout << "ombrelo-report " << OMBRELO_VERSION << std::endl;
    return 0;
  }
  if (!problem.empty()) {
    std::cerr << "ombrelo-report: " << problem << '\n' << report_usage << std::endl;
    return usage_status;
  }
  // Branches off before the thresholds are parsed: the module receives them exactly as they were
  // typed.
  if (!a.dask.empty()) return run_on_dask(a);
  try {
    const std::array<float, 3> thresholds{parse_threshold(a.positional[1].c_str()),
                                          parse_threshold(a.positional[2].c_str()),
                                          parse_threshold(a.positional[3].c_str())};
    std::vector<scene_job> jobs;
    plan_report(a.positional[0], thresholds, a.out, jobs);
    std::vector<scene_result> results;
    progress_line progress(jobs.size(), isatty(STDOUT_FILENO) == 1);
    // The callback ignores the scene's index and passes on just whether its result was kept, so
    // the progress does not depend on the order in which scenes end.
    run_scenes(jobs, results, [&](std::size_t, bool kept) { progress.advance(kept); });
    progress.finish();
    return finish_report(jobs, results, a.out, std::cout, std::cerr) ? failure_status : 0;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to be reached.
    std::cerr << "ombrelo-report: out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "ombrelo-report: " << e.what() << std::endl;
  }
  return failure_status;
}

}  // namespace

int main(int argc, char** argv) {
  // Scenes report their errors in the index: CImg's own printing is off.
  cimg_library::cimg::exception_mode(0);
  open_console();
  // run is an argument here, so it has finished, with its output written, before
  // with_console_checked starts on the status it returned.
  return with_console_checked(run(argc, argv), "ombrelo-report");
}
