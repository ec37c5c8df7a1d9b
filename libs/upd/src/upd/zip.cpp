/*
 * Reads a zip archive held in memory, in three steps. zip_directory locates the end record and
 * turns the central directory into entries, zip_plan chooses which of them to write and under
 * which relative paths, and zip_entry_data returns the checked bytes of one entry. Plan items
 * point back by index, so the entry list must keep its order while a plan is in use. Positions are
 * 64-bit and are compared with the archive size before each read, because the small readers check
 * nothing themselves.
 */
#include "upd/zip.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/file_name.h"
#include "common/identity.h"
#include "common/utf8.h"
#include "upd/crc32.h"
#include "upd/inflate.h"

namespace tlv::upd {

namespace {

constexpr const char* kNotZip = "File is not a zip file";
constexpr const char* kZip64 = "zip64 no soportado";

std::uint32_t u16_at(std::string_view b, std::uint64_t at) {
  // Both bytes must lie inside the archive. The unsigned casts stop bytes from 0x80 up from being
  // sign-extended.
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::uint64_t at) {
  return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}

std::string entry_name(std::string_view raw, std::uint16_t flags) {
  raw = raw.substr(0, raw.find('\0'));
  // Flag bit 11 marks a UTF-8 name; without it the name is read as code page 437.
  std::string text = (flags & 0x800) ? utf8_lossy(raw) : cp437_name(raw);
  return name_slashes(text);
}

// A component that cannot be installed on Windows as it is named.
bool windows_refuses(std::string_view component) {
  // Windows drops trailing dots and spaces, so such a name would land on a different one. back()
  // needs a non-empty component, which the splitting in zip_plan ensures.
  if (component.back() == '.' || component.back() == ' ') return true;
  for (char ch : component) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return true;
    if (std::string_view("<>\"|?*").find(ch) != std::string_view::npos) return true;
  }
  return windows_device_name(component);
}

}  // namespace

Result<std::vector<ZipEntry>> zip_directory(std::string_view archive) {
  const std::uint64_t size = archive.size();
  if (size < 22) return fail(kNotZip);
  // The end record is 22 bytes plus a comment of at most 65535, so the search need not go further
  // back.
  std::uint64_t lowest = size - 22 > 65535 ? size - 22 - 65535 : 0;
  std::uint64_t end = 0;
  bool found = false;
  // Testing before decrementing visits size - 22 down to lowest inclusive without the unsigned
  // value wrapping inside the loop. The match nearest the end wins.
  for (std::uint64_t at = size - 22 + 1; at-- > lowest;) {
    if (u32_at(archive, at) == 0x06054b50) {
      end = at;
      found = true;
      break;
    }
  }
  if (!found) return fail(kNotZip);
  std::uint32_t count = u16_at(archive, end + 10);
  std::uint64_t cd_size = u32_at(archive, end + 12);
  std::uint64_t cd_offset = u32_at(archive, end + 16);
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF) return fail(kZip64);
  if (cd_size + cd_offset > end) return fail(kNotZip);
  // Bytes placed in front of the zip shift all its stored offsets. With end at 1000, a directory
  // size of 200 and a stored offset of 700, the shift is 100 and the directory starts at 800.
  std::uint64_t archive_offset = end - (cd_size + cd_offset);

  std::vector<ZipEntry> entries;
  // A lying count reserves no more than the archive could hold.
  entries.reserve(std::min<std::uint64_t>(count, size / 46));
  std::uint64_t at = cd_offset + archive_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at > size is tested first, since size - at would otherwise wrap to a huge value.
    if (at > size || size - at < 4 || u32_at(archive, at) != 0x02014b50) {
      return fail("Bad magic number for central directory");
    }
    if (size - at < 46) return fail(kNotZip);
    std::uint32_t name_len = u16_at(archive, at + 28);
    if (size - at - 46 < name_len) return fail(kNotZip);
    ZipEntry e;
    e.flags = static_cast<std::uint16_t>(u16_at(archive, at + 8));
    e.method = static_cast<std::uint16_t>(u16_at(archive, at + 10));
    e.crc = u32_at(archive, at + 16);
    std::uint32_t compressed = u32_at(archive, at + 20);
    std::uint32_t uncompressed = u32_at(archive, at + 24);
    std::uint32_t local = u32_at(archive, at + 42);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local == 0xFFFFFFFF) {
      return fail(kZip64);
    }
    e.compressed_size = compressed;
    e.uncompressed_size = uncompressed;
    e.local_offset = local + archive_offset;
    e.name = entry_name(archive.substr(at + 46, name_len), e.flags);
    entries.push_back(std::move(e));
    // The extra field and comment lengths are not checked here; if they lead past the end, the
    // next turn's test fails.
    at += 46 + name_len + u16_at(archive, at + 30) + u16_at(archive, at + 32);
  }
  return entries;
}

Result<std::vector<PlanItem>> zip_plan(const std::vector<ZipEntry>& entries,
                                       std::string_view top_folder) {
  std::vector<PlanItem> plan;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (name.ends_with('/')) continue;
    if (!name.starts_with(top_folder)) continue;
    std::string_view rest = std::string_view(name).substr(top_folder.size());
    std::vector<std::string_view> parts;
    // Empty components are dropped, so "a//b" gives "a" and "b". The last component ends at
    // rest.size(), which then moves from past the end.
    for (std::size_t from = 0; from <= rest.size();) {
      std::size_t slash = std::min(rest.find('/', from), rest.size());
      if (slash > from) parts.push_back(rest.substr(from, slash - from));
      from = slash + 1;
    }
    auto refuse = [&] { return fail("ruta no permitida en el paquete: " + name); };
    if (parts.empty()) return refuse();
    for (std::string_view part : parts) {
      if (part == "." || part == "..") return refuse();
    }
    for (std::string_view part : parts) {
      if (part.find(':') != std::string_view::npos) return refuse();
    }
    // The split hides a leading slash, so it has to be looked for in the unsplit text.
    if (rest.starts_with('/')) return refuse();
    for (std::string_view part : parts) {
      if (windows_refuses(part)) return refuse();
    }
    // Comes after the name checks, so a bad name inside a kept folder still refuses the package.
    // Only the first component counts: "x/data/y" is extracted.
    if (ascii_iequals(parts[0], "data") || ascii_iequals(parts[0], "tools")) continue;
    PlanItem item{i, std::string(parts[0])};
    for (std::size_t k = 1; k < parts.size(); ++k) {
      item.path += '/';
      item.path += parts[k];
    }
    plan.push_back(std::move(item));
  }
  if (plan.empty()) return fail("el paquete no trae la carpeta " + std::string(kAppName));
  return plan;
}

Result<std::string> zip_entry_data(std::string_view archive, const ZipEntry& e) {
  const std::uint64_t size = archive.size();
  std::uint64_t at = e.local_offset;
  if (at > size || size - at < 4 || u32_at(archive, at) != 0x04034b50) {
    return fail("Bad magic number for file header");
  }
  if (e.flags & 1) {
    return fail("File '" + e.name + "' is encrypted, password required for extraction");
  }
  if (size - at < 30) return fail(kNotZip);
  // The name and extra lengths are read from the local header because they can differ from the
  // directory's, and the data starts right after them.
  std::uint64_t data = at + 30 + u16_at(archive, at + 26) + u16_at(archive, at + 28);
  if (data > size || size - data < e.compressed_size) return fail(kNotZip);
  std::string_view raw = archive.substr(data, e.compressed_size);
  std::string bytes;
  if (e.method == 0) {
    bytes.assign(raw);
  } else if (e.method == 8) {
    auto inflated = inflate(raw, e.uncompressed_size);
    if (!inflated) return fail(inflated.error());
    bytes = std::move(*inflated);
  } else {
    return fail("compression type " + std::to_string(e.method));
  }
  // Covers stored and inflated bytes alike, before the caller gets them.
  if (crc32(bytes) != e.crc) return fail("Bad CRC-32 for file '" + e.name + "'");
  return bytes;
}

}  // namespace tlv::upd
