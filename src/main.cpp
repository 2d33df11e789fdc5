/*
 * Runs the viewer from the command line: the shared sequence builds each view and hands it to a
 * callback that shows it on one common background. Failures end as a message and an exit status,
 * which main passes through the console check.
 */
#include <CImg.h>

#include <array>
#include <exception>
#include <iostream>
#include <new>
#include <vector>

#include "io/output_file.h"
#include "memory_budget.h"
#include "program.h"
#include "run.h"
#include "views.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

int run(int argc, char** argv) {
  // The program's name counts too, so six arguments make argc 7; further ones are not rejected
  // here.
  if (argc < 7) {
    std::cerr << usage_line << std::endl;
    return usage_status;
  }
  // The handlers go from derived to base: the display exception is a CImgException, and both it
  // and bad_alloc are std::exceptions, so an earlier general handler would hide the specific
  // messages.
  try {
    const CImg<unsigned char> background = make_background();
    std::array<float, 3> thresholds{};
    std::vector<hypothesis> candidates;
    run_sequence(
        argv + 1,
        [&](int, const CImg<float>& vertices, const CImgList<unsigned int>& primitives,
            const CImgList<unsigned char>& colors) {
          show_view(background, vertices, primitives, colors);
        },
        thresholds, candidates);
    return 0;
  } catch (const cimg_library::CImgDisplayException&) {
    // CImg has reported the X error itself; say what the user can do about it.
    std::cerr << "Ombrelo: cannot open a window: no X display server could be reached "
                 "(set DISPLAY; ombrelo-render draws the views without one)"
              << std::endl;
    return failure_status;
  } catch (const cimg_library::CImgException&) {
    // CImg reports its errors on standard error as it raises them.
    return failure_status;
  } catch (const std::bad_alloc&) {
    std::cerr << "Ombrelo: out of memory" << std::endl;
    return failure_status;
  } catch (const std::exception& e) {
    std::cerr << "Ombrelo: " << e.what() << std::endl;
    return failure_status;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything that could run out of memory.
  prepare_for_memory_exhaustion();
  open_console();
  return with_console_checked(run(argc, argv), "Ombrelo");
}
