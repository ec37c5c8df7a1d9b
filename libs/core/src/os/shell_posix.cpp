#include <cstdio>

#include "os/process.h"
#include "os/shell.h"
#include "os/system.h"

namespace tlv::os {

namespace {

bool has_display() { return env_get("DISPLAY") || env_get("WAYLAND_DISPLAY"); }

}  // namespace

bool shell_open(const std::string& target) {
  auto args = xdg_open_arguments(target);
  if (!args) return false;
  SpawnOptions options;
  options.program = "xdg-open";
  options.args = std::move(*args);
  options.out = OutputMode::Discard;
  options.err = OutputMode::Discard;
  auto child = spawn(options);
  if (!child) return false;
  // xdg-open hands the target over and ends; a handler that keeps it busy
  // longer has taken the target, which counts as opened.
  const auto code = wait(*child, std::chrono::seconds(15));
  return !code || *code == 0;
}

BoxAnswer message_box(const BoxRequest& request) {
  if (has_display() && find_on_path("zenity")) {
    SpawnOptions options;
    options.program = "zenity";
    options.args = zenity_arguments(request);
    options.err = OutputMode::Discard;
    auto run = run_capture(options, std::nullopt);
    if (run && run->exit_code >= 0) return zenity_answer(request, run->exit_code, run->out);
  }
  const std::string line = box_stderr_line(request);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return box_answer_when_not_shown(request);
}

}  // namespace tlv::os
