#pragma once
// A throw-away program folder for one test: the data folder, the output
// folder and everything else the handlers touch live inside it.
#include <atomic>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"

namespace tlv::testing_support {

struct TempInstall {
  std::filesystem::path root;

  TempInstall() {
    root = std::filesystem::temp_directory_path() / ("tlv-handlers-" + random_id());
    std::filesystem::create_directories(root / "data");
    set_exe_dir_for_tests(root);
  }
  ~TempInstall() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempInstall(const TempInstall&) = delete;
  TempInstall& operator=(const TempInstall&) = delete;

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    (void)write_file_atomic(path, bytes);
  }
  static std::string read(const std::filesystem::path& path) {
    return read_file_bytes(path).value_or("<missing>");
  }
};

}  // namespace tlv::testing_support
