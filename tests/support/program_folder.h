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

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"

namespace tlv::test {

// A fresh folder under the system's temporary folder, removed with
// everything inside when it goes. The program's folder is that folder or,
// for tests that need room beside the program, the folder `inside` it.
class ProgramFolder {
 public:
  explicit ProgramFolder(std::string_view prefix = "tlv_test_", std::string_view inside = "")
      : root_(std::filesystem::temp_directory_path() / path_from_utf8(std::string(prefix) + random_id())),
        path_(inside.empty() ? root_ : root_ / path_from_utf8(inside)) {
    std::filesystem::create_directories(path_);
    set_exe_dir_for_tests(path_);
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  // The program's folder.
  const std::filesystem::path& path() const { return path_; }
  // The temporary folder that holds it (the same unless `inside` was given).
  const std::filesystem::path& root() const { return root_; }
  // The data folder inside the program's folder (made by whoever needs it).
  std::filesystem::path data() const { return path_ / "data"; }

 private:
  std::filesystem::path root_;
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
