// The open action: the page asks the program to open one thing from a short
// fixed list. Addresses from the page are confined to https and mailto,
// files to the program's own outputs inside the output folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "common/identity.h"
#include "handlers/handlers.h"
#include "os/entry_kind.h"
#include "os/final_path.h"
#include "os/launch.h"
#include "os/shell.h"

namespace fs = std::filesystem;

namespace tlv::handlers {
namespace {

// Gate for the two branches that start a program: whatever os::entry_kind reports as something
// other than a file makes them answer "ok" false before start is called.
bool regular_file_no_link(const fs::path& path) {
  return os::entry_kind(path) == os::EntryKind::file;
}

// Looks at the last extension only, so "clip.mp4.exe" counts as ".exe" and fails. Just A to Z are
// lowered, whatever the locale: "clip.MP4" passes.
bool output_extension(const fs::path& path) {
  std::string ext = path_to_utf8(path.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext == ".mp4" || ext == ".jpg" || ext == ".txt";
}

// Only what the program itself writes into the output folder may be played:
// never a program or script that something else put there, also not behind
// a link named like a video.
bool playable_output(std::string_view path_text) {
  const fs::path path = path_from_utf8(path_text);
  std::error_code ec;
  // This check follows links, so a link to a regular file passes it; that is why the resolved
  // target is examined next. With the error code, a failed lookup gives false instead of throwing.
  if (!fs::is_regular_file(path, ec)) return false;
  const std::optional<fs::path> target = os::final_path(path);
  // Both names must pass: "a.mp4" linking to "b.exe" fails on its target, and "a.exe" linking to
  // "b.mp4" fails on its own name.
  return target && output_extension(path) && output_extension(*target);
}

}  // namespace

OpenSystem system_open() {
  return OpenSystem{[](const std::string& target) { return os::shell_open(target); },
                    [](const std::string& path) { return os::shell_select_file(path); },
                    [](const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& cwd) { return os::start_detached(program, args, cwd); }};
}

Json open_action(const Json& body) { return open_action(body, system_open()); }

// Compares "what" with each known word in turn; the matching branch makes at most one call on
// `system`, whose result becomes "ok". Passing another OpenSystem runs the same checks without
// touching the shell.
Json open_action(const Json& body, const OpenSystem& system) {
  const auto reply = [](bool ok) { return Json{{"ok", ok}}; };
  if (json_text(json_member(body, "what")) == nullptr) return reply(false);
  const std::string what = json_text_or(body, "what");

  if (what == "url") {
    if (json_text(json_member(body, "url")) == nullptr) return reply(false);
    const std::string url = json_text_or(body, "url");
    if (!url.starts_with("https://") && !url.starts_with("mailto:")) return reply(false);
    return reply(system.open(url));
  }
  if (what == "log") return reply(system.open(path_to_utf8(data_dir() / "tolvana.log")));
  if (what == "clips") return reply(system.open(path_to_utf8(clips_folder())));
  if (what == "salida") {
    const fs::path folder = output_folder();
    std::error_code ec;
    // Creates the folder when it does not exist yet, so there is something to open. An error here
    // does not end the action; the reply comes from the open call.
    fs::create_directories(folder, ec);
    return reply(system.open(path_to_utf8(folder)));
  }
  if (what == "sitio") return reply(system.open(std::string(kSiteUrl)));
  if (what == "donar") return reply(system.open(std::string(kDonateCardUrl)));
  if (what == "paypal") return reply(system.open(std::string(kDonatePaypalUrl)));
  if (what == "gemini") return reply(system.open(std::string(kGeminiKeyUrl)));
  if (what == "archivo" || what == "reproducir") {
    if (json_text(json_member(body, "path")) == nullptr) return reply(false);
    const std::optional<std::string> path = path_in_output(json_text_or(body, "path"));
    if (!path) return reply(false);
    // Selecting does not open the file, so any extension will do here; "reproducir" goes on to the
    // stricter check.
    if (what == "archivo") return reply(system.select(*path));
    if (!playable_output(*path)) return reply(false);
    return reply(system.open(*path));
  }
  if (what == "mirvo") {
    const fs::path folder = sibling_folder();
    const fs::path program = folder / path_from_utf8(kSiblingExeName);
    if (!regular_file_no_link(program)) return reply(false);
    // Program, argument and working folder are all set here; the body contributes only the word
    // that chose the branch.
    return reply(system.start(program, {"--visor"}, folder));
  }
  if (what == "desinstalar") {
    const fs::path folder = exe_dir();
    const fs::path program = folder / path_from_utf8(kExeFileName);
    if (!regular_file_no_link(program)) return reply(false);
    return reply(system.start(program, {"--uninstall"}, folder));
  }
  // An unknown word, including an empty one, ends here with nothing opened.
  return reply(false);
}

}  // namespace tlv::handlers
