// Resident start-up: data folder, settings, icon, priority, token and page,
// the server on the first free port from 8790, the six workers, the
// instance record, the start line, the update state, window and icon.
#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "appwin/appwin.h"
#include "assets/assets.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/leftovers.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/identity.h"
#include "common/utf8.h"
#include "http/http.h"
#include "main/app.h"
#include "main/desktop.h"
#include "tray/tray.h"
#include "self_update/self_update.h"
#include "os/background.h"
#include "os/entry_kind.h"
#include "os/quit_signals.h"
#include "os/shell.h"
#include "os/system.h"

namespace tlv::app {

namespace {

// The ports tried are twenty in a row: 8790 up to 8790 + 20 - 1 = 8809.
constexpr std::uint16_t kFirstPort = 8790;
constexpr int kPortCount = 20;

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

void write_icon_file(const std::filesystem::path& path) {
  // A file already there is kept as it is; the embedded icon is written only when the path holds
  // no file.
  if (os::entry_kind(path) == os::EntryKind::file) return;
  auto bytes = assets::asset_bytes(assets::Asset::Icon);
  write_told("el ícono del programa", write_file_atomic(path, bytes));
}

// Needs the port the server really got, so it runs after the port search. If the folder cannot be
// created, nothing is written and start-up goes on.
void write_instance_record(std::uint16_t port) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir(), ec);
  if (ec) return;
  Json record = Json::object();
  record["port"] = port;
  record["pid"] = os::current_process_id();
  record["version"] = kAppVersion;
  // Without it a second start cannot find this copy and starts one more.
  write_told("instancia.json", write_file_atomic(data_dir() / "instancia.json", json_compact(record)));
}

// The update state is set up on every start, even when no check is due. The task takes `state` by
// copy, because this function returns without waiting for it.
void start_update_check() {
  auto state = self_update::update_state_init([] { quit_close_window(); });
  if (!self_update::update_check_due_at_start(*state, os::unix_time_now())) return;
  (void)os::start_background("buscar-version",
                             [state] { self_update::update_check_delayed(state); });
}

}  // namespace

// Words must match exactly and may come in any order. Unknown words are ignored and a repeated one
// changes nothing.
StartFlags start_flags(const std::vector<std::string>& words) {
  StartFlags flags;
  for (const auto& w : words) {
    if (w == "--startup") flags.startup = true;
    if (w == "--no-window") flags.no_window = true;
    if (w == "--no-tray") flags.no_tray = true;
  }
  return flags;
}

// Returns only when start-up stops early, because the single-instance check says so or no port
// could be opened, and then with 0. Otherwise it ends in the endless wait at the bottom.
int resident_main(const StartFlags& flags) {
  appwin::app_window_set_title(std::string(kAppName));
  if (!single_instance_check(flags.startup)) return 0;
  // Ended from outside (a log-out, a service manager, Ctrl+C): quit as "Salir" does.
  os::quit_signals_watch([] { quit_keep_window(); });

  std::error_code ec;
  std::filesystem::create_directories(data_dir(), ec);
  // What a crash or a power cut left goes; what another copy of the program
  // is working on stays (that copy may only have been too busy to answer
  // the single-instance probe).
  const LeftoversSwept swept = leftovers_sweep(data_dir(), output_folder());
  if (swept.temporaries > 0) {
    log_line("Archivos temporales abandonados borrados: " + std::to_string(swept.temporaries));
  }
  (void)settings_load();
  auto icon_path = data_dir() / "tolvana.ico";
  write_icon_file(icon_path);
  os::lower_process_priority();

  // The server's body-limit callback and the six workers each hold this shared pointer, so the
  // context stays alive as long as one of them does.
  auto context = std::make_shared<http::WebContext>();
  // Made anew on each start and put both in the context and in the page, so a page served by this
  // run carries the token this run knows.
  context->token = random_id();
  const std::string page(assets::asset_bytes(assets::Asset::Page));
  // The placeholders are filled once here, not per request; the page must be complete before the
  // workers start.
  context->page =
      replace_all(replace_all(page, "__TOKEN__", context->token), "__VERSION__", kAppVersion);
  context->quit = [] { quit_keep_window(); };

  loopback::HttpServerPtr server;
  // Stops at the first port that opens: with 8790 and 8791 taken, i = 2 gives 8792. The context is
  // already filled here because the callback reads it.
  for (int i = 0; i < kPortCount && !server; ++i) {
    auto started = loopback::http_server_start(static_cast<std::uint16_t>(kFirstPort + i),
                                               [context](const loopback::HttpRequestHead& head) {
                                                 return http::request_body_limit(head, *context);
                                               });
    if (started) server = *started;
  }
  // Leaving here comes before the workers and the instance record, so a failed start never
  // overwrites the record with a port it does not have.
  if (!server) {
    log_line("No se pudo abrir el servidor local: los puertos " + std::to_string(kFirstPort) +
             " a " + std::to_string(kFirstPort + kPortCount - 1) + " están ocupados; Tolvana no "
             "arranca");
    os::info_box("No se pudo abrir el servidor local de Tolvana (puertos ocupados).",
                 std::string(kAppName));
    return 0;
  }
  // The workers share one server and one context. The names run from "http-1" to "http-6".
  for (int i = 0; i < 6; ++i)
    (void)os::start_background("http-" + std::to_string(i + 1),
                               [server, context] { http::http_worker(*server, *context); });

  std::uint16_t port = loopback::http_server_port(*server);
  http::server_port_set(port);
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  appwin::app_window_set_url(address);
  // Written after the workers are started, so a second start that reads the record is sent to a
  // port that is already being served.
  write_instance_record(port);
  log_line(std::string(kAppName) + " v" + std::string(kAppVersion) + " en marcha · " + address +
           " · clips: " + utf8_lossy(path_to_utf8(clips_folder())) +
           " · salida: " + utf8_lossy(path_to_utf8(output_folder())));

  start_update_check();

  // Either flag keeps the window from opening by itself. The tray depends on its own flag alone,
  // so a "--startup" run still shows the icon.
  if (!flags.no_window && !flags.startup)
    (void)os::start_background("ventana", [] { appwin::app_window_open(); });
  if (!flags.no_tray) {
    tray::TrayConfig tray;
    tray.name = std::string(kAppName);
    tray.tooltip = std::string(kAppName) + " v" + std::string(kAppVersion);
    tray.icon_path = icon_path;
    tray.show = tray_show_window;
    tray.hide = tray_hide_window;
    tray.is_shown = tray_window_shown;
    tray.get_autostart = tray_autostart_get;
    tray.set_autostart = tray_autostart_set;
    tray.quit = [] { quit_close_window(); };
    tray::tray_start(std::move(tray));
    sleep_for(std::chrono::milliseconds(300));
    tray::tray_notify("Tolvana está en la bandeja",
                      "Doble clic en el ícono para abrir la ventana. Clic derecho para salir.");
  }
  // The main thread has no work left but must not return: leaving main would end the process, and
  // the background workers with it.
  for (;;) sleep_for(std::chrono::hours(1));
}

}  // namespace tlv::app
