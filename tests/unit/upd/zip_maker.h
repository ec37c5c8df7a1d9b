/*
 * make_zip walks the specs once, filling a body of local headers and data and a parallel
 * directory, then joins prefix, body, directory and end record. Fields left unset are computed
 * from the data; set ones are written as given, so a test can falsify one value and keep the rest
 * consistent. BitWriter supplies compressed bytes for such specs.
 */
#pragma once
// Builds zip archives byte by byte for the package reader's tests, including
// the malformed ones no archiver writes, and DEFLATE bit streams by hand.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upd/crc32.h"

namespace tlv::upd::test {

// An overriding crc or size goes into both the local header and the directory entry, so the two
// agree on the false value; local_offset appears in the directory alone.
struct ZipSpec {
  std::string name = {};        // raw name bytes
  std::string data = {};        // the uncompressed bytes
  std::uint16_t method = 0;
  std::string compressed = {};  // the stored bytes when method != 0
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc = {};
  std::optional<std::uint32_t> compressed_size = {};
  std::optional<std::uint32_t> uncompressed_size = {};
  std::optional<std::uint32_t> local_offset = {};
};

// count fills both entry-count fields of the end record.
struct ZipLayout {
  std::string prefix;   // data before the archive; offsets stay archive-relative
  std::string comment;  // archive comment after the end record
  std::optional<std::uint32_t> count, cd_offset, cd_size;
};

// Little-endian; bits above the low 16 are dropped, so a name or comment over 65535 bytes would
// get a wrapped length.
inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

inline std::string make_zip(const std::vector<ZipSpec>& entries, const ZipLayout& layout = {}) {
  std::string body, directory;
  for (const ZipSpec& e : entries) {
    // Method 0 stores data unless compressed is given; other methods store compressed even when it
    // is empty.
    std::string stored = e.method == 0 && e.compressed.empty() ? e.data : e.compressed;
    // Taken over data, not the stored bytes, so a stream that inflates to something else fails the
    // CRC check.
    std::uint32_t crc = e.crc.value_or(crc32(e.data));
    std::uint32_t csize = e.compressed_size.value_or(static_cast<std::uint32_t>(stored.size()));
    std::uint32_t usize = e.uncompressed_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Must be read before this entry's header is appended. The prefix is not counted.
    std::uint32_t offset = e.local_offset.value_or(static_cast<std::uint32_t>(body.size()));
    // Written low byte first, this gives "PK\x03\x04". The header is 30 bytes before the name; a
    // directory entry is 46.
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, e.flags);
    put16(body, e.method);
    put32(body, 0);
    put32(body, crc);
    put32(body, csize);
    put32(body, usize);
    put16(body, static_cast<std::uint32_t>(e.name.size()));
    put16(body, 0);
    body += e.name;
    body += stored;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, csize);
    put32(directory, usize);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  std::string out = layout.prefix + body + directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  auto count = layout.count.value_or(static_cast<std::uint32_t>(entries.size()));
  put16(out, count);
  put16(out, count);
  put32(out, layout.cd_size.value_or(static_cast<std::uint32_t>(directory.size())));
  put32(out, layout.cd_offset.value_or(static_cast<std::uint32_t>(body.size())));
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));
  out += layout.comment;
  return out;
}

// DEFLATE bits, least significant first; Huffman codes most significant first.
struct BitWriter {
  std::string bytes;
  // Bits taken in the last byte. Starting at 8 makes the first bit append a byte, so back() is not
  // called on an empty string.
  int used = 8;
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 8) {
        bytes += '\0';
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << used));
      ++used;
    }
  }
  void code(std::uint32_t code, int length) {
    // Sends one bit at a time from the top, since bits() alone would reverse the code.
    for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1, 1);
  }
  // Fixed-code symbols.
  void literal(int symbol) {
    // For example '!' (33) becomes 0x30 + 33 = 0x51 in 8 bits, and the end symbol 256 becomes
    // seven zero bits.
    if (symbol < 144) code(0x30 + symbol, 8);
    else if (symbol < 256) code(0x190 + symbol - 144, 9);
    else if (symbol < 280) code(symbol - 256, 7);
    else code(0xc0 + symbol - 280, 8);
  }
};

}  // namespace tlv::upd::test
