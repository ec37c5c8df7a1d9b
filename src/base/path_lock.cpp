#include "base/path_lock.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

namespace tlv {

namespace fs = std::filesystem;

struct PathLockEntry {
  std::shared_mutex lock;
  std::size_t users = 0;  // holders and waiters; guarded by the table's lock
  std::filesystem::path::string_type key;
};

namespace {

struct PathLockTable {
  std::mutex lock;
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
  {
    std::lock_guard hold(t.lock);
    auto key = key_of(path);
    auto [it, added] = t.entries.try_emplace(key);
    if (added) it->second.key = std::move(key);
    entry_ = &it->second;  // map nodes stay where they are
    ++entry_->users;
  }
  if (mode_ == Mode::Read) {
    entry_->lock.lock_shared();
  } else {
    entry_->lock.lock();
  }
}

PathLockHold::~PathLockHold() {
  if (mode_ == Mode::Read) {
    entry_->lock.unlock_shared();
  } else {
    entry_->lock.unlock();
  }
  PathLockTable& t = table();
  std::lock_guard hold(t.lock);
  if (--entry_->users == 0) t.entries.erase(t.entries.find(entry_->key));
}

std::size_t path_lock_entries_for_tests() {
  PathLockTable& t = table();
  std::lock_guard hold(t.lock);
  return t.entries.size();
}

}  // namespace tlv
