/*
 * Runs a program through run_capture and folds the outcome into one code and one text, and doubles
 * quotes for PowerShell strings. Failing to start and timing out both give code -1, with the
 * reason in the text.
 */
#include "os/system_tool.h"

#include "common/utf8.h"
#include "os/process.h"

namespace tlv::os {

ProcessOutput run_system_tool(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  auto run = run_capture(std::move(options), timeout);
  if (!run) return ProcessOutput{-1, run.error()};
  ProcessOutput out;
  // Output gathered before a time-out is kept, and the note is appended to it.
  out.text = utf8_lossy(run->out + run->err);
  if (run->timed_out) {
    out.code = -1;
    if (!out.text.empty()) out.text += ' ';
    out.text += "(no terminó a tiempo)";
  } else {
    out.code = run->exit_code;
  }
  return out;
}

std::string powershell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out += c;
    if (c == '\'') {
      out += c;
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      out += text[i + 1];
      out += text[i + 2];
      i += 2;
      // The index has already moved to the third byte, so i - 2 is where the character starts.
      // U+2019 (E2 80 99) comes out twice, a dash such as E2 80 94 once.
      if (third >= 0x98 && third <= 0x9B) out += text.substr(i - 2, 3);
    }
  }
  return out;
}

}  // namespace tlv::os
