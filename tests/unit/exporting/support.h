#pragma once
// A fresh folder per test that is the program's folder and the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "support/program_folder.h"
#include "os/system.h"

namespace tlv::exporting::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() { os::env_set("TLV_OUT", path_to_utf8(folder_.path() / "salida")); }
  const fs::path& path() const { return folder_.path(); }

 private:
  tlv::test::ProgramFolder folder_{"tlv_export_"};
};

inline std::string read_all(const fs::path& path) { return tlv::test::read_bytes(path); }

inline void write_all(const fs::path& path, const std::string& bytes) {
  tlv::test::write_bytes(path, bytes);
}

}  // namespace tlv::exporting::testing
