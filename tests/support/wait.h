#pragma once
// Waiting in tests for something the program does on another thread: poll
// the condition itself until it holds. The bound only turns a hang into a
// failure; a working program on a busy machine never comes near it, so it
// never decides a result.
#include <chrono>
#include <thread>

namespace tlv::test {

// How long a test waits before it calls a hang a hang. Far above what a
// working program takes on a machine with every core busy (a real-ffmpeg job
// there can take minutes), and below ctest's own bound for the whole binary.
inline constexpr std::chrono::minutes kHangBound{30};

// The same bound for a tool a test runs itself (ffmpeg making a fixture,
// frame digests, a picture comparison): a limit there only catches a hang.
inline constexpr std::chrono::minutes kToolBound{30};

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
