// Running the one-shot modes of the command line.
#include "common/identity.h"
#include "main/command_line.h"
#include "uninstall/uninstall.h"
#include "os/console.h"

namespace tlv::app {

void uninstall_mode() { uninstall::uninstall(); }

bool run_one_shot_mode(const std::vector<std::string>& words) {
  const OneShot choice = choose_one_shot_mode(words);
  switch (choice.mode) {
    case OneShotMode::ApplyUpdate:
      apply_update_mode(choice.apply);
      return true;
    case OneShotMode::Uninstall:
      uninstall_mode();
      return true;
    case OneShotMode::Version: {
      // The windowed program has no console: the line reaches only a
      // redirected standard output, byte for byte.
      const std::string line = std::string(kAppName) + " v" + std::string(kAppVersion) + "\n";
      os::write_stdout(line);
      return true;
    }
    case OneShotMode::None:
      break;
  }
  return false;
}

}  // namespace tlv::app
