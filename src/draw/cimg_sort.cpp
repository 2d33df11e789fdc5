#include "draw/cimg_sort.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel.h"

namespace {

// The partition's scans, four values at a time where SSE2 is there: the same stops as CImg's
// loops (an unordered compare is false, as theirs is), with fewer mispredicted branches. A
// block is read only where it lies within the range.

//! The first x from i on where !(v[x] < pivot) (less) or !(v[x] > pivot); one lies at or
//! before last.
template <bool less>
long scan_up(const float* v, long i, long last, float pivot) {
#if defined(__SSE2__)
  const __m128 p = _mm_set1_ps(pivot);
  for (; i + 3 <= last; i += 4) {
    const __m128 x = _mm_loadu_ps(v + i);
    const int passed = _mm_movemask_ps(less ? _mm_cmplt_ps(x, p) : _mm_cmpgt_ps(x, p));
    if (passed != 0xF) return i + __builtin_ctz(static_cast<unsigned>(~passed));
  }
#endif
  while (less ? v[i] < pivot : v[i] > pivot) ++i;
  return i;
}

//! The last x from j down where !(v[x] > pivot) (greater) or !(v[x] < pivot); one lies at or
//! after first.
template <bool greater>
long scan_down(const float* v, long j, long first, float pivot) {
#if defined(__SSE2__)
  const __m128 p = _mm_set1_ps(pivot);
  for (; j - 3 >= first; j -= 4) {
    const __m128 x = _mm_loadu_ps(v + j - 3);
    const int passed = _mm_movemask_ps(greater ? _mm_cmpgt_ps(x, p) : _mm_cmplt_ps(x, p));
    if (passed != 0xF) {
      const unsigned stopped = static_cast<unsigned>(~passed) & 0xFu;
      return j - 3 + (31 - __builtin_clz(stopped));
    }
  }
#endif
  while (greater ? v[j] > pivot : v[j] < pivot) --j;
  return j;
}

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
      i = scan_up<true>(v, i, indM, pivot);
      j = scan_down<true>(v, j, indm, pivot);
      if (i <= j) swap_at(i++, j--);
    } while (i <= j);
  } else {
    do {
      i = scan_up<false>(v, i, indM, pivot);
      j = scan_down<false>(v, j, indm, pivot);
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
