// The apply step of an update and the uninstaller are not part of the
// program yet: their modes say so in the log and change nothing.
#include "base/log.h"
#include "main/command_line.h"

namespace tlv::app {

void apply_update_mode(const ApplyUpdateArgs&) {
  log_line(
      "[ACTUALIZAR] La instalación de actualizaciones aún no está disponible; no se hizo nada");
}

void uninstall_mode() {
  log_line("[DESINSTALAR] El desinstalador aún no está disponible; no se hizo nada");
}

}  // namespace tlv::app
