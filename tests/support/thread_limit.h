#pragma once
// The only way tests, benchmarks and fuzz targets set thread_limit(): for a scope, so that a
// test that ends early (a failed ASSERT returns from the test body) leaves the limit it found
// to the tests after it.

#include <cstddef>

#include "parallel.h"

//! Sets thread_limit() to n (0: usable_cores()) until the object dies, then restores the limit
//! it replaced.
class scoped_thread_limit {
 public:
  explicit scoped_thread_limit(std::size_t n) : previous_(thread_limit().exchange(n)) {}
  ~scoped_thread_limit() { thread_limit() = previous_; }
  scoped_thread_limit(const scoped_thread_limit&) = delete;
  scoped_thread_limit& operator=(const scoped_thread_limit&) = delete;

 private:
  std::size_t previous_;
};
