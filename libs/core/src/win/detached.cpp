/*
 * Builds Windows command lines as text: a program and its arguments are quoted one by one and
 * joined with spaces, while a cmd script goes in unescaped.
 */
#include "win/detached.h"

namespace tlv::core {

std::string windows_quote_argument(const std::string& arg) {
  // An empty argument has to become a pair of quotes, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes right before a quote would escape it, so one backslash there becomes three: 1 *
    // 2 + 1.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = windows_quote_argument(program);
  for (const auto& a : args) {
    line += ' ';
    line += windows_quote_argument(a);
  }
  return line;
}

// With /s, cmd drops only the first and the last quote after /c, so quotes inside the script
// survive.
std::string cmd_script_command_line(const std::string& cmd_path, const std::string& script) {
  return windows_quote_argument(cmd_path) + " /s /c \"\"" + script + "\"\"";
}

}  // namespace tlv::core
