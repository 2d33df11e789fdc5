// The bytes of an input file, three ways side by side in one run: mapped with MAP_POPULATE
// and every page touched (the former way, which a file cut during the read turns into
// SIGBUS), pread into owned memory on one thread, and bytes/file_bytes (pread in large blocks on
// every core). Files of the sizes of a 1M-vertex binary PLY, a 1M-vertex OFF and a 350 MB
// response file, each with its pages in the cache (warm) and evicted first (cold, through
// posix_fadvise). Prints the median of 5 rounds per way and the ratios to the mapping.
//
//   ombrelo_read_bytes_bench [megabytes...]   (default: 38 72 350)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bytes/file_bytes.h"
#include "workload.h"

namespace {

std::string write_file(std::size_t megabytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ombrelo-bench-bytes-" + std::to_string(megabytes) + ".bin"))
                               .string();
  std::FILE* const out = std::fopen(path.c_str(), "wb");
  std::mt19937 rng(5);
  std::vector<unsigned int> block(1 << 18);
  for (std::size_t written = 0; written < megabytes << 20; written += block.size() * 4) {
    for (unsigned int& v : block) v = static_cast<unsigned int>(rng());
    std::fwrite(block.data(), 4, block.size(), out);
  }
  std::fclose(out);
  return path;
}

void evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

volatile unsigned char sink;

double mapped(const std::string& path) {
  const auto start = workload::clock_type::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  void* const p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  const auto* bytes = static_cast<const unsigned char*>(p);
  unsigned char sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum = static_cast<unsigned char>(sum + bytes[i]);
  sink = sum;
  ::munmap(p, size);
  ::close(fd);
  return workload::seconds_since(start);
}

double pread_one_thread(const std::string& path) {
  const auto start = workload::clock_type::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  std::unique_ptr<char[]> buffer(new char[size]);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd, buffer.get() + done, std::min<std::size_t>(size - done, 64 << 20),
                              static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  sink = static_cast<unsigned char>(buffer[size / 2]);
  ::close(fd);
  return workload::seconds_since(start);
}

double file_bytes(const std::string& path) {
  const auto start = workload::clock_type::now();
  input_file file;
  if (open_input(path.c_str(), dash_path::file, file) != 0) std::abort();
  byte_buffer bytes;
  if (!read_input_until(file, file.size, bytes).empty()) std::abort();
  sink = static_cast<unsigned char>(bytes.data[bytes.size / 2]);
  return workload::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {38, 72, 350};
  if (argc > 1) sizes.clear();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  const std::pair<const char*, std::function<double(const std::string&)>> ways[] = {
      {"mmap+populate", mapped}, {"pread, 1 thread", pread_one_thread}, {"file_bytes", file_bytes}};
  for (const std::size_t megabytes : sizes) {
    const std::string path = write_file(megabytes);
    for (const bool cold : {false, true}) {
      double first = 0;
      for (const auto& way : ways) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
          if (cold)
            evict(path);
          else
            way.second(path);  // the pages in the cache
          times.push_back(way.second(path));
        }
        std::sort(times.begin(), times.end());
        const double median = times[2];
        if (first == 0) first = median;
        std::printf("%4zu MB %s %-16s %8.1f ms  %5.2fx the mapping's time\n", megabytes,
                    cold ? "cold" : "warm", way.first, 1e3 * median, median / first);
      }
    }
    std::filesystem::remove(path);
  }
}
