/*
 * Real files in a temporary directory are opened with open_input, read through read_input_until
 * and passed to the mesh and response readers, to check what comes back when a file is cut,
 * altered, endless or too big. A disturbance enters through the global pointer after_first_read:
 * scoped_hook sets it before the reading starts, the first read triggers it, and the later read
 * has to notice. An empty string from read_input_until or memory_shortage means success. The tests
 * that lower the address-space limit do so in the child process of EXPECT_EXIT, so the limit dies
 * with that child and its exit status and stderr carry the verdict.
 */
#include "bytes/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.h"
#include "hypotheses.h"
#include "io/read_mesh.h"
#include "memory_budget.h"
#include "reference.h"
#include "thread_limit.h"
#include "visualisation.h"

namespace {

// A mesh file larger than the first bytes read, so that a cut after the first read leaves the
// rest unread.
std::string long_off() {
  // The header announces 30000 vertices and no faces. Every vertex line has 11 characters besides
  // its index, which makes 468904 bytes in all.
  std::string text = "OFF\n30000 0 0\n";
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + " 1.5 -2.25\n";
  return text;
}

// The count comes first, then five numbers per line, 738896 bytes in all, so one small first read
// leaves most of the candidates unread.
std::string long_response() {
  std::string text = "30000\n";
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + " 1.5 -2.25 0.5 0.75\n";
  return text;
}

// Cuts the file after its first read, as a user truncating it under the run would.
void cut_here(const input_file& file) {
  // At this moment offset equals the bytes already taken, so what is in memory still matches the
  // disk and the loss shows in the rest alone. A failed ASSERT leaves just this function, but the
  // test is still marked as failed.
  ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>(file.offset)), 0);
}

// Cuts the file to half its length after its first read.
void cut_to_half(const input_file& file) {
  // Unlike cut_here, this leaves good bytes after the first read: some later pieces can still be
  // read in full while others lie past the new end.
  ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>(file.size / 2)), 0);
}

// Rewrites the file in place with bytes of the same length: only its time tells.
void rewrite_here(const input_file& file) {
  struct stat status {};
  ASSERT_EQ(::stat(file.path.c_str(), &status), 0);
  // No byte is written. The access time is put back as it was and the modification time moves one
  // second on, so the size cannot give the change away.
  const timespec later[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.path.c_str(), later, 0), 0);
}

// Rewrites the file in place within the same second: only the nanoseconds of its time tell.
void rewrite_within_the_second(const input_file& file) {
  struct stat status {};
  ASSERT_EQ(::stat(file.path.c_str(), &status), 0);
  // The replacement must differ from the present value, or nothing would change: a time already at
  // 500000000 ns gets 600000000, any other gets 500000000.
  const long nanoseconds = status.st_mtim.tv_nsec == 500000000 ? 600000000 : 500000000;
  const timespec later[2] = {status.st_atim, {status.st_mtim.tv_sec, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.path.c_str(), later, 0), 0);
}

// Sets the hook for one test, and puts the previous one back whatever the test's end.
class scoped_hook {
 public:
  // The old hook is saved in the initialiser list, before the body overwrites the global. A null
  // hook is accepted and means that the read goes undisturbed.
  explicit scoped_hook(void (*hook)(const input_file&)) : saved_(after_first_read) {
    after_first_read = hook;
  }
  // Being in the destructor, the restoring also happens when an ASSERT returns early from the test
  // or an exception passes through.
  ~scoped_hook() { after_first_read = saved_; }
  // A copy would put the saved hook back a second time, possibly while another scope has its own
  // hook set.
  scoped_hook(const scoped_hook&) = delete;
  scoped_hook& operator=(const scoped_hook&) = delete;

 private:
  void (*saved_)(const input_file&);
};

TEST(OpenInput, SaysWhyAFileCannotBeOpened) {
  fixtures::TempDir dir;
  const std::string loop = (dir.path() / "loop").string();
  // The link points to itself, so following it never reaches a file and the system gives up with
  // ELOOP.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const std::string locked = dir.write("locked.off", "OFF\n0 0 0\n");
  ::chmod(locked.c_str(), 0);
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing", (dir.path() / "missing.off").string(), ENOENT},
      {"a directory", dir.path().string(), EISDIR},
      {"a loop of links", loop, ELOOP},
      // Root reads it anyway; the row holds for every other user.
      {"no permission", locked, ::geteuid() == 0 ? 0 : EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_file file;
    EXPECT_EQ(open_input(c.path.c_str(), dash_path::file, file), c.error);
  }
  // A directory has a wording of its own, while ENOENT gets the general phrase with the system's
  // text in brackets.
  EXPECT_EQ(open_failure(EISDIR), "it is a directory");
  EXPECT_EQ(open_failure(ENOENT), "it cannot be opened (No such file or directory)");
}

TEST(OpenInput, DashIsStandardInputOnlyWhereAsked) {
  fixtures::TempDir dir;
  input_file in;
  // The dash counts even with an extension behind it. The descriptor is then the process's own
  // standard input, hence owned is false.
  ASSERT_EQ(open_input("-.off", dash_path::standard_input, in), 0);
  EXPECT_EQ(in.fd, STDIN_FILENO);
  EXPECT_FALSE(in.owned);
  input_file named;
  // With dash_path::file a path ending in a dash is looked up like any other name, and the fresh
  // directory holds no such file.
  EXPECT_EQ(open_input((dir.path() / "-").c_str(), dash_path::file, named), ENOENT);
}

TEST(ReadInput, AFileCutOrRewrittenWhileReadIsReported) {
  const struct {
    const char* name;
    void (*hook)(const input_file&);
  } cases[] = {{"cut after the first read", cut_here},
               {"rewritten in place", rewrite_here},
               {"rewritten within the same second", rewrite_within_the_second}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory and file for every case, since the hook of the case before has altered its
    // own.
    fixtures::TempDir dir;
    const std::string path = dir.write("room.off", std::string(200000, 'x'));
    const scoped_hook hook(c.hook);
    input_file file;
    ASSERT_EQ(open_input(path.c_str(), dash_path::file, file), 0);
    byte_buffer bytes;
    // The hook fires during this call, yet the call succeeds with exactly 1000 bytes: the change
    // is reported by the read that goes to the file's end.
    EXPECT_EQ(read_input_until(file, 1000, bytes), "");
    EXPECT_EQ(bytes.size, 1000u);
    EXPECT_EQ(read_input_until(file, file.size, bytes), "it changed while it was being read");
  }
}

// A file of many pieces, its length no multiple of one, read whole on any thread count; cut
// to half under the read, it is refused whichever thread draws the pieces past the cut.
TEST(ReadInput, AFileOfManyPiecesIsReadWholeOrRefused) {
  // 37 MiB and 12345 bytes make 38809657 bytes, so the last piece is a short one.
  std::string text((std::size_t{37} << 20) + 12345, '\0');
  std::uint32_t state = 12345;
  // Unsigned arithmetic wraps by definition, and the fixed start gives the same bytes on every
  // run. Varied bytes let the comparison below catch a piece put at the wrong offset, which a
  // constant fill would hide.
  for (char& c : text) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  fixtures::TempDir dir;
  const std::string path = dir.write("room.ply", text);
  for (const bool cut : {false, true})
    for (const std::size_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << (cut ? "cut, " : "whole, ") << threads << " threads");
      if (cut) {
        // The cut of the previous thread count left half a file, so the full text is written
        // again. The stream is a temporary, closed at the end of this statement and thus before
        // open_input sees the file.
        std::ofstream(path, std::ios::binary) << text;
      }
      const scoped_thread_limit limit(threads);
      const scoped_hook hook(cut ? cut_to_half : nullptr);
      input_file file;
      ASSERT_EQ(open_input(path.c_str(), dash_path::file, file), 0);
      byte_buffer bytes;
      ASSERT_EQ(read_input_until(file, 1000, bytes), "");
      if (cut) {
        EXPECT_EQ(read_input_until(file, file.size, bytes), "it changed while it was being read");
        continue;
      }
      ASSERT_EQ(read_input_until(file, file.size, bytes), "");
      // The sizes must agree before memcmp, which would otherwise run past the end of a shorter
      // buffer.
      ASSERT_EQ(bytes.size, text.size());
      EXPECT_EQ(std::memcmp(bytes.data, text.data(), text.size()), 0);
    }
}

TEST(ReadInput, AStreamIsReadNoFurtherThanAsked) {
  input_file zeros;
  ASSERT_EQ(open_input("/dev/zero", dash_path::file, zeros), 0);
  EXPECT_FALSE(zeros.regular);
  byte_buffer bytes;
  EXPECT_EQ(read_input_until(zeros, 5000, bytes), "");
  // A stream may deliver somewhat more than was asked, unlike the regular file above with its
  // exact 1000 bytes. The capacity bound of 1 MiB keeps that surplus small.
  EXPECT_GE(bytes.size, 5000u);
  EXPECT_LT(bytes.capacity, 1u << 20);
}

TEST(ReadMeshFile, AFileCutWhileReadIsRefusedNamingIt) {
  fixtures::TempDir dir;
  const std::string path = dir.write("room.off", long_off());
  const scoped_hook hook(cut_here);
  cimg_library::CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
  // CImg's exceptions can print their message as they are built, so stderr is captured to keep the
  // log quiet. The text is checked through what() instead.
  testing::internal::CaptureStderr();
  try {
    read_mesh_file(path.c_str(), face_index_rule::any, vertices, primitives, colors);
    ADD_FAILURE() << "a cut file was read";
  } catch (const cimg_library::CImgIOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid mesh file '" + path + "', it changed while it was being read.");
  }
  testing::internal::GetCapturedStderr();
}

TEST(ReadMeshFile, EndlessOrHugeGarbageIsRefusedFromItsFirstBytes) {
  fixtures::TempDir dir;
  // Sparse: 4 GiB that take no disk, and would take 4 GiB of memory if read whole.
  const std::string huge = dir.write("huge.off", "garbage here\n");
  // Truncating to a larger size extends the file with a hole that reads as zeros. The shift is
  // done in off_t because 4 << 30 does not fit an int.
  ASSERT_EQ(::truncate(huge.c_str(), off_t{4} << 30), 0);
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "/dev/zero",
       "Invalid mesh file '/dev/zero', line 1: "
       "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00...' opens neither an OFF, a PLY nor "
       "an OBJ file."},
      {"a huge file whose first line is garbage", huge,
       "Invalid mesh file '" + huge +
           "', line 1: 'garbage' opens neither an OFF, a PLY nor an "
           "OBJ file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cimg_library::CImg<float> vertices;
    cimg_library::CImgList<unsigned int> primitives;
    cimg_library::CImgList<unsigned char> colors;
    testing::internal::CaptureStderr();
    try {
      read_mesh_file(c.path.c_str(), face_index_rule::any, vertices, primitives, colors);
      ADD_FAILURE() << "garbage was read";
    } catch (const cimg_library::CImgIOException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(ReadMeshFile, AFormatToldOnlyPastTheFirstBytesIsStillRead) {
  fixtures::TempDir dir;
  // A comment longer than the first bytes read, then the header.
  const std::string path = dir.write("room.off", "# " + std::string(200000, 'c') +
                                                     "\nOFF\n3 1 0\n0 0 0\n1 0 0\n"
                                                     "0 1 0\n3 0 1 2\n");
  cimg_library::CImg<float> vertices;
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
  read_mesh_file(path.c_str(), face_index_rule::any, vertices, primitives, colors);
  // Vertices are stored one per column, so the width is their number.
  EXPECT_EQ(vertices.width(), 3);
  EXPECT_EQ(primitives.size(), 1u);
}

TEST(ReadHypotheses, AFileCutWhileReadEndsTheRunNamingIt) {
  fixtures::TempDir dir;
  const std::string path = dir.write("response.txt", long_response());
  const scoped_hook hook(cut_here);
  std::vector<hypothesis> list;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    // A file that changes under the read throws, whereas one that cannot be opened returns zero
    // with a line on stderr, as the next test shows.
    read_hypotheses(path.c_str(), list);
    ADD_FAILURE() << "a cut response file was read";
  } catch (const cimg_library::CImgIOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read response file '" + path + "', it changed while it was being read.");
  }
  testing::internal::GetCapturedStderr();
  // The "Read" line is printed although the reading fails, so it announces the opened file and not
  // a completed read.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read " + path + "\n");
}

TEST(ReadHypotheses, StreamsAndDirectoriesAreJudgedAtOnce) {
  fixtures::TempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::string out, err;
  } cases[] = {
      // No space and no number: the count fails on the first byte, however long the run.
      {"/dev/zero", "/dev/zero", "Read /dev/zero\n", ""},
      {"a directory", dir.path().string(), "", "Cannot read " + dir.path().string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<hypothesis> list;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_hypotheses(c.path.c_str(), list), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_TRUE(list.empty());
  }
}

TEST(ReadHypotheses, ARunWithNoSpaceIsReadAsTheStreamReadsItAcrossBlocks) {
  // Numbers glued into one run far longer than the first block ("1.5-0.25" is 1.5 then
  // -0.25), then text that stops the reading: the stream form of the reader is the oracle.
  std::string run = "100000 ";
  // Neighbouring pieces also join: "-0.25" followed by "1.5" reads as -0.251 and then .5. The
  // 40000 pieces make 302855 characters without a space.
  for (int i = 0; i < 40000; ++i) run += i % 7 ? "1.5-0.25" : "2e1.5";
  // The announced count of 100000 is far more than the run can fill, so the reading ends at this
  // "x" and not at the count.
  run += "x 1 2 3";
  fixtures::TempDir dir;
  const std::string path = dir.write("response.txt", run);
  std::vector<hypothesis> ours, stream;
  testing::internal::CaptureStdout();
  const float max = read_hypotheses(path.c_str(), ours);
  EXPECT_EQ(max, reference::read_hypotheses(path.c_str(), stream));
  testing::internal::GetCapturedStdout();
  // Guards against an empty comparison: the run holds some 74000 numbers, which at five per
  // hypothesis is more than 14000 entries.
  ASSERT_GT(stream.size(), 10000u);
  ASSERT_EQ(ours.size(), stream.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    // The comparison is by bits, so even 0 and -0 would count as different.
    ASSERT_EQ(std::memcmp(&ours[i], &stream[i], sizeof(hypothesis)), 0);
  }
}

TEST(MemoryBudget, SizesAndShortagesReadAsAUserWould) {
  const struct {
    double bytes;
    const char* text;
  } sizes[] = {{12, "12 bytes"},
               {3 * 1024, "3.0 KiB"},
               {812.4 * 1024 * 1024, "812.4 MiB"},
               {5.0 * 1024 * 1024 * 1024, "5.0 GiB"}};
  for (const auto& s : sizes) EXPECT_EQ(memory_text(s.bytes), s.text);
  // The expected values fit a block with 8 bytes of header, rounded up to a multiple of 16 and no
  // smaller than 32: 24 + 8 gives 32, while 25 + 8 = 33 goes up to 48.
  EXPECT_EQ(heap_block_bytes(0), 32);
  EXPECT_EQ(heap_block_bytes(24), 32);
  EXPECT_EQ(heap_block_bytes(25), 48);
  EXPECT_EQ(memory_shortage(1024), "");
}

[[noreturn]] void weigh_under_an_address_space_limit() {
  const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
  // Status 2 sets a limit that could not be applied apart from a wrong answer, which exits with 1.
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  // The request is twice the limit, so it must fall short however much memory the machine has.
  const std::string short_of = memory_shortage(2.0 * (std::size_t{1} << 30));
  // EXPECT_EXIT matches its pattern against the child's stderr, so the message has to be printed
  // there.
  std::cerr << short_of;
  std::exit(available_memory() < limit.rlim_cur && short_of.find("would need 2.0 GiB, ") == 0 ? 0
                                                                                              : 1);
}

TEST(MemoryBudget, AnAddressSpaceLimitBoundsWhatIsAvailable) {
  if (fixtures::address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
  EXPECT_EXIT(weigh_under_an_address_space_limit(), testing::ExitedWithCode(0), "are available");
}

// An address-space limit this far above what the process holds now.
void limit_address_space_to_use_plus(double bytes) {
  // The cap is relative to present use, because a fixed one would leave a different margin
  // depending on what the test program has already mapped.
  const auto cap = static_cast<rlim_t>(fixtures::address_space_in_use() + bytes);
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
}

[[noreturn]] void make_primitives_beyond_the_limit() {
  const scoped_thread_limit one(1);  // one malloc arena's slack in the figure
  // A million one-index faces make a million primitives of 64 bytes with their colours, in
  // two lists whose header arrays hold 2^20 entries of 32 bytes.
  face_list faces;
  // A million faces need a million and one starts: face f owns the indices from starts[f] up to
  // starts[f + 1], here exactly one.
  faces.starts.resize(1000001);
  for (std::size_t f = 0; f <= 1000000; ++f) faces.starts[f] = f;
  faces.indices.assign(1000000, 0);
  // The limit comes after the face list is built, so the 64 MiB of room are left for the
  // primitives and not used up by the input.
  limit_address_space_to_use_plus(64 << 20);
  cimg_library::CImgList<unsigned int> primitives;
  cimg_library::CImgList<unsigned char> colors;
  try {
    // The 189.0 MiB expected in the message add up as 61 MiB for a million times 64 bytes, 64 MiB
    // for two header arrays of 2^20 entries of 32 bytes, and 64 MiB of slack for the single arena.
    faces_to_primitives(faces, "ones.ply", primitives, colors);
  } catch (const cimg_library::CImgIOException& e) {
    std::cerr << e.what();
    std::exit(0);
  }
  std::exit(1);
}

[[noreturn]] void build_view_3_beyond_the_limit() {
  const scoped_thread_limit one(1);
  // 2000 far-apart candidates of a human of 10000 triangles: 2.4 GiB of copies, 1 GiB of
  // header arrays and 1.8 GiB of frame.
  cimg_library::CImg<float> human(3, 3, 1, 1, 0.0f), working_copy;
  human(1, 0) = 10;
  human(2, 1) = 20;
  working_copy = human;
  const cimg_library::CImgList<unsigned int> triangle(
      1, cimg_library::CImg<unsigned int>::vector(0, 1, 2));
  // Every candidate brings its own copy of these triangles: 2000 times 10000 makes 20 million
  // primitives.
  cimg_library::CImgList<unsigned int> human_primitives(10000, triangle[0]);
  std::vector<hypothesis> list;
  // Candidates stand 100000 apart along the first coordinate, while the human is 10 wide, so no
  // two of them overlap.
  for (int i = 0; i < 2000; ++i) list.push_back({1e5f * static_cast<float>(i), 0, 0, 1, 0});
  cimg_library::CImg<float> vertices(human);
  cimg_library::CImgList<unsigned int> primitives(triangle);
  cimg_library::CImgList<unsigned char> colors(1, cimg_library::CImg<unsigned char>(1, 3));
  limit_address_space_to_use_plus(256 << 20);
  try {
    select_candidates(list, human, human_primitives, working_copy, 0, 1, 0.5f, {1, 2, 0}, vertices,
                      primitives, colors);
  } catch (const std::runtime_error& e) {
    std::cerr << e.what();
    // The scene began with one triangle, so a size of 1 shows that the lists were left as they
    // were.
    std::exit(primitives.size() == 1 ? 0 : 1);  // refused before any copy was made
  }
  std::exit(1);
}

TEST(MemoryBudget, ObjectsThatWouldNotFitAreRefusedWithTheFigures) {
  if (fixtures::address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
  // The amount needed is fixed and spelled out, but the amount available depends on the machine
  // and the process, so a pattern stands for it.
  EXPECT_EXIT(make_primitives_beyond_the_limit(), testing::ExitedWithCode(0),
              "Invalid mesh file 'ones.ply', its 1000000 primitives would need 189.0 MiB, "
              "[0-9.]+ [A-Za-z]+ are available.");
  EXPECT_EXIT(build_view_3_beyond_the_limit(), testing::ExitedWithCode(0),
              "view 3 would need 5.0 GiB, [0-9.]+ [A-Za-z]+ are available");
}

}  // namespace
