#pragma once
// Temporary folders and small file helpers for the catalogue's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "common/json.h"
#include "support/program_folder.h"

namespace tlv::clips::testing {

namespace fs = std::filesystem;

// A fresh program folder (the data folder lives inside), removed afterwards.
using TempFolder = tlv::test::ProgramFolder;

inline void write_text(const fs::path& path, std::string_view text) {
  tlv::test::write_bytes(path, text);
}

inline void write_json(const fs::path& path, const Json& value) { write_text(path, value.dump(2)); }

}  // namespace tlv::clips::testing
