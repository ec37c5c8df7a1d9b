#pragma once
// Starting a program that outlives this one: not kept in the child registry
// (quitting does not kill it), never waited for, no handle kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tlv::core {

struct DetachedOptions {
  std::filesystem::path program;  // full path
  std::vector<std::string> args;  // arguments after the program, UTF-8
  std::optional<std::filesystem::path> cwd;
  bool hidden = false;  // no console window on Windows (CREATE_NO_WINDOW)
};

Status spawn_detached(const DetachedOptions& options);

// One argument quoted by the rules that the Windows C runtime reverses when it
// splits a command line (backslashes doubled only before a double quote).
std::string windows_quote_argument(const std::string& arg);
// Program and arguments joined into one Windows command line.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace tlv::core
