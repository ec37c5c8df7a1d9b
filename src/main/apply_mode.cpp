// The apply step of an update, run by the copy of the program that the
// install run started: it replaces the installation and starts it again.
#include "main/command_line.h"
#include "upd/apply.h"

namespace tlv::app {

void apply_update_mode(const ApplyUpdateArgs& args) {
  upd::ApplyRequest request;
  request.new_path = args.new_dir;
  request.install = args.install_dir;
  request.version = args.new_version;
  request.from = args.old_version;
  request.pid = args.wait_pid;
  request.quiet = args.quiet;
  request.no_relaunch = args.no_relaunch;
  (void)upd::update_apply(request);
}

}  // namespace tlv::app
