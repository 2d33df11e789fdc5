#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

namespace {

// The way write_file makes its file, for the test's scope: named temporaries or unnamed files.
class temporaries {
 public:
  explicit temporaries(bool named) { set_named_temporaries(named); }
  ~temporaries() {
    set_named_temporaries(false);
    set_write_file_fault(nullptr);
  }
  temporaries(const temporaries&) = delete;
  temporaries& operator=(const temporaries&) = delete;
};

const char* failing_call = "";
int fail_that_call(const char* call) { return std::strcmp(call, failing_call) == 0 ? ENOSPC : 0; }

}  // namespace

TEST(WriteFile, NamedTemporariesLeaveTheSameFilesAsUnnamedOnes) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const temporaries way(named);
    const fixtures::TempDir dir;
    const std::string path = (dir.path() / "out.ply").string();
    write_file(path, [](std::ostream& out) { out << "first"; });
    write_file(path, [](std::ostream& out) { out << "second"; });
    EXPECT_EQ(contents(path), "second");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat s {};
    ASSERT_EQ(::stat(path.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0666 & ~mask);
    EXPECT_NO_THROW(check_file_writable(path));
    EXPECT_NO_THROW(check_file_writable((dir.path() / "new.csv").string()));
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.ply"});
    // A name near the longest a folder takes leaves no room for a suffix, unless it is cut.
    const std::string longest(250, 'n');
    for (const char* text : {"first", "second"})
      write_file((dir.path() / longest).string(), [&](std::ostream& out) { out << text; });
    EXPECT_EQ(contents(dir.path() / longest), "second");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{longest, "out.ply"}));
  }
}

// A write, flush to disk, close, link or rename that fails must stop the file short of its
// name: no file under the name (or the old one, whole), and no temporary left.
TEST(WriteFile, NothingIsPutInPlaceAfterAFailedCall) {
  const struct {
    bool named;
    const char* call;
    bool made_new, made_over;  // whether that way makes the call for a new file, over a file
  } cases[] =
      {
          {false, "write", true, true},   {false, "fsync", true, true},
          {false, "link", true, true},    {false, "close", false, false},
          {false, "rename", false, true},  // a link cannot replace a file: a rename does
          {true, "write", true, true},    {true, "fsync", true, true},
          {true, "close", true, true},    {true, "rename", true, true},
          {true, "link", false, false},
      };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.named ? "named, " : "unnamed, ") + c.call +
                   (existing ? ", over a file" : ""));
      const temporaries way(c.named);
      const fixtures::TempDir dir;
      const std::string path = (dir.path() / "out.csv").string();
      if (existing) dir.write("out.csv", "old");
      failing_call = c.call;
      set_write_file_fault(fail_that_call);
      const std::string message = failure(path, "new");
      set_write_file_fault(nullptr);
      if (existing ? c.made_over : c.made_new) {
        EXPECT_EQ(message, "Cannot write '" + path + "': No space left on device");
        EXPECT_EQ(listing(dir.path()),
                  existing ? std::vector<std::string>{"out.csv"} : std::vector<std::string>{});
        if (existing) {
          EXPECT_EQ(contents(path), "old");
        }
      } else {
        EXPECT_EQ(message, "");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.csv"});
        EXPECT_EQ(contents(path), "new");
      }
    }
  }
}

// The order that makes the file outlast a power cut: its data on disk before it takes its
// name, and the name on disk (the folder's flush) before the write is reported done.
TEST(WriteFile, FlushesTheFileThenNamesItThenFlushesTheFolder) {
  const struct {
    bool named, existing;
    std::vector<std::string> calls;  // every call but the writes, in order
  } cases[] = {
      {false, false, {"fsync", "link", "fsync folder"}},
      // A link cannot replace a name: a hidden link, renamed over the old file.
      {false, true, {"fsync", "link", "link", "rename", "fsync folder"}},
      {true, false, {"fsync", "close", "rename", "fsync folder"}},
      {true, true, {"fsync", "close", "rename", "fsync folder"}},
  };
  static std::vector<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named ? "named" : "unnamed") + (c.existing ? ", over a file" : ""));
    const temporaries way(c.named);
    const fixtures::TempDir dir;
    const std::string path = (dir.path() / "out.csv").string();
    if (c.existing) dir.write("out.csv", "old");
    seen.clear();
    set_write_file_fault([](const char* call) {
      if (std::strcmp(call, "write") != 0) seen.emplace_back(call);
      return 0;
    });
    write_file(path, [](std::ostream& out) { out << "new"; });
    set_write_file_fault(nullptr);
    EXPECT_EQ(seen, c.calls);
    EXPECT_EQ(contents(path), "new");
  }
}

TEST(WriteFile, AFailedFolderFlushIsReportedWithTheFileInPlace) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const temporaries way(named);
    const fixtures::TempDir dir;
    const std::string path = (dir.path() / "out.csv").string();
    failing_call = "fsync folder";
    set_write_file_fault(fail_that_call);
    EXPECT_EQ(failure(path, "new"), "Cannot write '" + path + "': No space left on device");
    set_write_file_fault(nullptr);
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.csv"});
  }
}

TEST(WriteFile, ThePathInTheMessageIsPrintable) {
  const fixtures::TempDir dir;
  const std::string path = (dir.path() / "missing\x1b[2J" / "out.csv").string();
  EXPECT_EQ(failure(path, "text"), "Cannot write '" + (dir.path() / "missing").string() +
                                       "\\x1b[2J/out.csv': No such file or directory");
}

// A signal that ends the run while a file is being written leaves no temporary behind, nor a
// partial file under the name, whichever way the file is made and whether it replaces one.
TEST(WriteFileDeathTest, ASignalDuringTheWriteLeavesNoTemporary) {
  const struct {
    bool named;
    const char* during;  // the call the signal comes before; "": in the middle of the text
    bool existing;
  } cases[] = {
      {false, "", false},      {false, "", true},       {false, "link", false},
      {false, "link", true},   {false, "rename", true},  // the hidden link made, not renamed
      {true, "", false},       {true, "", true},        {true, "close", false},
      {true, "rename", false}, {true, "rename", true},
  };
  for (const auto& c : cases) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(c.named ? "named" : "unnamed") + ", before '" + c.during +
                   "', signal " + std::to_string(signal_number) +
                   (c.existing ? ", over a file" : ""));
      const fixtures::TempDir dir;
      const std::string path = (dir.path() / "out.ply").string();
      if (c.existing) dir.write("out.ply", "old");
      failing_call = c.during;
      static int raised;
      raised = signal_number;
      EXPECT_EXIT(
          {
            set_named_temporaries(c.named);
            set_write_file_fault([](const char* call) {
              if (std::strcmp(call, failing_call) == 0) ::raise(raised);
              return 0;
            });
            write_file(path, [](std::ostream& out) {
              out << std::string(3 << 20, 'x');
              if (*failing_call == '\0') ::raise(raised);
              out << "tail";
            });
            std::exit(0);
          },
          testing::KilledBySignal(signal_number), "");
      EXPECT_EQ(listing(dir.path()),
                c.existing ? std::vector<std::string>{"out.ply"} : std::vector<std::string>{});
      if (c.existing) {
        EXPECT_EQ(contents(path), "old");
      }
    }
  }
}

// Files written at once go into place one after another in the caller's order; one dropped
// before that leaves its old file whole and no temporary.
TEST(PendingFile, WrittenAtOnceAndPutInPlaceInTheCallersOrder) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const temporaries way(named);
    const fixtures::TempDir dir;
    dir.write("dropped.glb", "old");
    const std::string first = (dir.path() / "first.ply").string();
    const std::string dropped = (dir.path() / "dropped.glb").string();
    const std::string big(3 << 20, 'g');
    std::optional<pending_file> late;
    std::thread writer(
        [&] { late.emplace(prepare_file(dropped, [&](std::ostream& out) { out << big; })); });
    pending_file early = prepare_file(first, [](std::ostream& out) { out << "ply"; });
    writer.join();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(contents(dropped), "old");
    early.put_in_place();
    EXPECT_EQ(contents(first), "ply");
    late.reset();
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"dropped.glb", "first.ply"}));
    EXPECT_EQ(contents(dropped), "old");
    prepare_file(dropped, [&](std::ostream& out) { out << big; }).put_in_place();
    EXPECT_EQ(contents(dropped), big);
  }
}
