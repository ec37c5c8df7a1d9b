#pragma once
// What every module's tests need around the program: a throw-away program
// folder (the program's folder is a seam, so the data folder lives inside it)
// and whole-file reads and writes that create the folders on the way.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "base/folders.h"
#include "base/text.h"

namespace tlv::test {

// A fresh folder under the system's temporary folder, made the program's
// folder for as long as it lives, and removed with everything inside.
class ProgramFolder {
 public:
  explicit ProgramFolder(std::string_view prefix = "tlv_test_")
      : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + random_id())) {
    std::filesystem::create_directories(path_);
    set_exe_dir_for_tests(path_);
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; `missing` when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path, std::string_view missing = "") {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(missing);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes over the file, creating its folders first.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tlv::test
