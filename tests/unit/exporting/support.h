#pragma once
// A fresh folder per test that is the program's folder and the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>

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

// The boxes of a plain MP4 as the index reader sees them: `ftyp`, an index
// (`moov`: the movie's length, one picture track of 64x64) and media data,
// the index first or last. No picture can be decoded from it.
inline std::string mp4_box(std::string_view type, const std::string& body) {
  const std::size_t size = 8 + body.size();
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  return out + std::string(type) + body;
}

inline std::string tiny_mp4(double seconds, bool index_first = false) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // mvhd: version and flags, two times, time scale, duration, the rest.
  const std::string mvhd = be32(0) + be32(0) + be32(0) + be32(1000) +
                           be32(static_cast<std::uint32_t>(seconds * 1000)) + std::string(80, '\0');
  const std::string hdlr = be32(0) + be32(0) + "vide" + std::string(12, '\0');
  // stsd: one visual entry whose width and height are 64.
  const std::string entry = be32(86) + "avc1" + std::string(24, '\0') +
                            std::string("\x00\x40\x00\x40", 4) + std::string(50, '\0');
  const std::string stsd = be32(0) + be32(1) + entry;
  const std::string trak = mp4_box(
      "mdia", mp4_box("hdlr", hdlr) + mp4_box("minf", mp4_box("stbl", mp4_box("stsd", stsd))));
  const std::string moov = mp4_box("moov", mp4_box("mvhd", mvhd) + mp4_box("trak", trak));
  const std::string ftyp = mp4_box("ftyp", "isom" + be32(512) + "isom");
  const std::string mdat = mp4_box("mdat", std::string(4000, 'm'));
  return index_first ? ftyp + moov + mdat : ftyp + mdat + moov;
}

}  // namespace tlv::exporting::testing
