#include <CImg.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "io/output_file.h"
#include "memory_budget.h"
#include "program.h"
#include "render_command.h"

namespace {

int run(int argc, char** argv) {
  render_options options;
  std::string problem;
  switch (parse_render_options(argc, argv, options, problem)) {
    case render_request::help:
      std::cout << render_help_text << std::flush;
      return 0;
    case render_request::version:
      std::cout << "ombrelo-render " << OMBRELO_VERSION << std::endl;
      return 0;
    case render_request::usage:
      std::cerr << "ombrelo-render: " << problem << '\n' << render_usage_line << std::endl;
      return usage_status;
    case render_request::run:
      break;
  }
  try {
    render_views(options);
    return 0;
  } catch (const cimg_library::CImgException&) {
    // CImg reports its errors on standard error as it raises them.
    return failure_status;
  } catch (const std::bad_alloc&) {
    std::cerr << "ombrelo-render: out of memory" << std::endl;
    return failure_status;
  } catch (const std::exception& e) {
    std::cerr << "ombrelo-render: " << e.what() << std::endl;
    return failure_status;
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepare_for_memory_exhaustion();
  // A closed standard output must not decide whether the pictures are written: the console
  // lines fail quietly, and the status says so at the end.
  open_console();
  return with_console_checked(run(argc, argv), "ombrelo-render");
}
