#include "draw/cimg_sort.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel.h"

namespace {

//! CImg's _quicksort, one partition step: the median-of-three swaps, then the partition;
//! the subranges left to sort go to children.
int quicksort_step(float* v, unsigned int* p, long indm, long indM, bool increasing,
                   std::array<std::pair<long, long>, 2>& children) {
  if (indm >= indM) return 0;
  const long mid = (indm + indM) / 2;
  auto swap_at = [&](long a, long b) {
    std::swap(v[a], v[b]);
    std::swap(p[a], p[b]);
  };
  if (increasing) {
    if (v[indm] > v[mid]) swap_at(indm, mid);
    if (v[mid] > v[indM]) swap_at(indM, mid);
    if (v[indm] > v[mid]) swap_at(indm, mid);
  } else {
    if (v[indm] < v[mid]) swap_at(indm, mid);
    if (v[mid] < v[indM]) swap_at(indM, mid);
    if (v[indm] < v[mid]) swap_at(indm, mid);
  }
  if (indM - indm < 3) return 0;
  const float pivot = v[mid];
  long i = indm, j = indM;
  if (increasing) {
    do {
      while (v[i] < pivot) ++i;
      while (v[j] > pivot) --j;
      if (i <= j) swap_at(i++, j--);
    } while (i <= j);
  } else {
    do {
      while (v[i] > pivot) ++i;
      while (v[j] < pivot) --j;
      if (i <= j) swap_at(i++, j--);
    } while (i <= j);
  }
  int k = 0;
  if (indm < j) children[static_cast<std::size_t>(k++)] = {indm, j};
  if (i < indM) children[static_cast<std::size_t>(k++)] = {i, indM};
  return k;
}

void quicksort_range(float* v, unsigned int* p, long indm, long indM, bool increasing) {
  std::array<std::pair<long, long>, 2> children;
  const int k = quicksort_step(v, p, indm, indM, increasing, children);
  for (int c = 0; c < k; ++c) {
    const auto child = children[static_cast<std::size_t>(c)];
    quicksort_range(v, p, child.first, child.second, increasing);
  }
}

}  // namespace

void sort_like_cimg(float* v, unsigned int* p, std::size_t n, bool increasing) {
  if (!n) return;
  constexpr long cutoff = 32768;  // below this a range is sorted where it is
  if (n < 65536 || worker_count() < 2) {
    quicksort_range(v, p, 0, static_cast<long>(n) - 1, increasing);
    return;
  }
  // One pool of ranges for all threads: a thread partitions a large range, leaves one part to
  // the others and goes on with the other part.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::pair<long, long>> pending;
  {
    std::array<std::pair<long, long>, 2> children;
    const int k = quicksort_step(v, p, 0, static_cast<long>(n) - 1, increasing, children);
    for (int c = 0; c < k; ++c) pending.push_back(children[static_cast<std::size_t>(c)]);
  }
  std::size_t busy = 0;
  parallel_for(worker_count(), 1, [&](std::size_t, std::size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty()) return;
      std::pair<long, long> range = pending.back();
      pending.pop_back();
      ++busy;
      lock.unlock();
      bool left = true;
      while (left && range.second - range.first >= cutoff) {
        std::array<std::pair<long, long>, 2> children;
        const int k = quicksort_step(v, p, range.first, range.second, increasing, children);
        if (k == 2) {
          {
            const std::lock_guard<std::mutex> guard(mutex);
            pending.push_back(children[1]);
          }
          wake.notify_one();
        }
        left = k > 0;
        range = children[0];
      }
      if (left) quicksort_range(v, p, range.first, range.second, increasing);
      lock.lock();
      if (--busy == 0 && pending.empty()) wake.notify_all();
    }
  });
}
