#pragma once
// A throw-away program folder whose data folder holds the music library.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "music/internal.h"
#include "support/program_folder.h"

namespace tlv::music::testing_support {

struct MusicFolder {
  tlv::test::ProgramFolder folder{"tlv-musica-"};
  std::filesystem::path root = folder.path();
  std::filesystem::path library = root / "data" / "musica";
  std::filesystem::path downloads = root / "Descargas";

  MusicFolder() {
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(downloads);
  }

  // A file of `size` bytes (sparse where the system allows), last written
  // `age` ago (negative: in the future).
  static void file(const std::filesystem::path& path, std::uintmax_t size,
                   std::chrono::seconds age = std::chrono::seconds(0)) {
    (void)write_file_atomic(path, "");
    std::filesystem::resize_file(path, size);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
  }
  static void text(const std::filesystem::path& path, std::string_view bytes) {
    tlv::test::write_bytes(path, bytes);
  }
};

}  // namespace tlv::music::testing_support
