#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message write_file throws, or "" when it throws nothing.
std::string failure(const std::string& path, const std::string& text) {
  try {
    write_file(path, [&](std::ostream& out) { out << text; });
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(WriteFile, WritesTheWholeFileUnderItsNameAndNothingElse) {
  const fixtures::TempDir dir;
  const std::string path = (dir.path() / "out.ply").string();
  const std::string big(3 << 20, 'x');  // more than the buffer holds
  write_file(path, [&](std::ostream& out) {
    out << "head";
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    out << "tail";
  });
  EXPECT_EQ(contents(path), "head" + big + "tail");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.ply"});
  // The mode of a file made by an ordinary open, not mkstemp's private one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat s {};
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0666 & ~mask);
  // Written again, it is replaced whole.
  write_file(path, [](std::ostream& out) { out << "new"; });
  EXPECT_EQ(contents(path), "new");
}

TEST(WriteFile, AWriterThatThrowsLeavesTheOldFileAndNoTemporary) {
  const fixtures::TempDir dir;
  const std::string path = dir.write("out.csv", "old");
  EXPECT_THROW(write_file(path,
                          [](std::ostream& out) {
                            out << "partial";
                            throw std::invalid_argument("cannot be written");
                          }),
               std::invalid_argument);
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(WriteFile, OneLineNamingTheFileWhenItCannotBeWritten) {
  const fixtures::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  dir.write("plain", "a file");
  const struct {
    std::string path, reason;
  } cases[] = {
      {(dir.path() / "folder").string(), "Is a directory"},
      {(dir.path() / "folder").string() + "/", "Is a directory"},
      {(dir.path() / "missing" / "out.ply").string(), "No such file or directory"},
      {(dir.path() / "plain" / "out.ply").string(), "Not a directory"},
      // A device is written in place, and a full one says so.
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message = failure(c.path, "some text");
    EXPECT_EQ(message, "Cannot write '" + c.path + "': " + c.reason);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
  EXPECT_EQ(failure("/dev/null", "into nothing"), "");
}

TEST(WriteFile, ALinkStaysAndTheFileItNamesIsReplaced) {
  const fixtures::TempDir dir;
  fs::create_directory(dir.path() / "elsewhere");
  const std::string target = dir.write("elsewhere/table.csv", "old");
  fs::create_symlink(target, dir.path() / "link.csv");
  write_file((dir.path() / "link.csv").string(), [](std::ostream& out) { out << "new"; });
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.csv"));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(listing(dir.path() / "elsewhere"), std::vector<std::string>{"table.csv"});
}

TEST(CheckFileWritable, FailsAsWriteFileWouldAndLeavesNothing) {
  const fixtures::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  const std::string existing = dir.write("kept.csv", "kept");
  EXPECT_NO_THROW(check_file_writable((dir.path() / "new.csv").string()));
  EXPECT_NO_THROW(check_file_writable(existing));
  EXPECT_NO_THROW(check_file_writable("/dev/null"));
  const std::string folder = (dir.path() / "folder").string();
  const std::string missing = (dir.path() / "missing" / "c.csv").string();
  for (const std::string& path : {folder, missing}) {
    SCOPED_TRACE(path);
    std::string message;
    try {
      check_file_writable(path);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, failure(path, "text"));
  }
  EXPECT_EQ(contents(existing), "kept");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "kept.csv"}));
}
