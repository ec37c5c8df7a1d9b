#pragma once
// Turns per file for this process's own reads and replacements of it:
// Windows refuses to rename over a file that is open, even for reading, so a
// read and a replacement of the same file take turns, while files that have
// nothing to do with each other never wait on each other. An entry lives
// while someone holds or waits for it; a waiting replacement goes before
// later reads.
#include <cstddef>
#include <filesystem>

namespace tlv {

struct PathLockEntry;

// Held for the length of a read (shared with other reads of the file) or of
// a rename over it (alone). Spellings of one path (relative, "..", letter
// case on Windows) share one lock.
class PathLockHold {
 public:
  enum class Mode { Read, Replace };
  PathLockHold(const std::filesystem::path& path, Mode mode);
  ~PathLockHold();
  PathLockHold(const PathLockHold&) = delete;
  PathLockHold& operator=(const PathLockHold&) = delete;

 private:
  PathLockEntry* entry_;
  Mode mode_;
};

// How many files have an entry now (tests check that entries go away).
std::size_t path_lock_entries_for_tests();

}  // namespace tlv
