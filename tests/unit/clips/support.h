#pragma once
// Temporary folders and small file helpers for the catalogue's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/folders.h"
#include "base/json.h"
#include "win/system.h"

namespace tlv::clips::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
// The program's folder points at it, so the data folder lives inside.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ =
        fs::temp_directory_path() / ("tlv_clips_" + std::to_string(core::current_process_id()) +
                                     "_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    fs::create_directories(path_);
    tlv::set_exe_dir_for_tests(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void write_json(const fs::path& path, const Json& value) { write_text(path, value.dump(2)); }

}  // namespace tlv::clips::testing
