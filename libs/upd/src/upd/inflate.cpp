#include "upd/inflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tlv::upd {

namespace {

constexpr const char* kIncomplete = "Error -3 while decompressing data: datos incompletos";
constexpr const char* kInvalidCode = "Error -3 while decompressing data: invalid code";
constexpr const char* kStoredLengths =
    "Error -3 while decompressing data: invalid stored block lengths";
constexpr const char* kBlockType = "Error -3 while decompressing data: invalid block type";
constexpr const char* kTooFar = "Error -3 while decompressing data: invalid distance too far back";
constexpr const char* kTooLong =
    "Error -3 while decompressing data: más datos que el tamaño declarado";

// Codes of up to kFastBits bits are looked up in one step; longer ones, and
// the last bits of a stream, are decoded one bit at a time.
constexpr int kFastBits = 10;
constexpr int kMaxSymbols = 320;

// A fast entry: symbol in the low 9 bits, code length in bits 9..12; a
// length of 0 marks "longer than kFastBits", bit 15 marks an invalid code.
constexpr std::uint16_t kSlow = 0;
constexpr std::uint16_t kBad = 0x8000;

struct Huffman {
  std::array<std::uint16_t, 16> count{};           // codes of each length
  std::array<std::uint16_t, kMaxSymbols> symbol{};  // by (length, symbol)
  int symbols = 0;
  std::array<std::uint16_t, 1 << kFastBits> fast{};
};

// Fills the fast entries below the prefix `bits` of `depth` bits by walking
// the same canonical decoding as the bit-by-bit decoder, so both always agree
// (over-subscribed and incomplete codes included).
void fill_fast(Huffman& h, unsigned bits, int depth, int code, int first, int index) {
  if (depth == kFastBits) {
    h.fast[bits] = kSlow;
    return;
  }
  for (int bit = 0; bit < 2; ++bit) {
    int len = depth + 1;
    int c = code | bit;
    int count = h.count[len];
    unsigned prefix = bits | (static_cast<unsigned>(bit) << depth);
    if (c - count < first) {
      int position = index + (c - first);
      std::uint16_t entry = position >= h.symbols
                                ? static_cast<std::uint16_t>(kBad | (len << 9))
                                : static_cast<std::uint16_t>(h.symbol[position] | (len << 9));
      for (unsigned rest = 0; rest < (1u << (kFastBits - len)); ++rest) {
        h.fast[prefix | (rest << len)] = entry;
      }
    } else {
      fill_fast(h, prefix, len, (c) << 1, (first + count) << 1, index + count);
    }
  }
}

// `lengths` of 0 leave a symbol out.
void huffman_build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
  h.count[0] = 0;
  std::array<int, 16> offset{};
  for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + h.count[len];
  h.symbols = 0;
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) {
      h.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
      h.symbols++;
    }
  }
  fill_fast(h, 0, 0, 0, 0, 0);
}

struct Inflater {
  const std::uint8_t* in;
  std::size_t size;
  std::size_t pos = 0;
  std::uint64_t bitbuf = 0;
  int bitcnt = 0;
  std::uint64_t limit;
  std::string out = {};
  std::size_t out_len = 0;

  void refill() {
    if (pos + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, in + pos, 8);  // little-endian targets only
      bitbuf |= word << bitcnt;
      pos += (63 - bitcnt) >> 3;
      bitcnt |= 56;
    } else {
      while (bitcnt <= 56 && pos < size) {
        bitbuf |= std::uint64_t{in[pos++]} << bitcnt;
        bitcnt += 8;
      }
    }
  }

  bool need(int n) {
    if (bitcnt < n) refill();
    return bitcnt >= n;
  }

  // n <= 32 bits, already made available by need().
  std::uint32_t take(int n) {
    auto v = static_cast<std::uint32_t>(bitbuf & ((std::uint64_t{1} << n) - 1));
    bitbuf >>= n;
    bitcnt -= n;
    return v;
  }

  Result<std::uint32_t> bits(int n) {
    if (!need(n)) return fail(kIncomplete);
    return take(n);
  }

  // The canonical decoding, one bit at a time.
  Result<int> decode_slow(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      if (!need(1)) return fail(kIncomplete);
      code |= static_cast<int>(take(1));
      int count = h.count[len];
      if (code - count < first) {
        int position = index + (code - first);
        if (position >= h.symbols) return fail(kInvalidCode);
        return h.symbol[position];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return fail(kInvalidCode);
  }

  Result<int> decode(const Huffman& h) {
    if (need(kFastBits)) {
      std::uint16_t entry = h.fast[bitbuf & ((1u << kFastBits) - 1)];
      int len = (entry >> 9) & 15;
      if (len != 0) {
        if (entry & kBad) return fail(kInvalidCode);
        take(len);
        return entry & 0x1ff;
      }
    }
    return decode_slow(h);
  }

  Status stored_block() {
    // Whole bytes still in the bit buffer go back to the input.
    take(bitcnt % 8);
    pos -= static_cast<std::size_t>(bitcnt / 8);
    bitbuf = 0;
    bitcnt = 0;
    if (size - pos < 4) return fail(kIncomplete);
    unsigned len = in[pos] | (in[pos + 1] << 8);
    unsigned nlen = in[pos + 2] | (in[pos + 3] << 8);
    pos += 4;
    if ((len ^ nlen) != 0xffff) return fail(kStoredLengths);
    if (size - pos < len) return fail(kIncomplete);
    if (!room(len)) return fail(kTooLong);
    std::memcpy(out.data() + out_len, in + pos, len);
    out_len += len;
    pos += len;
    return {};
  }

  // Grows the output towards the limit so that `n` more bytes fit; false
  // when the limit leaves no room for them.
  bool room(std::size_t n) {
    if (out_len + n <= out.size()) return true;
    if (out.size() < limit) {
      std::uint64_t grown = std::max<std::uint64_t>(
          {std::uint64_t{out.size()} * 2, std::uint64_t{out_len + n}, 65536});
      // Grown without filling: only bytes already written are ever read.
      out.resize_and_overwrite(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit)),
                               [](char*, std::size_t size) { return size; });
    }
    return out_len + n <= out.size();
  }

  // A back-reference of `length` bytes at `distance`, with room already made.
  // With `slack`, up to 8 bytes past the copy may be scribbled on (inside the
  // output buffer, later overwritten or cut off).
  void copy_back(std::size_t length, std::size_t distance, bool slack) {
    char* to = out.data() + out_len;
    const char* from = to - distance;
    out_len += length;
    if (slack && distance >= 8) {
      // Each 8-byte step reads only bytes written before it.
      for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Overlapping copies repeat the pattern, byte by byte.
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
  }

  Status codes(const Huffman& lit, const Huffman& dist) {
    static constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                      15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::uint16_t kDistBase[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    constexpr std::size_t kMostPerSymbol = 258 + 8;
    for (;;) {
      // Far from both ends one refill holds every bit of a symbol with its
      // extra bits and distance (at most 48 bits), and the output has room
      // for the longest copy: the checks below are then the only ones.
      bool fast = size - pos >= 16 && room(kMostPerSymbol);
      if (fast) refill();
      int symbol;
      std::uint16_t entry = fast ? lit.fast[bitbuf & ((1u << kFastBits) - 1)] : kSlow;
      if (int len = (entry >> 9) & 15; len != 0) {
        if (entry & kBad) return fail(kInvalidCode);
        take(len);
        symbol = entry & 0x1ff;
      } else {
        auto decoded = fast ? decode_slow(lit) : decode(lit);
        if (!decoded) return fail(decoded.error());
        symbol = *decoded;
      }
      if (symbol < 256) {
        if (!fast && !room(1)) return fail(kTooLong);
        out[out_len++] = static_cast<char>(symbol);
        continue;
      }
      if (symbol == 256) return {};
      int li = symbol - 257;
      if (li >= 29) return fail(kInvalidCode);
      std::size_t length = kLengthBase[li];
      int dsym;
      if (fast) {
        length += take(kLengthExtra[li]);
        std::uint16_t dentry = dist.fast[bitbuf & ((1u << kFastBits) - 1)];
        if (int len = (dentry >> 9) & 15; len != 0) {
          if (dentry & kBad) return fail(kInvalidCode);
          take(len);
          dsym = dentry & 0x1ff;
        } else {
          auto decoded = decode_slow(dist);
          if (!decoded) return fail(decoded.error());
          dsym = *decoded;
        }
      } else {
        auto extra = bits(kLengthExtra[li]);
        if (!extra) return fail(extra.error());
        length += *extra;
        auto decoded = decode(dist);
        if (!decoded) return fail(decoded.error());
        dsym = *decoded;
      }
      if (dsym >= 30) return fail(kInvalidCode);
      std::size_t distance = kDistBase[dsym];
      if (fast) {
        distance += take(kDistExtra[dsym]);
      } else {
        auto extra = bits(kDistExtra[dsym]);
        if (!extra) return fail(extra.error());
        distance += *extra;
      }
      if (distance > out_len) return fail(kTooFar);
      if (!fast && !room(length)) return fail(kTooLong);
      copy_back(length, distance, fast);
    }
  }

  Status dynamic_block(Huffman& lit, Huffman& dist) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    auto header = bits(14);
    if (!header) return fail(header.error());
    int hlit = static_cast<int>(*header & 31) + 257;
    int hdist = static_cast<int>((*header >> 5) & 31) + 1;
    int hclen = static_cast<int>(*header >> 10) + 4;
    std::uint8_t lengths[kMaxSymbols] = {};
    for (int i = 0; i < hclen; ++i) {
      auto len = bits(3);
      if (!len) return fail(len.error());
      lengths[kOrder[i]] = static_cast<std::uint8_t>(*len);
    }
    Huffman lencode;
    huffman_build(lencode, lengths, 19);
    std::memset(lengths, 0, sizeof(lengths));
    int total = hlit + hdist;
    for (int i = 0; i < total;) {
      auto symbol = decode(lencode);
      if (!symbol) return fail(symbol.error());
      if (*symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(*symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (*symbol == 16) {
        if (i == 0) return fail(kInvalidCode);
        value = lengths[i - 1];
        auto r = bits(2);
        if (!r) return fail(r.error());
        repeat = 3 + static_cast<int>(*r);
      } else if (*symbol == 17) {
        auto r = bits(3);
        if (!r) return fail(r.error());
        repeat = 3 + static_cast<int>(*r);
      } else {
        auto r = bits(7);
        if (!r) return fail(r.error());
        repeat = 11 + static_cast<int>(*r);
      }
      if (i + repeat > total) return fail(kInvalidCode);
      while (repeat-- > 0) lengths[i++] = value;
    }
    huffman_build(lit, lengths, hlit);
    huffman_build(dist, lengths + hlit, hdist);
    return codes(lit, dist);
  }
};

struct FixedCodes {
  Huffman lit, dist;
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes c;
    std::uint8_t lengths[288];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    huffman_build(c.lit, lengths, 288);
    std::uint8_t dist[30];
    std::memset(dist, 5, sizeof(dist));
    huffman_build(c.dist, dist, 30);
    return c;
  }();
  return codes;
}

}  // namespace

Result<std::string> inflate(std::string_view compressed, std::uint64_t size_limit) {
  Inflater s{reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size(), 0, 0, 0,
             size_limit};
  constexpr std::uint64_t kFirstReservation = 268435456;
  s.out.reserve(static_cast<std::size_t>(std::min(size_limit, kFirstReservation)));
  Huffman lit, dist;
  for (;;) {
    auto header = s.bits(3);
    if (!header) return fail(header.error());
    bool last = *header & 1;
    Status done;
    switch (*header >> 1) {
      case 0: done = s.stored_block(); break;
      case 1: done = s.codes(fixed_codes().lit, fixed_codes().dist); break;
      case 2: done = s.dynamic_block(lit, dist); break;
      default: return fail(kBlockType);
    }
    if (!done) return fail(done.error());
    if (last) break;
  }
  s.out.resize(s.out_len);
  return std::move(s.out);
}

}  // namespace tlv::upd
