/*
 * Checks how work is cut into pieces and run on a pool of threads, and the counting sort built for
 * such pieces. Each test sets a thread limit, runs a job whose callback records what it was given,
 * and compares the record with a result worked out serially. Pieces may run at once and finish in
 * any order, so shared records are guarded by a mutex or are atomic, and ranges are sorted before
 * they are compared. Failures, nested calls and empty input are covered as well.
 */
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "thread_limit.h"

namespace {

using range = std::pair<std::size_t, std::size_t>;

}  // namespace

TEST(ParallelFor, CutsTheRangeIntoConsecutivePieces) {
  // The expected cuts follow from pieces = min(count / grain, threads), at least 1 unless count is
  // 0, with bound k at k * count / pieces rounded down. For 10 by 2 on 4 that is min(5, 4) = 4
  // pieces, bounded at 0, 2, 5, 7 and 10.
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
    // Pieces are recorded as they happen to run; sorting by begin puts them back in range order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.pieces);
    if (c.pieces.size() == 1) {
      ASSERT_EQ(threads.size(), 1u);
      EXPECT_EQ(threads[0], std::this_thread::get_id()) << "one piece runs on the caller";
    }
  }
}

TEST(ParallelFor, RethrowsAFailureAfterEveryPieceHasEnded) {
  // Five items of grain 1 are cut into 1, 2 and 5 pieces under these limits, so the first round
  // has the failing piece alone.
  for (const std::size_t threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    const scoped_thread_limit limit(threads);
    std::atomic<int> ended{0};
    bool caught = false;
    try {
      parallel_for(5, 1, [&](std::size_t begin, std::size_t) {
        if (begin == 0) {
          // Counted before the throw, so that the failing piece is part of the total checked in
          // the handler.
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
      // Read inside the handler: a rethrow that came before the sleeping pieces had ended would
      // find a smaller count.
      EXPECT_EQ(ended, static_cast<int>(std::min<std::size_t>(threads, 5)));
    }
    EXPECT_TRUE(caught);
  }
}

TEST(Pool, ATaskThatLetsAnExceptionOutEndsTheJobAndReachesTheCaller) {
  // parallel_for's tasks catch their own; one whose handler itself failed must still neither
  // keep the caller waiting nor end a worker.
  const scoped_thread_limit limit(4);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ran{0};
    // Pieces 1, 3, 5 and 7 throw, yet the caller gets a single exception and all eight pieces must
    // still have run.
    auto task = [&](std::size_t piece) {
      ++ran;
      if (piece % 2 == 1) throw std::runtime_error("escaped");
    };
    bool caught = false;
    try {
      parallel_detail::pool::instance().run(8, task);
    } catch (const std::runtime_error& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "escaped");
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(ran, 8);
  }
  std::atomic<int> after{0};
  // Adds up the lengths of the pieces, so the total is 8 however the range is cut.
  parallel_for(8, 1, [&](std::size_t b, std::size_t e) { after += static_cast<int>(e - b); });
  EXPECT_EQ(after, 8) << "the pool serves the next job";
}

TEST(ParallelFor, ANestedCallRunsOnItsCaller) {
  const scoped_thread_limit limit(4);
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, std::thread::id>> calls;  // outer piece, inner piece
  // One counter for each pair of outer and inner item. The index begin * 100 + i relies on outer
  // pieces of a single item, which four items of grain 1 on four threads give.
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
    // A block of 0 counts as 1, which also keeps the loop below from standing still. Only the last
    // block may be short: 10 by 3 gives 0-3, 3-6, 6-9 and 9-10.
    const std::size_t block = std::max<std::size_t>(c.block, 1);
    for (std::size_t b = 0; b < c.count; b += block)
      expected.emplace_back(b, std::min(c.count, b + block));
    EXPECT_EQ(seen, expected);
  }
}

// counting_sort against std::stable_sort by cell: the same order and the same cell offsets
// whatever the pieces and the thread count, with items left out and items in several cells.

namespace {

struct sort_case {
  const char* name;
  std::size_t n, cells, grain, threads;
  unsigned most_cells;  // an item goes into 0 .. most_cells cells (1: at most one)
};

const sort_case cases[] = {
    {"no items", 0, 4, 16, 3, 1},
    {"no cells", 50, 0, 16, 3, 1},
    {"one piece", 500, 7, 1000, 4, 1},
    {"a piece per thread, one cell", 5000, 1, 100, 5, 1},
    {"more pieces than threads allow", 5000, 13, 10, 3, 1},
    {"many cells, few items each", 20000, 5000, 1000, 8, 1},
    {"as the indexes cut lists", 300000, 257, 65536, 7, 1},
    {"several cells per item", 20000, 9, 500, 6, 3},
    {"several cells per item, one thread", 20000, 9, 500, 1, 3},
};

class CountingSort : public ::testing::TestWithParam<sort_case> {};

TEST_P(CountingSort, MatchesStableSortByCell) {
  const sort_case& c = GetParam();
  // Seeded from the case itself, so a failing case fails again with the same items.
  std::mt19937 rng(static_cast<unsigned>(c.n + 7 * c.cells + c.most_cells));
  // Each item's cells, in the order it names them; a fifth of the single-cell items left out.
  std::vector<std::vector<std::size_t>> cells_of(c.n);
  // Without cells, c.cells - 1 would wrap round; the bound 0 merely keeps the distribution valid,
  // as the loop then draws nothing.
  std::uniform_int_distribution<std::size_t> cell(0, c.cells ? c.cells - 1 : 0);
  std::uniform_int_distribution<unsigned> how_many(0, c.most_cells), fifth(0, 4);
  for (auto& mine : cells_of) {
    if (!c.cells) continue;
    const unsigned k = c.most_cells == 1 ? (fifth(rng) ? 1 : 0) : how_many(rng);
    // Draws again until the item has k different cells, so a case needs at least most_cells cells
    // or this would not end.
    while (mine.size() < k) {
      const std::size_t next = cell(rng);
      if (std::find(mine.begin(), mine.end(), next) == mine.end()) mine.push_back(next);
    }
  }
  // The expected order: every (cell, item) pair, stably sorted by cell.
  std::vector<std::pair<std::size_t, std::uint32_t>> pairs;
  // Pairs go in by rising item, so the stable sort leaves the items of a cell in that order.
  for (std::size_t i = 0; i < c.n; ++i)
    for (const std::size_t k : cells_of[i]) pairs.emplace_back(k, static_cast<std::uint32_t>(i));
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> expected_order, expected_start(c.cells + 1, 0);
  // Counts go one place up, so that the running sum turns them into offsets: cells of 2, 0 and 3
  // items give 0, 2, 2, 5, the last being the total.
  for (const auto& p : pairs) {
    expected_order.push_back(p.second);
    ++expected_start[p.first + 1];
  }
  for (std::size_t k = 0; k < c.cells; ++k) expected_start[k + 1] += expected_start[k];

  std::vector<std::uint32_t> order, start;
  std::size_t reserved = 0, reserve_calls = 0;
  {
    const scoped_thread_limit limit(c.threads);
    counting_sort(
        c.n, c.cells, c.grain,
        [&](std::size_t i, auto&& emit) {
          for (const std::size_t k : cells_of[i]) emit(k);
        },
        [&](std::size_t total) {
          // The output is sized here, before any slot is written. UINT32_MAX is no item's number,
          // so a slot left unwritten shows up as a difference.
          reserved = total;
          ++reserve_calls;
          order.assign(total, UINT32_MAX);
        },
        [&](std::size_t i, std::uint32_t slot) { order[slot] = static_cast<std::uint32_t>(i); },
        start);
  }
  EXPECT_EQ(reserve_calls, 1u);
  EXPECT_EQ(reserved, pairs.size());
  EXPECT_EQ(start, expected_start);
  // Must stop the test on a difference: std::mismatch is given no end for the expected order and
  // would read past a shorter one.
  ASSERT_EQ(order.size(), expected_order.size());
  const auto parted = std::mismatch(order.begin(), order.end(), expected_order.begin());
  EXPECT_TRUE(parted.first == order.end())
      << "the orders part at slot " << (parted.first - order.begin());
}

INSTANTIATE_TEST_SUITE_P(Cases, CountingSort, ::testing::ValuesIn(cases), case_name());

}  // namespace
