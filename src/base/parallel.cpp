/*
 * Runs indexed pieces on the calling thread and some helpers, all drawing the next index from one
 * atomic counter. A failing piece does not stop the others; the first exception caught is kept and
 * rethrown after every helper has been joined.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tlv {

void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  // The caller is one of the threads: 4 threads for 3 pieces start 2 helpers.
  const std::size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(run);
    } catch (...) {
      break;  // fewer threads: the caller's own loop still does every piece
    }
  }
  run();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

std::size_t parallel_file_threads() {
  // hardware_concurrency may be 0 when unknown, which the clamp raises to 1; 6 gives 3 and 16
  // gives 4.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

}  // namespace tlv
