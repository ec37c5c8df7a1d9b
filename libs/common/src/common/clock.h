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
// Test seam: with `on`, steady_now also moves on by the part of each
// sleep_for that the scale cut, so a time limit measured on the clock is
// reached after as many shortened waits as real ones would take.
void set_clock_follows_sleep_for_tests(bool on);

}  // namespace tlv
