// The portable half of the child-process layer: the capture run built on the
// backend's spawn / drain / wait / kill, and the Windows command-line text.
#include "os/process.h"

#include <algorithm>
#include <cctype>

namespace tlv::os {

Result<RunOutput> run_capture(SpawnOptions options,
                              std::optional<std::chrono::milliseconds> timeout) {
  auto child = spawn(options);
  if (!child) return fail(child.error());
  const auto start = std::chrono::steady_clock::now();
  RunOutput result;
  drain(
      *child,
      [&](std::string_view chunk) {
        result.out.append(chunk);
        return true;
      },
      [&](std::string_view chunk) {
        result.err.append(chunk);
        return true;
      },
      timeout);
  std::optional<std::chrono::milliseconds> left;
  if (timeout) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    left = std::max(*timeout - spent, std::chrono::milliseconds(0));
  }
  std::optional<int> code = wait(*child, left);
  if (!code) {
    result.timed_out = true;
    kill(*child);
    code = wait(*child, std::nullopt);
  }
  result.exit_code = code.value_or(-1);
  return result;
}

namespace {

bool ends_with_ci(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - tail.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t i = 0;
  while (true) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled, so that the closing quote stays a quote.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(arg[i]);
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  // The program word has no escapes: quotes only group, so it cannot hold one.
  if (program.empty() ||
      program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return fail("Nombre de programa no válido");
  }
  // A batch script runs under the command interpreter, which reads these
  // characters as its own syntax whatever the quoting: refuse them there.
  const bool batch = ends_with_ci(program, ".bat") || ends_with_ci(program, ".cmd");
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return fail("Argumento no válido");
    if (batch && a.find_first_of("\"%!^&|<>\r\n") != std::string::npos) {
      return fail("Argumento no permitido para un guion por lotes");
    }
    line.push_back(' ');
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace tlv::os
