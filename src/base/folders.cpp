/*
 * Works out where the program, its data, the videos and the recorder live. Most lookups try
 * several sources in turn, such as the environment, the settings and the system's known folders,
 * and end in a fixed default, so they always have an answer. The program's own folder is found
 * once and kept, and data_dir and installation_id build on it; the other lookups ask their sources
 * again at every call, so a changed setting can take effect without a restart.
 */
#include "base/folders.h"

#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "os/final_path.h"
#include "os/system.h"
#include "upd/sha.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

struct ExeDirState {
  std::once_flag once;
  std::mutex lock;
  fs::path found;
  std::optional<fs::path> for_tests;
};

// Made on first use, so it is ready even for a call that comes during static initialisation.
ExeDirState& exe_state() {
  static ExeDirState state;
  return state;
}

// A variable set to nothing counts as not set, so the caller goes on to its next source.
std::optional<fs::path> env_path(const char* name) {
  auto value = os::env_get(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

// The user's profile folder from the environment, else ".".
fs::path profile_base() {
  if (auto p = env_path("USERPROFILE")) return *p;
  if (auto p = env_path("HOME")) return *p;
  return fs::path(".");
}

// Where the recorder lives when nothing else says: "C:\Mirvo" on Windows,
// "$HOME/Mirvo" on other systems.
fs::path sibling_default_folder() {
#ifdef _WIN32
  return path_from_utf8("C:\\Mirvo");
#else
  if (auto home = env_path("HOME")) return *home / "Mirvo";
  return fs::path(".") / "Mirvo";
#endif
}

}  // namespace

fs::path exe_dir() {
  ExeDirState& state = exe_state();
  {
    // The test folder is looked at on every call, before the kept one, so it also works after the
    // real folder was found. It is copied out under the lock; `found` needs none, as call_once
    // orders its single write before the reads.
    std::lock_guard guard(state.lock);
    if (state.for_tests) return *state.for_tests;
  }
  std::call_once(state.once, [&] {
    auto exe = os::executable_path();
    if (exe && exe->has_parent_path()) {
      state.found = exe->parent_path();
    } else {
      state.found = fs::path(".");
    }
  });
  return state.found;
}

void set_exe_dir_for_tests(const fs::path& folder) {
  ExeDirState& state = exe_state();
  std::lock_guard guard(state.lock);
  state.for_tests = folder;
}

fs::path data_dir() { return exe_dir() / "data"; }

namespace {

// A folder as the system names it, whichever spelling reached it; parts of
// it not made yet follow the deepest part that exists, as written.
fs::path system_named(const fs::path& folder) {
  std::error_code ec;
  fs::path whole = fs::absolute(folder, ec).lexically_normal();
  if (ec) whole = folder.lexically_normal();
  std::vector<fs::path> missing;
  // Climbs until the system can name a folder, collecting the parts left behind. If only /a/link
  // exists of /a/link/data/x and leads to /b, "x" and then "data" are collected, and adding them
  // in reverse gives /b/data/x.
  for (fs::path at = whole;; at = at.parent_path()) {
    if (auto named = os::final_path(at)) {
      fs::path out = *named;
      for (auto part = missing.rbegin(); part != missing.rend(); ++part) out /= *part;
      return out;
    }
    // The root is its own parent, so without this stop the climb would not end.
    if (at == at.parent_path() || !at.has_filename()) return whole;
    missing.push_back(at.filename());
  }
}

}  // namespace

// The id depends on the data folder's path alone: the same folder reached by another spelling
// keeps it, and a moved one gets a new id. Any change to how the text is formed changes the ids of
// existing installs.
std::string installation_id() {
  std::string text = path_to_utf8(system_named(data_dir()));
#ifdef _WIN32
  // The system's name already tells folders apart; ids drawn before it was
  // asked for were lowered, and with the same lowering an install keeps its
  // id.
  text = lower_ascii(text);
#endif
  auto digest = upd::sha256(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The first 8 bytes of the digest, high half first, give 16 digits: 0x3f becomes "3f".
  for (std::size_t i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

fs::path videos_folder() {
  if (auto known = os::known_folder(os::KnownFolder::Videos)) return *known;
  return profile_base() / "Videos";
}

// The system's folder wins here and the variable only stands in for it, while in output_folder and
// clips_folder the variable comes first.
fs::path downloads_folder() {
  if (auto known = os::known_folder(os::KnownFolder::Downloads)) return *known;
  if (auto p = env_path("TLV_DESCARGAS")) return *p;
  return profile_base() / "Downloads";
}

fs::path output_folder() {
  if (auto p = env_path("TLV_OUT")) return *p;
  fs::path configured = setting_path(settings_load(), "general", "carpeta_salida");
  if (!configured.empty()) return configured;
  return videos_folder() / "Tolvana";
}

fs::path clips_folder() {
  if (auto p = env_path("TLV_CLIPS")) return *p;
  // Read from the recorder's settings, not the program's own, so both look in the same folder.
  std::string configured = setting_get(sibling_settings(), "general", "carpeta_clips");
  if (!configured.empty()) return path_from_utf8(configured);
  return videos_folder() / "Mirvo";
}

// A folder set by the user wins, then the one a running recorder was started from, then the
// default.
fs::path sibling_folder() {
  fs::path configured = setting_path(settings_load(), "general", "mirvo");
  if (!configured.empty()) return configured;
  for (const auto& process : os::process_list()) {
    if (!ascii_iequals(process.exe_name, kSiblingExeName)) continue;
    auto image = os::process_image_path(process.pid);
    // A process whose image path cannot be read is passed over, and the search goes on to the next
    // of that name.
    if (image && image->has_parent_path()) return image->parent_path();
  }
  return sibling_default_folder();
}

fs::path sibling_exe_path() { return sibling_folder() / path_from_utf8(kSiblingExeName); }

bool sibling_running() {
  for (const auto& process : os::process_list()) {
    if (ascii_iequals(process.exe_name, kSiblingExeName)) return true;
  }
  return false;
}

std::optional<std::string> sibling_gamertag() {
  std::string name(unicode::trim(setting_get(sibling_settings(), "general", "gamertag")));
  // A name of blanks only counts as no name.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace tlv
