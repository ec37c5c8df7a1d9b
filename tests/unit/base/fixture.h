#pragma once
// A temporary program folder per test (the program's folder is a seam) and
// environment variables restored when the test ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "support/program_folder.h"
#include "os/system.h"

namespace tlv::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        os::env_set(it->first, *it->second);
      } else {
        os::env_unset(it->first);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    os::env_set(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    os::env_unset(name);
  }

 private:
  void remember(const std::string& name) { saved_.emplace_back(name, os::env_get(name)); }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("tlv_base_", "app");
    // Keep the user's own folders and settings out of every test.
    env_.unset("TLV_OUT");
    env_.unset("TLV_CLIPS");
    env_.unset("TLV_DESCARGAS");
  }
  void TearDown() override { folder_.reset(); }
  // The temporary folder; the program's folder is "app" inside it.
  std::filesystem::path root() const { return folder_->root(); }
  std::string read(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    return bytes ? *bytes : std::string("<missing>");
  }
  void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomic(path, bytes));
  }

  ScopedEnv env_;

 private:
  std::optional<ProgramFolder> folder_;
};

}  // namespace tlv::test
