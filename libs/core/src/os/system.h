#pragma once
// The platform layer's view of the system: environment, known folders, the
// executable's own path, secure random bytes, local time, processes.
// Windows and POSIX backends sit beside this header; nothing outside
// libs/core calls the operating system directly. All text is UTF-8.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tlv::os {

// Environment variable as UTF-8; absent when unset or not valid text.
std::optional<std::string> env_get(const std::string& name);
// Sets or removes a variable of this process's environment (children
// started later inherit it).
bool env_set(const std::string& name, const std::string& value);
bool env_unset(const std::string& name);

enum class KnownFolder { Videos, Downloads, Profile };
// The system's known folder (Windows shell; XDG user dirs on Linux); absent
// when the system does not know it.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// Full path of the running executable; absent when it cannot be had.
std::optional<std::filesystem::path> executable_path();

// Bytes from the system's cryptographically secure random source.
void secure_random(void* out, std::size_t size);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time_now();

// Seconds since 1970 from the precise system clock.
double unix_time_now();

struct ProcessEntry {
  std::string exe_name;  // executable file name, e.g. "Mirvo.exe"
  std::uint32_t pid;
};
std::vector<ProcessEntry> process_list();
std::optional<std::filesystem::path> process_image_path(std::uint32_t pid);
std::uint32_t current_process_id();
bool process_terminate(std::uint32_t pid);
// When the process started, in the system's own units: with its id it names
// one process, not a later one that got the same id. Absent when no such
// process runs (one that has ended but not yet been reaped included) or when
// it cannot be queried (another user's); 0 when it runs but the system
// cannot say when it started.
std::optional<std::uint64_t> process_start_stamp(std::uint32_t pid);

// Below-normal priority with power throttling where the system has it.
void lower_process_priority();

}  // namespace tlv::os
