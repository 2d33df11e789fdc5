/*
 * Turns a failed console check into the program's exit status.
 */
#include "program.h"

#include <iostream>
#include <stdexcept>

#include "io/output_file.h"

int with_console_checked(int status, const char* program) {
  try {
    check_console();
  } catch (const std::runtime_error& e) {
    std::cerr << program << ": " << e.what() << std::endl;
    // Replaces any status passed in: even 255 becomes 1.
    return failure_status;
  }
  return status;
}
