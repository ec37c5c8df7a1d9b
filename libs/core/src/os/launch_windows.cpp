// Explorer for selecting a file, CreateProcessW for detached programs.
#include <windows.h>

#include <string>
#include <vector>

#include "os/launch.h"
#include "os/utf16.h"

namespace tlv::os {
namespace {

std::wstring wide(std::string_view text) { return wide_from_utf8(text); }

// The standard quoting of one argument for CommandLineToArgvW and the C
// runtime: quotes when needed, backslashes doubled before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument takes the quoted way too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote they
    // are doubled and one more escapes the quote, so a\"b is written a\\\"b; before anything else
    // they stay as they are.
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  // The closing quote comes next, so backslashes at the end are doubled as well.
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// The command line is taken by value because CreateProcessW may write into the buffer it gets.
bool create_detached(const std::wstring* application, std::wstring command_line,
                     const std::optional<std::filesystem::path>& cwd) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd ? cwd->wstring() : std::wstring();
  const BOOL ok = ::CreateProcessW(
      application ? application->c_str() : nullptr, command_line.data(), nullptr, nullptr, FALSE,
      CREATE_NEW_PROCESS_GROUP, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  if (!ok) return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

bool shell_select_file(const std::string& path) {
  // The select argument goes in raw: append_quoted would escape the quotes inside it.
  std::wstring line = L"explorer.exe " + wide(explorer_select_argument(path));
  return create_detached(nullptr, std::move(line), std::nullopt);
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& cwd) {
  const std::wstring application = program.wstring();
  std::wstring line;
  append_quoted(line, application);
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, wide(arg));
  }
  // Without a folder no application is named, and CreateProcessW searches for the first word of
  // the command line.
  const bool has_folder = program.has_parent_path();
  return create_detached(has_folder ? &application : nullptr, std::move(line), cwd);
}

}  // namespace tlv::os
