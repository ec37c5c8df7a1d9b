/*
 * Stands in for desktop programs by writing shell scripts into a fresh folder and making that
 * folder the whole PATH, so a lookup by name finds a script or nothing. Each run of a recording
 * script leaves one file behind, and the readers turn those files back into argument lists and
 * process ids. Scripts run as separate processes, so a test polls with wait_until before it reads.
 */
#include "fake_tools.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "os/system.h"

namespace tlv::testing {
namespace fs = std::filesystem;

FakeTools::FakeTools() {
  root = fs::temp_directory_path() / path_from_utf8("tlv_fake_" + random_id());
  bin = root / "bin";
  fs::create_directories(bin);
  old_path = os::env_get("PATH").value_or("/usr/bin:/bin");
  os::env_set("PATH", path_to_utf8(bin));
}

FakeTools::~FakeTools() {
  os::env_set("PATH", old_path);
  std::error_code ec;
  fs::remove_all(root, ec);
}

void FakeTools::add(const std::string& name, bool keep_running) {
  const fs::path script = bin / path_from_utf8(name);
  std::ofstream out(script);
  // PATH holds only this folder, so the script calls its helpers by full path. The record is
  // renamed into place once complete, so a reader never sees half a list.
  out << "#!/bin/sh\n"
      << "out=\"$(/usr/bin/dirname \"$0\")/" << name << ".$$.args\"\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
      << "/bin/mv \"$out.tmp\" \"$out\"\n";
  // The loop stays in the same shell, so the pid in the record's name is that of the process still
  // running.
  if (keep_running) out << "while :; do /bin/sleep 1; done\n";
  out.close();
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void FakeTools::add_xprop() {
  const fs::path script = bin / "xprop";
  std::ofstream out(script);
  out << R"SH(#!/bin/sh
dir="$(/usr/bin/dirname "$0")"
if [ "$1" = "-root" ]; then
  ids="$(/usr/bin/cut -d'|' -f1 "$dir/windows" | /usr/bin/paste -sd, | /bin/sed 's/,/, /g')"
  echo "$2(WINDOW): window id # $ids"
  exit 0
fi
[ "$1" = "-id" ] || exit 1
line="$(/bin/grep "^$2|" "$dir/windows")" || exit 1
field() { echo "$line" | /usr/bin/cut -d'|' -f"$1"; }
shift 2
for p in "$@"; do
  case "$p" in
    WM_CLASS) echo "WM_CLASS(STRING) = "$(field 2)", "Chromium"" ;;
    _NET_WM_NAME) echo "_NET_WM_NAME(UTF8_STRING) = "$(field 3)"" ;;
    _NET_WM_PID) echo "_NET_WM_PID(CARDINAL) = $(field 4)" ;;
    _NET_WM_STATE)
      if [ "$(field 5)" = hidden ]; then echo "_NET_WM_STATE(ATOM) = _NET_WM_STATE_HIDDEN";
      else echo "_NET_WM_STATE(ATOM) = "; fi ;;
    WM_STATE)
      echo "WM_STATE(WM_STATE):"
      if [ "$(field 5)" = iconic ]; then echo "		window state: Iconic";
      else echo "		window state: Normal"; fi ;;
  esac
done
)SH";
  out.close();
  fs::permissions(script, fs::perms::owner_all);
  // Creates the list file, so a query made before any window is set has a file to read.
  set_windows("");
}

void FakeTools::set_windows(const std::string& lines) {
  // The unnamed stream closes at the end of this statement, so the rename publishes the full text.
  std::ofstream(bin / "windows.tmp") << lines;
  fs::rename(bin / "windows.tmp", bin / "windows");
}

namespace {

std::vector<fs::path> records(const fs::path& bin, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = path_to_utf8(it->path().filename());
    // The dot after the name keeps "chromium" from matching "chromium-x.7.args"; the ending skips
    // records still named ".args.tmp".
    if (file.starts_with(name + ".") && file.ends_with(".args")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code e1, e2;
    return fs::last_write_time(a, e1) < fs::last_write_time(b, e2);
  });
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  for (const auto& file : records(bin, name)) {
    std::vector<std::string> args;
    // An unreadable record counts as a call without arguments.
    std::istringstream lines(read_file_bytes(file).value_or(""));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<std::uint32_t> FakeTools::pids(const std::string& name) const {
  std::vector<std::uint32_t> out;
  for (const auto& file : records(bin, name)) {
    std::string stem = path_to_utf8(file.filename());
    // "chromium.4312.args" becomes "4312.args", then 4312.
    stem = stem.substr(name.size() + 1);
    out.push_back(static_cast<std::uint32_t>(std::stoul(stem.substr(0, stem.find('.')))));
  }
  return out;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so even a zero limit tests the condition once.
  return ready();
}

}  // namespace tlv::testing
