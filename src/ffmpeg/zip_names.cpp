// The entry names of a zip archive, read from its central directory, and the
// names that must never be unpacked.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "ffmpeg/download.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 65'535;
// A central directory larger than this is no tool archive.
constexpr std::uint64_t kMaxDirectory = 64ull << 20;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;

constexpr std::string_view kNotZip = "el archivo no es un .zip válido";
constexpr std::string_view kNamesDiffer =
    "el .zip no es válido: los nombres de su índice y de sus entradas no coinciden";

std::uint64_t little(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::string& out, std::size_t size) {
  out.assign(size, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount()) == size;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// Finds the central directory through the end record (and its zip64 form).
Result<Directory> find_directory(std::ifstream& in, std::uint64_t file_size) {
  if (file_size < kEndSize) return fail(std::string(kNotZip));
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  const std::uint64_t tail_at = file_size - tail_size;
  std::string tail;
  if (!read_at(in, tail_at, tail, tail_size)) return fail(std::string(kNotZip));
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    const char* e = tail.data() + at;
    if (little(e, 4) != kEndSignature) continue;
    Directory d{little(e + 16, 4), little(e + 12, 4), little(e + 10, 2)};
    const bool zip64 = d.offset == 0xFFFFFFFF || d.size == 0xFFFFFFFF || d.entries == 0xFFFF;
    if (zip64) {
      const std::uint64_t end_at = tail_at + at;
      if (end_at < kZip64LocatorSize) return fail(std::string(kNotZip));
      std::string locator;
      if (!read_at(in, end_at - kZip64LocatorSize, locator, kZip64LocatorSize) ||
          little(locator.data(), 4) != kZip64LocatorSignature) {
        return fail(std::string(kNotZip));
      }
      std::string end64;
      if (!read_at(in, little(locator.data() + 8, 8), end64, 56) ||
          little(end64.data(), 4) != kZip64EndSignature) {
        return fail(std::string(kNotZip));
      }
      d = Directory{little(end64.data() + 48, 8), little(end64.data() + 40, 8),
                    little(end64.data() + 32, 8)};
    }
    if (d.size > kMaxDirectory || d.offset > file_size || d.size > file_size - d.offset) {
      return fail(std::string(kNotZip));
    }
    return d;
  }
  return fail(std::string(kNotZip));
}

// Where the entry's local header starts: the central directory's offset, or
// its zip64 form in the extra field when the offset is 0xFFFFFFFF.
std::optional<std::uint64_t> local_offset(const char* header, std::string_view extra) {
  const std::uint64_t offset = little(header + 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  while (extra.size() >= 4) {
    const std::uint64_t tag = little(extra.data(), 2);
    const std::size_t size = little(extra.data() + 2, 2);
    if (extra.size() - 4 < size) return std::nullopt;
    if (tag == kZip64Extra) {
      // The 64-bit values come in this order, each only when its 32-bit field is full.
      std::size_t at = 4;
      if (little(header + 24, 4) == 0xFFFFFFFF) at += 8;
      if (little(header + 20, 4) == 0xFFFFFFFF) at += 8;
      if (at + 8 > 4 + size) return std::nullopt;
      return little(extra.data() + at, 8);
    }
    extra.remove_prefix(4 + size);
  }
  return std::nullopt;
}

// Whether every Unicode Path field (0x7075) among the extra fields names
// the entry as `name` does. Unpackers take that field's name (after its
// version byte and the CRC-32 of the plain name) in place of the entry's
// own, so a name judged safe must be the one they use.
bool unicode_paths_agree(std::string_view extra, std::string_view name) {
  constexpr std::size_t kBeforeName = 5;
  while (extra.size() >= 4) {
    const std::uint64_t tag = little(extra.data(), 2);
    const std::size_t size = little(extra.data() + 2, 2);
    if (extra.size() - 4 < size) break;
    if (tag == kUnicodePathExtra) {
      const std::string_view field = extra.substr(4, size);
      if (field.size() < kBeforeName || field.substr(kBeforeName) != name) return false;
    }
    extra.remove_prefix(4 + size);
  }
  return true;
}

// The name and the extra fields of the local header at `offset`; absent
// when there is none.
struct LocalHeader {
  std::string name;
  std::string extra;
};
std::optional<LocalHeader> local_header(std::ifstream& in, std::uint64_t file_size,
                                        std::uint64_t offset) {
  std::string header;
  if (offset > file_size || file_size - offset < kLocalSize) return std::nullopt;
  if (!read_at(in, offset, header, kLocalSize) || little(header.data(), 4) != kLocalSignature) {
    return std::nullopt;
  }
  const std::size_t name_len = little(header.data() + 26, 2);
  const std::size_t extra_len = little(header.data() + 28, 2);
  LocalHeader local;
  if (file_size - offset - kLocalSize < name_len + extra_len ||
      !read_at(in, offset + kLocalSize, local.name, name_len) ||
      !read_at(in, offset + kLocalSize + name_len, local.extra, extra_len)) {
    return std::nullopt;
  }
  return local;
}

}  // namespace

Result<std::vector<std::string>> zip_entry_names(const fs::path& archive) {
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(archive, ec);
  if (ec) return fail(ec.message());
  std::ifstream in(archive, std::ios::binary);
  if (!in) return fail(std::string(kNotZip));
  auto directory = find_directory(in, file_size);
  if (!directory) return fail(directory.error());
  std::string bytes;
  if (!read_at(in, directory->offset, bytes, directory->size)) return fail(std::string(kNotZip));

  std::vector<std::string> names;
  std::size_t at = 0;
  while (names.size() < directory->entries) {
    if (bytes.size() - at < 46 || little(bytes.data() + at, 4) != kCentralSignature) {
      return fail(std::string(kNotZip));
    }
    const char* h = bytes.data() + at;
    const std::size_t name_len = little(h + 28, 2);
    const std::size_t extra_len = little(h + 30, 2);
    const std::size_t rest = name_len + extra_len + little(h + 32, 2);
    if (bytes.size() - at - 46 < rest) return fail(std::string(kNotZip));
    names.emplace_back(h + 46, name_len);
    // The names are judged here, but tar and PowerShell may name what they
    // write after the local header or after a Unicode Path field of either
    // header: all of them must be one name.
    const std::string_view extra(h + 46 + name_len, extra_len);
    const auto offset = local_offset(h, extra);
    if (!offset) return fail(std::string(kNotZip));
    const auto local = local_header(in, file_size, *offset);
    if (!local) return fail(std::string(kNotZip));
    if (local->name != names.back() || !unicode_paths_agree(extra, names.back()) ||
        !unicode_paths_agree(local->extra, names.back())) {
      return fail(std::string(kNamesDiffer));
    }
    at += 46 + rest;
  }
  return names;
}

bool is_unsafe_entry_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tlv::ffmpeg
