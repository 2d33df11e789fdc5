#pragma once
// What both programs stand on, below both mains: the positional arguments' names, Ombrelo's
// usage line, the exit statuses and the console's last check.

#include <string>

//! The six positional arguments, as the usage lines of both programs name them.
inline constexpr const char* argument_names =
    "scene.off human.off response.txt min_thres max_thres cand_thres";

//! Printed on standard error when fewer than six arguments are given.
inline const std::string usage_line = std::string("Usage: ./Ombrelo ") + argument_names;

//! Exit status of the usage stop (an exit code of -1).
inline constexpr int usage_status = 255;
//! Exit status after any error that ends the run early (a mesh file, the display, memory), or
//! after a console line that could not be written.
inline constexpr int failure_status = 1;

//! The status to exit with after a run that ended with status: failure_status, said in one
//! line on standard error after "PROGRAM: ", when a console line could not be written.
//! \pre open_console was called.
int with_console_checked(int status, const char* program);
