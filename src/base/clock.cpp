/*
 * Reads the steady clock and sleeps for a scaled time. The factor is one atomic shared by all
 * threads, and steady_now does not apply it.
 */
#include "base/clock.h"

#include <atomic>
#include <thread>

namespace tlv {

namespace {
std::atomic<double> g_sleep_scale{1.0};
}

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

void sleep_for(std::chrono::milliseconds duration) {
  double scale = g_sleep_scale.load(std::memory_order_relaxed);
  if (scale >= 1.0) {
    std::this_thread::sleep_for(duration);
    return;
  }
  // Microseconds keep what whole milliseconds would lose: 5 ms at 0.1 waits 500 µs.
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double, std::milli>(duration.count() * scale)));
}

void set_sleep_scale_for_tests(double factor) {
  // Written as a negation so that NaN also falls back to 1.
  if (!(factor > 0.0) || factor > 1.0) factor = 1.0;
  g_sleep_scale.store(factor, std::memory_order_relaxed);
}

}  // namespace tlv
