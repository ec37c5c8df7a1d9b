#pragma once
// Child processes: always an argument list, never a shell line; standard
// input from the null device; close-on-exec everywhere; no console window on
// Windows. Every running child is kept in a registry so that quitting the
// program kills them all.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tlv::os {

enum class OutputMode { Pipe, Discard, File };

struct SpawnOptions {
  std::filesystem::path program;  // full path or a name searched on PATH
  std::vector<std::string> args;  // arguments after the program, UTF-8
  std::optional<std::filesystem::path> cwd;
  OutputMode out = OutputMode::Pipe;
  OutputMode err = OutputMode::Pipe;
  std::filesystem::path out_file;                              // with OutputMode::File
  std::filesystem::path err_file;                              // with OutputMode::File
  std::vector<std::pair<std::string, std::string>> env_extra;  // added to the environment
};

struct Child;  // opaque, owned through ChildHandle
using ChildHandle = std::shared_ptr<Child>;

Result<ChildHandle> spawn(const SpawnOptions& options);

// Reads whatever the piped streams have; calls on_out / on_err with each
// chunk. Returns when both pipes reached end of file or after `timeout`
// (absent: no limit). Never deadlocks on one full pipe: both are drained.
// A callback answering false stops reading early (the child keeps running).
// Answers true once both piped streams reached end of file (streams that are
// not piped count as ended); false on time-out or early stop.
using ChunkSink = std::function<bool(std::string_view)>;
bool drain(const ChildHandle& child, const ChunkSink& on_out, const ChunkSink& on_err,
           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Exit code once the child has ended; absent while it runs. A POSIX child
// ended by a signal answers 128 + the signal number; a killed Windows child 1.
std::optional<int> poll(const ChildHandle& child);
// Waits for the end; absent on time-out.
std::optional<int> wait(const ChildHandle& child,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// Kills the child (and, on Windows, its job object); safe after it ended.
void kill(const ChildHandle& child);
// The signal that ended a POSIX child; absent while it runs, when it exited
// by itself, and always on Windows, where a killed child gives only its exit
// code.
std::optional<int> end_signal(const ChildHandle& child);
std::uint32_t pid(const ChildHandle& child);

struct RunOutput {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};
// Spawns, drains both pipes into memory, waits; kills on time-out.
Result<RunOutput> run_capture(SpawnOptions options,
                              std::optional<std::chrono::milliseconds> timeout);

// Kills every child still running; the program's exit routine calls it.
void kill_all_children();

// Finds a program on PATH (";"-separated with ".exe" on Windows, ":" on POSIX).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The command-line text of a Windows child, quoted so that the C runtime's
// splitting gives back exactly `args`. Refuses a program name with a quote,
// an argument with a NUL, and, for a batch script, arguments holding the
// command interpreter's special characters.
Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args);
std::string quote_windows_argument(std::string_view arg);

}  // namespace tlv::os
