#pragma once
// Files that leave the tool whole or not at all: written under a temporary name in the target's
// folder, then renamed over the target, every write, the flush and the close checked.

#include <functional>
#include <ostream>
#include <string>

//! Calls write with a stream into a temporary file beside path, then renames that file to path.
//! A path that names an existing device or pipe (/dev/stdout, /dev/null, a FIFO) is written in
//! place instead, since it cannot be replaced; a symbolic link to a file is followed, and the
//! file it names replaced.
//! \param write  writes the whole content; may throw, and leaves the stream bad on a failed write.
//! \throw std::runtime_error "Cannot write 'PATH': REASON" when the folder cannot take a file,
//!   path is a folder, or a write, the close or the rename fails; no file is then left under
//!   path or the temporary name (an existing file under path stays as it was).
//! \throw whatever write throws, after the temporary file has been removed.
void write_file(const std::string& path, const std::function<void(std::ostream&)>& write);

//! Checks, writing nothing, that write_file could start on path: that it is not a folder and
//! that its folder takes a new file (by making and removing an empty temporary file there).
//! \throw std::runtime_error as write_file.
void check_file_writable(const std::string& path);

//! Calls write with a stream into file descriptor 1, unbuffered by std::cout, and flushes it.
//! \throw std::runtime_error "Cannot write standard output: REASON" on a failed write.
void write_standard_output(const std::function<void(std::ostream&)>& write);
