/*
 * Gives a test its own disk area by pointing the program's folder and TLV_OUT at a new temporary
 * folder, and reads and writes whole files there as raw bytes.
 */
#pragma once
// A fresh folder per test that is the program's folder and the output folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "win/system.h"

namespace tlv::exportjob::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ =
        fs::temp_directory_path() / ("tlv_export_" + std::to_string(core::current_process_id()) +
                                     "_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    fs::create_directories(path_);
    // TLV_OUT belongs to the whole process, so keep one TempFolder alive at a time: a second would
    // redirect the first one's output.
    tlv::set_exe_dir_for_tests(path_);
    core::env_set("TLV_OUT", path_to_utf8(path_ / "salida"));
  }
  ~TempFolder() {
    // With an error_code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that can't be opened reads as an empty string.
inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace tlv::exportjob::testing
