/*
 * Works out the path of the XDG autostart entry from XDG_CONFIG_HOME, or else from .config in the
 * home folder, without touching the disk.
 */
#include "autostart/autostart.h"

#include "base/files.h"
#include "common/identity.h"
#include "os/path_form.h"
#include "os/system.h"

namespace tlv::autostart {

std::filesystem::path xdg_autostart_file() {
  std::filesystem::path base;
  if (auto config = os::env_get("XDG_CONFIG_HOME"); config && !config->empty()) {
    std::filesystem::path p = path_from_utf8(*config);
    // The XDG rules have relative values ignored, so these fall through to the home folder.
    if (os::path_is_absolute(p)) base = p;
  }
  if (base.empty()) {
    std::filesystem::path home;
    if (auto h = os::env_get("HOME"); h && !h->empty()) {
      home = path_from_utf8(*h);
    } else if (auto k = os::known_folder(os::KnownFolder::Profile)) {
      home = *k;
    }
    base = home / ".config";
  }
  return base / "autostart" / path_from_utf8(std::string(kAppId) + ".desktop");
}

}  // namespace tlv::autostart
