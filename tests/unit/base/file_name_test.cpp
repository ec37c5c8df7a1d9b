#include "common/file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"

namespace {

struct Case {
  std::string name;
  bool stays;
};

const Case kCases[] = {
    {"clip_mic.m4a", true},
    {"Canción ñandú.mp3", true},
    {".oculto", true},
    {"a.b.c", true},
    {"CONSOLA.mp3", true},  // a device name only as the whole stem
    {"COM10.wav", true},
    {"LPTX", true},
    {"", false},
    {".", false},
    {"..", false},
    {"..\\x.mp3", false},
    {"a..b.mp3", false},
    {"../x", false},
    {"a/b", false},
    {"a\\b", false},
    {"/abs", false},
    {"C:x", false},  // on Windows: relative to drive C:'s current folder
    {"C:", false},
    {"x.mp3:flujo", false},
    {std::string("a\0b", 3), false},
    {"a\tb", false},
    {"a\nb", false},
    {"a\x7f", false},
    {"con", false},
    {"CON", false},
    {"nul.txt", false},
    {"NUL .mp3", false},
    {"Aux", false},
    {"prn.tar.gz", false},
    {"COM1", false},
    {"lpt9.wav", false},
    {"COM\xC2\xB9", false},
    {"conin$", false},
    {"CONOUT$.x", false},
    {"fin.", false},
    {"fin ", false},
};

TEST(NameStaysInFolder, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(tlv::name_stays_in_folder(c.name), c.stays) << '"' << c.name << '"';
  }
}

// What the check promises, seen through this platform's own path rules:
// every accepted name joined to a folder is one entry of that folder.
TEST(NameStaysInFolder, AcceptedNamesJoinAsOneEntry) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "carpeta";
  for (const Case& c : kCases) {
    if (!c.stays) continue;
    const std::filesystem::path joined = folder / tlv::path_from_utf8(c.name);
    EXPECT_EQ(joined.parent_path(), folder) << c.name;
    EXPECT_EQ(tlv::path_to_utf8(joined.filename()), c.name);
  }
}

}  // namespace
