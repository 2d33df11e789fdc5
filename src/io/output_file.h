#pragma once
// Files that leave the tool whole or not at all, and the console lines beside them.
// A file is written unnamed in the target's folder (O_TMPFILE), flushed to disk, then linked
// into place, so that a run ended by a signal leaves no trace of it. Where the file system has
// no unnamed files, it is written under a hidden temporary name, which a handler of SIGINT,
// SIGTERM and SIGHUP removes before the signal ends the process.

#include <functional>
#include <memory>
#include <ostream>
#include <string>

//! Calls write with a stream into a new file in path's folder, flushes that file to disk, puts
//! it in place under path (replacing an existing file atomically), then flushes the folder.
//! A path that names an existing device or pipe (/dev/stdout, /dev/null, a FIFO) is written in
//! place instead, since it cannot be replaced; a symbolic link to a file is followed, and the
//! file it names replaced.
//! \param write  writes the whole content; may throw, and leaves the stream bad on a failed write.
//! \throw std::system_error "Cannot write 'PATH': REASON" (PATH printable, the code the errno)
//!   when the folder cannot take a file, path is a folder, or a write, the flush to disk, the
//!   close or the move into place fails; no file is then left under path or any temporary name (an
//!   existing file under path stays as it was). Also when the folder's flush fails after the
//!   move: the file is then in place, but might not outlast a power cut.
//! \throw whatever write throws, after the new file has been removed.
void write_file(const std::string& path, const std::function<void(std::ostream&)>& write);

//! A file written whole and flushed to disk, not yet in place: write_file in two steps, so
//! that files written at once can still be put in place one after another, in an order of
//! the caller's. A pending file dropped before it is in place leaves no trace.
class pending_file {
 public:
  struct state;
  explicit pending_file(std::unique_ptr<state> s);
  pending_file(pending_file&&) noexcept;
  pending_file& operator=(pending_file&&) noexcept;
  ~pending_file();

  //! Puts the file in place under its path, replacing an existing file atomically, and
  //! flushes the folder; a device or pipe is written now, in place.
  //! \pre called once.
  //! \throw std::system_error as write_file.
  void put_in_place();

 private:
  std::unique_ptr<state> state_;
};

//! The first step of write_file: the new file written and flushed, or, for a device or pipe,
//! only looked up (it is written by put_in_place).
//! \throw as write_file, for what happens before the move into place.
pending_file prepare_file(const std::string& path, const std::function<void(std::ostream&)>& write);

//! Checks, writing nothing, that write_file could start on path: that it is not a folder and
//! that its folder takes a new file (by making and removing an empty file there).
//! \throw std::runtime_error as write_file.
void check_file_writable(const std::string& path);

//! Calls write with a stream into file descriptor 1, past std::cout, and flushes it. A reader
//! that closes the pipe early (| head) ends the text quietly: it has what it wanted.
//! \pre SIGPIPE is ignored (open_console), else a closed pipe ends the process.
//! \throw std::system_error "Cannot write standard output: REASON" on another failed write.
void write_standard_output(const std::function<void(std::ostream&)>& write);

//! Makes std::cout write to file descriptor 1 through a buffer that keeps the first failed
//! write's errno (flushed by std::endl as before), and ignores SIGPIPE, so that a closed pipe
//! fails that write instead of ending the process. For the programs' console lines: call it
//! once, before the first.
void open_console();

//! Flushes std::cout.
//! \throw std::runtime_error "Cannot write standard output: REASON" when a console line since
//!   open_console could not be written.
void check_console();

//! For tests: fault(call) is asked before each "write", "fsync" (the file's flush), "close",
//! "link", "rename" and "fsync folder" (the folder's flush) that write_file makes; a result
//! other than 0 fails that call with that errno. nullptr (the default) asks nothing.
void set_write_file_fault(int (*fault)(const char* call));

//! For tests: true makes write_file and check_file_writable use named temporaries, as on a
//! file system without unnamed files.
void set_named_temporaries(bool named);
