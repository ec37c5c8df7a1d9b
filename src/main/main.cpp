#include <string>
#include <vector>

#include "base/log.h"
#include "main/app.h"
#include "main/command_line.h"
#include "os/log_hook.h"
#include "os/memory.h"

int main(int argc, char** argv) {
  tlv::os::memory_limits_at_start();
  // The platform layer logs through the program's log, which sits above it.
  tlv::os::set_log_hook([](std::string_view message) { tlv::log_line(message); });
  const std::vector<std::string> words = tlv::app::command_line_words(argc, argv);
  if (tlv::app::run_one_shot_mode(words)) return 0;
  return tlv::app::resident_main(tlv::app::start_flags(words));
}
