/*
 * Gives the real steady clock and the real sleep until a test changes the scale. Three
 * process-wide atomics link the functions: a scaled sleep can add the time it cut to an offset,
 * and steady_now adds that offset to the real clock.
 */
#include "common/clock.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace tlv {

namespace {
std::atomic<double> g_sleep_scale{1.0};
std::atomic<bool> g_clock_follows{false};
std::atomic<std::int64_t> g_skipped_us{0};  // sleep time that the scale cut
}  // namespace

SteadyTime steady_now() {
  return std::chrono::steady_clock::now() +
         std::chrono::microseconds(g_skipped_us.load(std::memory_order_relaxed));
}

void sleep_for(std::chrono::milliseconds duration) {
  double scale = g_sleep_scale.load(std::memory_order_relaxed);
  if (scale >= 1.0) {
    std::this_thread::sleep_for(duration);
    return;
  }
  const auto cut = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double, std::milli>(duration.count() * scale));
  std::this_thread::sleep_for(cut);
  if (g_clock_follows.load(std::memory_order_relaxed)) {
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(duration);
    // With a scale of 0.1, a wait of 1000 ms sleeps 100 ms and moves the clock on by another
    // 900000 µs.
    g_skipped_us.fetch_add((full - cut).count(), std::memory_order_relaxed);
  }
}

void set_sleep_scale_for_tests(double factor) {
  // The negated test also catches NaN; a factor out of range restores real sleeping.
  if (!(factor > 0.0) || factor > 1.0) factor = 1.0;
  g_sleep_scale.store(factor, std::memory_order_relaxed);
}

void set_clock_follows_sleep_for_tests(bool on) {
  g_clock_follows.store(on, std::memory_order_relaxed);
}

}  // namespace tlv
