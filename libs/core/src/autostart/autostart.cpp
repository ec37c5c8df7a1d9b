#include "autostart/autostart.h"

#include "base/files.h"
#include "common/identity.h"
#include "common/utf8.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::core {

ProcessOutput run_system_tool(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  auto run = run_capture(std::move(options), timeout);
  if (!run) return ProcessOutput{-1, run.error()};
  ProcessOutput out;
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

std::filesystem::path xdg_autostart_file() {
  std::filesystem::path base;
  if (auto config = env_get("XDG_CONFIG_HOME"); config && !config->empty()) {
    std::filesystem::path p = path_from_utf8(*config);
    if (p.is_absolute()) base = p;
  }
  if (base.empty()) {
    std::filesystem::path home;
    if (auto h = env_get("HOME"); h && !h->empty()) {
      home = path_from_utf8(*h);
    } else if (auto k = known_folder(KnownFolder::Profile)) {
      home = *k;
    }
    base = home / ".config";
  }
  return base / "autostart" / path_from_utf8(std::string(kAppId) + ".desktop");
}

}  // namespace tlv::core
