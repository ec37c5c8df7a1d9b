// POSIX stand-ins for the system services: XDG user dirs for known folders,
// /proc for the process table, getrandom for secure bytes.
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "os/small_file.h"
#include "os/system.h"

namespace tlv::os {

namespace fs = std::filesystem;

namespace {

// One entry of ~/.config/user-dirs.dirs, e.g. XDG_VIDEOS_DIR="$HOME/Videos".
std::optional<fs::path> xdg_user_dir(const std::string& key) {
  // Without HOME there is no answer, even when XDG_CONFIG_HOME is set, because the entries may be
  // written relative to it.
  auto home = env_get("HOME");
  if (!home || home->empty()) return std::nullopt;
  fs::path config;
  // Only an absolute XDG_CONFIG_HOME counts; an unset, empty or relative one falls back to .config
  // under HOME.
  if (auto xdg = env_get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    config = fs::path(*xdg);
  } else {
    config = fs::path(*home) / ".config";
  }
  auto text = read_small_file(config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(lines, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    // The "=" belongs to the match, so a longer key that merely begins with this one is not taken
    // for it.
    if (!line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"') continue;
    // For "$HOME/Videos" in its quotes the closing quote is at index 13, so 12 characters are
    // kept; dropping the 6 of "$HOME/" below leaves "Videos". Anything after the closing quote is
    // ignored.
    auto close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    fs::path dir;
    if (value == "$HOME" || value == "$HOME/") {
      continue;  // pointing at the home folder itself switches the folder off
    } else if (value.starts_with("$HOME/")) {
      dir = fs::path(*home) / value.substr(6);
    } else if (value.starts_with("/")) {
      dir = fs::path(value);
    } else {
      // Neither absolute nor under $HOME: the line is skipped and an earlier valid entry stays in
      // force.
      continue;
    }
    found = dir;  // the last assignment counts, as in a shell
  }
  return found;
}

// The first 15 bytes of the name (the kernel cuts "comm" there).
std::string process_name(const fs::path& proc_dir) {
  // An unreadable comm gives an empty name, which process_list takes as the sign to leave the
  // process out.
  auto comm = read_small_file(proc_dir / "comm");
  if (!comm) return {};
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  // Fewer than 15 bytes cannot have been cut, so the two extra lookups below are spared for short
  // names.
  if (comm->size() < 15) return *comm;
  // Possibly cut: prefer a longer name from argv[0] or the image that starts
  // the same way.
  if (auto cmdline = read_small_file(proc_dir / "cmdline")) {
    // Arguments in cmdline are separated by NUL, so argv[0] ends at the first one. An empty
    // cmdline gives an empty base, which cannot start with the 15 bytes of comm, and the image
    // link is tried next.
    std::string arg0 = cmdline->substr(0, cmdline->find('\0'));
    std::string base = fs::path(arg0).filename().string();
    if (base.starts_with(*comm)) return base;
  }
  std::error_code ec;
  auto image = fs::read_symlink(proc_dir / "exe", ec);
  if (!ec) {
    std::string base = image.filename().string();
    if (base.starts_with(*comm)) return base;
  }
  // Neither source continues the name, for instance because the process renamed itself; the
  // kernel's 15 bytes are the best answer left.
  return *comm;
}

}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied at once, because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  return std::string(value);
}

bool env_set(const std::string& name, const std::string& value) {
  // The 1 makes setenv replace a value that is already there; with 0 it would keep the old one and
  // still report success.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool env_unset(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

std::optional<fs::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::Videos:
      return xdg_user_dir("XDG_VIDEOS_DIR");
    case KnownFolder::Downloads:
      return xdg_user_dir("XDG_DOWNLOAD_DIR");
    case KnownFolder::Profile: {
      auto home = env_get("HOME");
      if (!home || home->empty()) return std::nullopt;
      return fs::path(*home);
    }
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

void secure_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked for, so each round asks for the rest behind what
  // is already filled. A size of 0 makes no call at all.
  while (done < size) {
    ssize_t got = ::getrandom(bytes + done, size - done, 0);
    if (got < 0) {
      // A signal arrived before any bytes did; nothing was written, so the same request is simply
      // repeated.
      if (errno == EINTR) continue;
      // Never hand out predictable bytes.
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

LocalTime local_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::localtime_r(&now.tv_sec, &parts);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Nanoseconds are
  // cut, not rounded: 999,999,999 gives 999 ms and never 1000.
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000)};
}

double unix_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 reads as 0, so callers never see a negative time.
  if (now.tv_sec < 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<ProcessEntry> process_list() {
  std::vector<ProcessEntry> list;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error ends it, and the entries gathered
  // so far are still returned.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Process folders in /proc have purely numeric names; others such as "self" or "meminfo" are
    // passed over.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::string exe = process_name(it->path());
    if (exe.empty()) continue;  // gone meanwhile
    std::uint32_t pid = 0;
    // Builds the id digit by digit: "412" goes 4, 41, 412. The check above guarantees that only
    // digits arrive here.
    for (char c : name) pid = pid * 10 + static_cast<std::uint32_t>(c - '0');
    list.push_back(ProcessEntry{exe, pid});
  }
  // Directory order is not guaranteed, so sorting gives callers a stable order by id.
  std::sort(list.begin(), list.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return list;
}

std::optional<fs::path> process_image_path(std::uint32_t pid) {
  std::error_code ec;
  // Reading this link needs permission over the process, and kernel threads have no image; both
  // cases end as absent.
  auto path = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_terminate(std::uint32_t pid) {
  // To kill(), 0 means the caller's whole process group, this program included.
  if (pid == 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::optional<std::uint64_t> process_start_stamp(std::uint32_t pid) {
  // 0 and values beyond pid_t would name process groups, never one process.
  if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    // Signal 0 delivers nothing; it only tests that the process exists and may be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return 0;  // no /proc: running, time unknown
    return std::nullopt;
  }
  // The fields after the name in parentheses (which may hold a ")"): the
  // state first (field 3 of the line), the start time in clock ticks after
  // boot 20th (field 22).
  std::size_t close = stat->rfind(')');
  // Searching from the end copes with odd names: in "412 (a) b) S 1" the last ")" is the one
  // before the state, so the first field read is "S".
  if (close == std::string::npos) return 0;
  std::istringstream line(stat->substr(close + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(line),
                                  std::istream_iterator<std::string>()};
  // Z is a zombie waiting for its parent to reap it and X a dead process; both still have an entry
  // in /proc but no longer run.
  if (!fields.empty() && (fields[0] == "Z" || fields[0] == "X")) return std::nullopt;
  // Index 0 is field 3 of the line, so index 19 is field 22. A line that is too short means
  // running with an unknown start, hence 0 rather than absent.
  if (fields.size() < 20 || fields[19].empty()) return 0;
  std::uint64_t ticks = 0;
  for (char c : fields[19]) {
    if (c < '0' || c > '9') return 0;
    ticks = ticks * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return ticks;
}

// Who 0 is the calling process; a higher nice value means a lower priority, on a scale from -20 to
// 19.
void lower_process_priority() { ::setpriority(PRIO_PROCESS, 0, 10); }

}  // namespace tlv::os
