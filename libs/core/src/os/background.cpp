#include "os/background.h"

#include <exception>
#include <thread>

#include "os/log_hook.h"

namespace tlv::os {
namespace {

void run_logged(const std::string& name, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log_hooked("[HILO] " + name + ": " + e.what());
  } catch (...) {
    log_hooked("[HILO] " + name + ": excepción desconocida");
  }
}

}  // namespace

bool start_background(std::string_view name, std::function<void()> work) {
  try {
    std::thread([name = std::string(name), work = std::move(work)] {
      thread_name_set(name);
      run_logged(name, work);
    }).detach();
    return true;
  } catch (...) {
    // No thread (resources exhausted): the caller decides what its work
    // becomes.
    try {
      log_hooked("[HILO] " + std::string(name) + ": no se pudo iniciar");
    } catch (...) {
      // Out of memory as well: the answer still says it.
    }
    return false;
  }
}

}  // namespace tlv::os
