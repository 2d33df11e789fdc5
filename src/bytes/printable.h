#pragma once
// Text from the user or from a file, made safe to echo on the console.

#include <cstddef>
#include <string>
#include <string_view>

//! Text from the user or a file made safe for one console line: control characters as \xNN,
//! cut with "..." after limit characters.
std::string printable_text(std::string_view text, std::size_t limit);

//! A path as a console line shows it: printable, whole (a path the system takes is shorter).
inline std::string printable_path(std::string_view path) { return printable_text(path, 4096); }
