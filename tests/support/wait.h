#pragma once
// Waiting in tests for something the program does on another thread: poll
// the condition itself until it holds. The bound only turns a hang into a
// failure; a working program on a busy machine never comes near it, so it
// never decides a result.
#include <chrono>
#include <thread>

namespace tlv::test {

// How long a test waits before it calls a hang a hang.
inline constexpr std::chrono::minutes kHangBound{5};

// True as soon as `ready()` holds; false only after the hang bound. Real
// time on purpose: the program's sleep scale and test clock do not shorten it.
template <class Ready>
bool wait_until(Ready&& ready, std::chrono::steady_clock::duration bound = kHangBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tlv::test
