#pragma once
// The program's self-update. One process-wide state is shared by the start-up
// code, the update check, the page's actions and the status routes; it keeps
// across restarts (in "actualizacion/estado.json") when the last check ran,
// what it found and which version the user put aside.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tlv::self_update {

struct UpdateState {
  // Fixed at creation, read without the lock.
  std::filesystem::path data_folder;
  std::filesystem::path install_folder;
  std::string current_version;
  std::function<void()> quit_hook;
  bool dry_run = false;

  // Lock order: this lock, then the job table's lock or result_lock.
  std::mutex lock;
  std::string phase = "idle";
  std::string msg;
  Json last_check = 0;
  Json latest = nullptr;
  Json dismissed = nullptr;
  std::uint32_t pct = 0;
  bool waiting = false;

  std::mutex result_lock;
  Json result = nullptr;
};

// The product page shown when the program cannot install by itself.
std::string_view product_page();

// The update folder inside a data folder.
std::filesystem::path update_folder(const std::filesystem::path& data_folder);

// Creates the state at the first call; later calls return it and drop `quit`.
std::shared_ptr<UpdateState> update_state_init(std::function<void()> quit);
// The state when it was created, else null.
std::shared_ptr<UpdateState> update_state_get();
// A state of its own over the given folders (tests; never the shared one).
std::shared_ptr<UpdateState> update_state_load(const std::filesystem::path& data_folder,
                                               const std::filesystem::path& install_folder,
                                               std::function<void()> quit);

void update_set_progress(UpdateState& state, std::string_view phase,
                         std::optional<std::uint32_t> pct, std::string_view msg);
void update_download_progress(UpdateState& state, std::uint32_t pct);
// Writes "estado.json"; the state in memory stays as it is either way.
[[nodiscard]] Status update_state_save(UpdateState& state);
// `last_check` as a number; any other value counts as 0.
double update_last_check_seconds(UpdateState& state);

Json update_status(UpdateState& state);

// One check to its end on the calling thread; its outcome is in the state.
// Does nothing while a check or an install is under way.
void update_check(UpdateState& state);
// The same in two steps: the phase "checking" set at once (false, nothing
// changed, while a check or an install is under way), then the check.
bool update_check_begin(UpdateState& state);
void update_check_run(UpdateState& state);
// Thread body of the start-up's check, 8 s after start.
void update_check_delayed(std::shared_ptr<UpdateState> state);
// Whether start-up checks: the last check is more than a day before `now`
// (seconds since 1970) and [general] buscar_actualizaciones is not "no".
bool update_check_due_at_start(UpdateState& state, double now);

// Thread body of an install run, started by the action "install" once it set
// `waiting` and the phase "downloading". Returns when the run failed or ended
// in a dry run; after the hand-over the quit hook ends the process.
void update_install(std::shared_ptr<UpdateState> state);

// The page's action named by the body's "action": the status after it,
// extended with the action's own members ("ok", "ask", "msg").
std::optional<Json> update_action(const std::shared_ptr<UpdateState>& state, const Json& body);

// ---- values shared by the update code ---------------------------------------

// A JSON value as plain text: None, True/False, digits, text without quotes,
// compact JSON for arrays and objects.
std::string value_str(const Json& value);
// null, false, zero, "" and empty containers are false.
bool json_truthy(const Json& value);
// The type word of the check's messages: NoneType, bool, int, float, str,
// list, dict.
std::string json_type_name(const Json& value);

// A version as a list of integers: "v0.5.27" -> [0, 5, 27]; any bad piece
// makes the whole list [0].
using VersionPart = __int128;
std::vector<VersionPart> version_parts(std::string_view text);
// One piece: optional sign, Unicode decimal digits with single "_" between
// them, blanks around; absent on a bad piece or a value beyond 128 bits.
std::optional<VersionPart> version_part_next(std::string_view piece);
// True when `a` is a newer version than `b` (element-wise, longer wins ties).
bool version_newer(const std::vector<VersionPart>& a, const std::vector<VersionPart>& b);

}  // namespace tlv::self_update
