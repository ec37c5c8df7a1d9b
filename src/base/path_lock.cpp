#include "base/path_lock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <type_traits>

namespace tlv {

namespace fs = std::filesystem;

// Plain counts under the table's lock, no lock object per file: entries come
// and go with every read, and on the Windows build a reader-writer lock made
// and destroyed that often let a rename meet an open reader.
struct PathLockEntry {
  std::size_t readers = 0;
  bool replacing = false;
  std::size_t replacements_waiting = 0;
  std::size_t users = 0;  // holders and waiters: the entry goes with the last
  fs::path::string_type key;
};

namespace {

struct PathLockTable {
  std::mutex lock;
  std::condition_variable changed;  // any entry's holders changed
  std::map<fs::path::string_type, PathLockEntry> entries;
};

// Never destroyed: a detached thread may still read a file while the
// program exits.
PathLockTable& table() {
  static PathLockTable* t = new PathLockTable;
  return *t;
}

// One key for every spelling of a path: absolute, without "." and "..", and
// on Windows without letter case (ASCII; the file system folds more, but
// names that differ beyond ASCII case are not written by this program).
fs::path::string_type key_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path::string_type key = absolute.lexically_normal().native();
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    for (auto& c : key) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
  }
  return key;
}

}  // namespace

PathLockHold::PathLockHold(const fs::path& path, Mode mode) : mode_(mode) {
  PathLockTable& t = table();
  auto key = key_of(path);
  std::unique_lock hold(t.lock);
  auto [it, added] = t.entries.try_emplace(key);
  if (added) it->second.key = std::move(key);
  PathLockEntry& e = it->second;  // map nodes stay where they are
  entry_ = &e;
  ++e.users;
  if (mode_ == Mode::Read) {
    // A waiting replacement goes first, so a stream of reads cannot put a
    // save off for ever; the rename itself is short.
    t.changed.wait(hold, [&] { return !e.replacing && e.replacements_waiting == 0; });
    ++e.readers;
  } else {
    ++e.replacements_waiting;
    t.changed.wait(hold, [&] { return !e.replacing && e.readers == 0; });
    --e.replacements_waiting;
    e.replacing = true;
  }
}

PathLockHold::~PathLockHold() {
  PathLockTable& t = table();
  {
    std::lock_guard hold(t.lock);
    if (mode_ == Mode::Read) {
      --entry_->readers;
    } else {
      entry_->replacing = false;
    }
    if (--entry_->users == 0) t.entries.erase(t.entries.find(entry_->key));
  }
  t.changed.notify_all();
}

std::size_t path_lock_entries_for_tests() {
  PathLockTable& t = table();
  std::lock_guard hold(t.lock);
  return t.entries.size();
}

}  // namespace tlv
