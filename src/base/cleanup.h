#pragma once
// Clean-up that must never fail a job: what a job made for itself goes
// whatever way it ends, and a removal that fails changes nothing else.
#include <filesystem>
#include <utility>

namespace tlv {

// Removes a file or a folder with all it holds; an empty path is left alone
// and errors are ignored.
void remove_quietly(const std::filesystem::path& path);

// Removes `path` quietly when the scope ends, whichever way it ends.
struct RemovedAtEnd {
  explicit RemovedAtEnd(std::filesystem::path p) : path(std::move(p)) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd() { remove_quietly(path); }
  std::filesystem::path path;
};

}  // namespace tlv
