// One resident copy per installation: the instance record and the probe of
// the port it names; and the one exit routine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "appwin/appwin.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "common/clock.h"
#include "common/identity.h"
#include "jobs/jobs.h"
#include "main/app.h"
#include "main/desktop.h"
#include "main/instance_answer.h"
#include "loopback/http_server.h"
#include "tray/tray.h"
#include "os/pid_wait.h"
#include "os/process.h"
#include "os/shell.h"
#include "os/system.h"

namespace tlv::app {

namespace {

std::optional<std::uint16_t> port_of(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("port");
  if (it == record.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint16_t>(it->get<std::uint64_t>() % 65536);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint16_t>(it->get<std::int64_t>() % 65536);
  return std::nullopt;
}

// Whether the process that the record names still runs (not this one: a
// record with our own id was left by an earlier process that had it).
bool record_pid_runs(const Json& record) {
  if (!record.is_object()) return false;
  auto it = record.find("pid");
  if (it == record.end() || !it->is_number_integer() || it->is_number_float()) return false;
  const std::int64_t pid = it->get<std::int64_t>();
  if (pid <= 0 || pid > 0xFFFFFFFFLL || pid == static_cast<std::int64_t>(os::current_process_id()))
    return false;
  return os::pid_wait_end(static_cast<std::uint32_t>(pid), std::chrono::milliseconds(0)) ==
         os::PidWait::TimedOut;
}

}  // namespace

std::optional<std::string> version_if_other(const std::optional<std::string>& version) {
  if (!version || *version == kAppVersion) return std::nullopt;
  return version;
}

bool single_instance_check(bool startup_flag) {
  auto record = json_file_value(data_dir() / "instancia.json", kCapRecord);
  if (!record) return true;
  auto port = port_of(*record);
  if (!port) return true;
  auto answer = loopback::local_instance_get(*port, "/api/version");
  if (!answer) return true;
  const std::string port_text = std::to_string(*port);
  switch (instance_answerer(*answer, installation_id(), record_pid_runs(*record))) {
    case Answerer::Nobody:
      return true;
    case Answerer::OtherInstallation:
      // Its window is not ours to show: this copy takes another port.
      log_line("Otra instalación de Tolvana responde en el puerto " + port_text +
               " (el que anotó la última copia de esta): esta copia arranca en otro puerto");
      return true;
    case Answerer::ThisInstallation:
      break;
  }
  log_line("Otra copia de esta instalación ya está abierta en el puerto " + port_text +
           (startup_flag ? ": esta no arranca" : ": esta no arranca y muestra esa ventana"));
  if (startup_flag) return false;
  std::optional<std::string> running;
  if (auto it = record->find("version"); it != record->end() && it->is_string())
    running = it->get<std::string>();
  if (auto other = version_if_other(running)) {
    os::info_box("Ya hay un Tolvana abierto (v" + *other + ") y esta es la v" +
                     std::string(kAppVersion) +
                     ".\n\nCiérralo desde su ícono en la bandeja (clic derecho → Salir) y vuelve a "
                     "abrir Tolvana.",
                 std::string(kAppName));
  }
  if (!loopback::local_instance_get(*port, "/api/show")) {
    appwin::app_window_set_url("http://127.0.0.1:" + port_text + "/");
    appwin::app_window_open();
  }
  return false;
}

void quit_app(bool close_window) {
  log_line("Saliendo");
  // Running jobs end as cancelled, so that each removes its half-made video
  // and its work folder, and one recording its video ends as it ends; one
  // that does not end in time is cut off below.
  if (!jobs::jobs_end_for_quit(std::chrono::seconds(10))) {
    log_line("[TRABAJO] Un trabajo no terminó a tiempo al salir y se cortó");
  }
  auto path = data_dir() / "instancia.json";
  if (auto record = json_file_value(path, kCapRecord); record && record->is_object()) {
    auto it = record->find("pid");
    if (it != record->end() && it->is_number_integer() && !it->is_number_float() &&
        it->get<std::int64_t>() == static_cast<std::int64_t>(os::current_process_id())) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  if (close_window) app_window_close();
  tray::tray_quit();
  // No ffmpeg or other child of a job may outlive the program.
  os::kill_all_children();
  sleep_for(std::chrono::milliseconds(300));
  std::fflush(stdout);
  std::_Exit(0);
}

void quit_keep_window() { quit_app(false); }
void quit_close_window() { quit_app(true); }

}  // namespace tlv::app
