#pragma once
// The bytes of an input file, read into memory the reader owns. A file is never mapped: a
// mapped file cut while it is read kills the process with SIGBUS, where a read that comes up
// short is an error the reader can name. A regular file is read in large blocks, on several
// threads; anything else (standard input, a pipe, a device) as it comes, so that a reader can
// judge the first bytes of an endless stream before it asks for more.

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

//! An input opened for reading; closed at the end unless it is standard input.
struct input_file {
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file();

  std::string path;      //!< as the user typed it
  int fd = -1;           //!< -1 until opened
  bool owned = false;    //!< closed by the destructor (standard input is not)
  bool regular = false;  //!< a regular file, whose length when opened is size
  std::size_t size = 0;
  std::size_t offset = 0;  //!< bytes read so far
  bool ended = false;      //!< a stream has ended, or a regular file has been read whole
  bool first_read_done = false;
  timespec modified{};  //!< a regular file's modification time when opened
};

//! Bytes of a known length, uninitialised until read into. A large buffer is asked for in
//! huge pages: filling fresh memory costs a page fault per page, and huge pages make that
//! 512 times fewer.
struct byte_buffer {
  byte_buffer() = default;
  byte_buffer(const byte_buffer&) = delete;
  byte_buffer& operator=(const byte_buffer&) = delete;
  ~byte_buffer();

  char* data = nullptr;
  std::size_t size = 0;      //!< bytes read into data
  std::size_t capacity = 0;  //!< bytes data can hold
};

//! Which paths name standard input.
enum class dash_path {
  standard_input,  //!< "-" and "-.anything", as in CImg's readers
  file,            //!< none: "-" is a file of that name, as for std::fopen
};

//! Opens path for reading.
//! \return 0, or the errno of the failure (EISDIR for a directory).
int open_input(const char* path, dash_path dash, input_file& file);

//! Why a file cannot be opened, for a one-line message: "it is a directory", or the C
//! library's text of error in parentheses ("it cannot be opened (No such file or directory)").
std::string open_failure(int error);

//! Why path cannot be read as an input, told without opening it, so that a pipe is left to
//! its reader: access()'s errno, EISDIR for a folder, or 0 when it can be read.
int unreadable_reason(const char* path);

//! Reads the next bytes of file into buffer[0, size): a regular file up to size bytes or its
//! end, a stream in one read of what it hands over (fewer than size, 0 at its end).
//! \param got  the bytes read.
//! \return "" or why the read failed, for a one-line message: "it changed while it was being
//!   read" when a regular file ends before its length when opened, or has been modified once
//!   read to its end; "it cannot be read (STRERROR)".
std::string read_input(input_file& file, char* buffer, std::size_t size, std::size_t& got);

//! Appends the bytes of file to bytes until it holds at least want bytes or the file ends.
//! The buffer grows by doubling, to no more than a regular file's length; growing it beyond
//! what memory holds fails as a read does.
//! \return "" or why the read failed (as read_input, or "it would need ... are available").
std::string read_input_until(input_file& file, std::size_t want, byte_buffer& bytes);

//! Called once per file, after its first read, with the file, when set: tests set it to cut
//! the file at that point. nullptr (the default) calls nothing.
extern void (*after_first_read)(const input_file& file);
