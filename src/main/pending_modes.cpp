// The apply step of an update is not part of the program yet: its mode says
// so in the log and changes nothing.
#include "base/log.h"
#include "main/command_line.h"

namespace tlv::app {

void apply_update_mode(const ApplyUpdateArgs&) {
  log_line(
      "[ACTUALIZAR] La instalación de actualizaciones aún no está disponible; no se hizo nada");
}

}  // namespace tlv::app
