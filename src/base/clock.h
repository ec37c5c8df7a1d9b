#pragma once
// One clock and one sleep for the whole program, so tests can make long
// waits short.
#include <chrono>

namespace tlv {

using SteadyTime = std::chrono::steady_clock::time_point;
SteadyTime steady_now();
void sleep_for(std::chrono::milliseconds duration);
// Test seam: sleep_for waits `duration * factor` (factor in (0, 1]).
void set_sleep_scale_for_tests(double factor);

}  // namespace tlv
