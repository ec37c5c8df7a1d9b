// The apply step of an update is not part of the program yet: its mode says
// so in the log and changes nothing. The uninstaller runs its whole dialog.
#include "base/log.h"
#include "main/command_line.h"
#include "uninstall/uninstall.h"

namespace tlv::app {

void apply_update_mode(const ApplyUpdateArgs&) {
  log_line(
      "[ACTUALIZAR] La instalación de actualizaciones aún no está disponible; no se hizo nada");
}

void uninstall_mode() { uninstall::uninstall(); }

}  // namespace tlv::app
