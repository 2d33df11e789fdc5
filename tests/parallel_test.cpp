#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "thread_limit.h"

namespace {

using range = std::pair<std::size_t, std::size_t>;

}  // namespace

TEST(ParallelFor, CutsTheRangeIntoConsecutivePieces) {
  const struct {
    std::size_t count, grain, threads;
    std::vector<range> pieces;  // in order
  } cases[] = {
      {0, 1, 4, {}},
      {1, 1, 4, {{0, 1}}},
      {5, 10, 8, {{0, 5}}},  // shorter than the grain: one piece
      {10, 3, 4, {{0, 3}, {3, 6}, {6, 10}}},
      {10, 2, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {7, 1, 16, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {9, 0, 3, {{0, 3}, {3, 6}, {6, 9}}},  // grain 0 counts as 1
      {1000, 100, 1, {{0, 1000}}},
      {100001, 1000, 2, {{0, 50000}, {50000, 100001}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain << " on " << c.threads);
    const scoped_thread_limit limit(c.threads);
    std::mutex mutex;
    std::vector<range> seen;
    std::vector<std::thread::id> threads;
    parallel_for(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(begin, end);
      threads.push_back(std::this_thread::get_id());
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.pieces);
    if (c.pieces.size() == 1) {
      ASSERT_EQ(threads.size(), 1u);
      EXPECT_EQ(threads[0], std::this_thread::get_id()) << "one piece runs on the caller";
    }
  }
}

TEST(ParallelFor, RethrowsAFailureAfterEveryPieceHasEnded) {
  for (const std::size_t threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    const scoped_thread_limit limit(threads);
    std::atomic<int> ended{0};
    bool caught = false;
    try {
      parallel_for(5, 1, [&](std::size_t begin, std::size_t) {
        if (begin == 0) {
          ++ended;
          throw std::runtime_error("piece 0");
        }
        // The others take longer than the failing piece, which must still wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
      });
    } catch (const std::runtime_error& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "piece 0");
      EXPECT_EQ(ended, static_cast<int>(std::min<std::size_t>(threads, 5)));
    }
    EXPECT_TRUE(caught);
  }
}

TEST(ParallelFor, ANestedCallRunsOnItsCaller) {
  const scoped_thread_limit limit(4);
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, std::thread::id>> calls;  // outer piece, inner piece
  std::vector<std::size_t> covered(400, 0);
  parallel_for(4, 1, [&](std::size_t begin, std::size_t) {
    const std::thread::id outer = std::this_thread::get_id();
    parallel_for(100, 1, [&](std::size_t first, std::size_t last) {
      const std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(outer, std::this_thread::get_id());
      for (std::size_t i = first; i < last; ++i) ++covered[begin * 100 + i];
    });
  });
  EXPECT_FALSE(calls.empty());
  for (const auto& [outer, inner] : calls) EXPECT_EQ(outer, inner);
  EXPECT_EQ(std::count(covered.begin(), covered.end(), 1u), 400);
}

TEST(ParallelBlocks, VisitsEveryBlockOnce) {
  const struct {
    std::size_t count, block, threads;
  } cases[] = {{0, 4, 3}, {1, 4, 3}, {10, 3, 2}, {1000, 7, 5}, {64, 0, 4}, {5, 100, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " in blocks of " << c.block << " on " << c.threads);
    const scoped_thread_limit limit(c.threads);
    std::mutex mutex;
    std::vector<range> seen;
    parallel_blocks(c.count, c.block, [&](std::size_t begin, std::size_t end) {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(begin, end);
    });
    std::sort(seen.begin(), seen.end());
    std::vector<range> expected;
    const std::size_t block = std::max<std::size_t>(c.block, 1);
    for (std::size_t b = 0; b < c.count; b += block)
      expected.emplace_back(b, std::min(c.count, b + block));
    EXPECT_EQ(seen, expected);
  }
}
