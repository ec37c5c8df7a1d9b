#pragma once
// A throw-away program folder for one test: the data folder, the output
// folder and everything else the handlers touch live inside it.
#include <filesystem>
#include <string>

#include "base/files.h"
#include "support/program_folder.h"

namespace tlv::testing_support {

struct TempInstall {
  tlv::test::ProgramFolder folder{"tlv-handlers-"};
  std::filesystem::path root = folder.path();

  TempInstall() { std::filesystem::create_directories(root / "data"); }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    tlv::test::write_bytes(path, bytes);
  }
  static std::string read(const std::filesystem::path& path) {
    return tlv::test::read_bytes(path, "<missing>");
  }
};

}  // namespace tlv::testing_support
