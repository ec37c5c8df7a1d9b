#pragma once
// Starting a program that outlives this one: not kept in the child registry
// (quitting does not kill it), never waited for, no handle kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tlv::os {

struct DetachedOptions {
  std::filesystem::path program;  // full path
  std::vector<std::string> args;  // arguments after the program, UTF-8
  std::optional<std::filesystem::path> cwd;
  bool hidden = false;  // no console window on Windows (CREATE_NO_WINDOW)
  // Cut loose from this program: on Windows no console at all and a process
  // group of its own (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP); on POSIX
  // systems every standard stream on the null device (a new session is
  // always made).
  bool own_group = false;
  // Windows only: the command line as it stands, for programs that do not
  // split their command line by the C runtime's rules (cmd.exe).
  std::optional<std::string> raw_command_line;
};

// The command line that runs a batch file through cmd.exe: "/s /c" with the
// quoted path quoted once more, so cmd keeps it whole whatever characters
// (& ^ ( ) and blanks) the path holds.
std::string cmd_script_command_line(const std::string& cmd_path, const std::string& script);

Status spawn_detached(const DetachedOptions& options);

}  // namespace tlv::os
