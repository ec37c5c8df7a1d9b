#pragma once
// What the download tests share: a fresh program folder per test, zip
// archives built at test time (stored entries, so a padding entry of any size
// costs no compression time), the job run through its real launcher, and
// small files read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "jobs/jobs.h"
#include "support/program_folder.h"
#include "support/wait.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::downloads::testing {

namespace fs = std::filesystem;

// One entry of a test archive; `padding` adds that many zero bytes. A
// `local_name` puts another name in the entry's local header than in the
// central directory; `central_extra` and `local_extra` are the extra fields
// of the two headers. A link entry has the mode kLink and its target as data.
struct ZipEntry {
  std::string name;
  std::string data{};
  std::uint32_t mode = 0100644;
  std::size_t padding = 0;
  std::optional<std::string> local_name{};
  std::string central_extra{};
  std::string local_extra{};
};

inline std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A zip archive with every entry stored (no compression).
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    std::string data = e.data;
    data.append(e.padding, '\0');
    const std::uint32_t crc = crc32_of(data);
    const std::uint64_t offset = out.size();
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, 0x21, 2);
    put(out, crc, 4);
    put(out, data.size(), 4);
    put(out, data.size(), 4);
    const std::string& local = e.local_name ? *e.local_name : e.name;
    put(out, local.size(), 2);
    put(out, e.local_extra.size(), 2);
    out += local;
    out += e.local_extra;
    out += data;
    put(central, 0x02014b50, 4);
    put(central, (3 << 8) | 20, 2);
    put(central, 20, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0x21, 2);
    put(central, crc, 4);
    put(central, data.size(), 4);
    put(central, data.size(), 4);
    put(central, e.name.size(), 2);
    put(central, e.central_extra.size(), 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, static_cast<std::uint64_t>(e.mode) << 16, 4);
    put(central, offset, 4);
    central += e.name;
    central += e.central_extra;
  }
  const std::uint64_t central_at = out.size();
  out += central;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, central.size(), 4);
  put(out, central_at, 4);
  put(out, 0, 2);
  return out;
}

// An Info-ZIP Unicode Path extra field (0x7075): version 1, the CRC-32 of
// the entry's plain name, and the name that unpackers use in its place.
inline std::string unicode_path_field(std::string_view plain_name, std::string_view unicode) {
  std::string field;
  put(field, 0x7075, 2);
  put(field, 5 + unicode.size(), 2);
  put(field, 1, 1);
  put(field, crc32_of(plain_name), 4);
  field += unicode;
  return field;
}

inline constexpr std::uint32_t kExecutable = 0100755;
inline constexpr std::uint32_t kLink = 0120777;

// A shell script that says `word`: a stand-in for a Windows program.
inline std::string say(std::string_view word) {
  return "#!/bin/sh\necho " + std::string(word) + "\n";
}

inline void write_file(const fs::path& path, std::string_view bytes,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

inline const fs::perms kRunnable = fs::perms::owner_all;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a program prints (empty when it does not run).
inline std::string output_of(const fs::path& program) {
  os::SpawnOptions options;
  options.program = program;
  auto run = os::run_capture(options, test::kHangBound);
  return run && run->exit_code == 0 ? run->out : std::string();
}

// The names in a folder, with "/" after folders, recursively.
inline std::set<std::string> tree_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = path_to_utf8(fs::relative(it->path(), folder));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (it->is_directory()) rel += "/";
    names.insert(rel);
  }
  return names;
}

// A fresh program folder per test (its name holds quotes that PowerShell
// reads as quotes), set as the program's folder; the job table is emptied.
class ProgramFolder : public test::ProgramFolder {
 public:
  ProgramFolder() : test::ProgramFolder("tlv_descargas_", "l'as \u2018y\u2019 \u201acia\u201b") {
    jobs::job_table_reset_for_tests();
  }
  fs::path tools() const { return path() / "tools"; }
  std::string log() const { return read_text(data() / "tolvana.log"); }
};

// Waits for the job under `key` to end and answers its record.
inline jobs::JobRecord wait_job(const std::string& key) {
  jobs::JobRecord ended;
  if (!test::wait_until([&] {
        auto record = jobs::job_record(key);
        if (record && !record->corriendo) ended = *record;
        return record && !record->corriendo;
      }))
    ADD_FAILURE() << "the job " << key << " did not end";
  return ended;
}

// Waits until the job's stage starts with `prefix`.
inline bool wait_stage(const std::string& key, std::string_view prefix) {
  return test::wait_until([&] {
    auto record = jobs::job_record(key);
    return record && record->etapa.starts_with(prefix);
  });
}

// Sets PATH for the test's scope and restores it after.
class PathScope {
 public:
  explicit PathScope(const std::string& value) : old_(os::env_get("PATH")) {
    os::env_set("PATH", value);
  }
  ~PathScope() {
    if (old_) os::env_set("PATH", *old_);
  }

 private:
  std::optional<std::string> old_;
};

// A stand-in for PowerShell that speaks its command line: it reads the
// Expand-Archive command as PowerShell would (any of the five single quotes
// opens or closes a text, two in a row stand for one) and unpacks with
// Python's zipfile.
inline constexpr std::string_view kFakePowerShell = R"(#!/usr/bin/python3
import os, sys, zipfile
args = sys.argv[1:]
if args[:4] != ["-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"] or len(args) != 5:
    sys.exit(7)
text = args[4]
quotes = "'\u2018\u2019\u201a\u201b"
tokens, i = [], 0
while i < len(text):
    c = text[i]
    if c == " ":
        i += 1
    elif c in quotes:
        i += 1
        value = ""
        while True:
            if i >= len(text):
                sys.exit(8)
            if text[i] in quotes:
                if i + 1 < len(text) and text[i + 1] in quotes:
                    value += text[i]
                    i += 2
                    continue
                i += 1
                break
            value += text[i]
            i += 1
        tokens.append(value)
    else:
        j = text.find(" ", i)
        j = len(text) if j < 0 else j
        tokens.append(text[i:j])
        i = j
if (len(tokens) != 6 or tokens[0] != "Expand-Archive" or tokens[1] != "-LiteralPath"
        or tokens[3] != "-DestinationPath" or tokens[5] != "-Force"):
    sys.exit(9)
with zipfile.ZipFile(tokens[2]) as z:
    for info in z.infolist():
        path = z.extract(info, tokens[4])
        mode = info.external_attr >> 16
        if mode and not info.is_dir():
            os.chmod(path, mode & 0o777)
)";

}  // namespace tlv::downloads::testing
