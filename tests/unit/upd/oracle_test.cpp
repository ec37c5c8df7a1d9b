// The update library against independent implementations: libcrypto for the
// digests and signatures, zlib for DEFLATE, Python's zipfile and json for
// archives and canonical JSON. Known differences are rows written by hand.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "common/json.h"
#include "hex.h"
#include "upd/canonical_json.h"
#include "upd/ed25519.h"
#include "upd/inflate.h"
#include "upd/sha.h"
#include "upd/zip.h"

namespace tlv::upd {
namespace {

namespace fs = std::filesystem;
using test::unhex;

// Takes the low byte of each draw. The tests seed their engines with constants, so a failing case
// comes back on the next run as long as the order of draws stays the same.
std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Copies by length, so zero bytes inside a digest or signature are kept.
std::string as_text(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(Oracle, Sha256AnyLengthAnySplit) {
  std::mt19937_64 rng(1);
  for (std::size_t n = 0; n <= 1000; ++n) {
    std::string m = random_bytes(rng, n);
    unsigned char want[32];
    SHA256(reinterpret_cast<const unsigned char*>(m.data()), m.size(), want);
    Sha256State state;
    for (std::size_t at = 0; at < n;) {
      // A piece can be 0 to 149 bytes long. A draw of 0 makes an empty update and leaves the
      // position where it was, and the longest pieces cover two whole blocks.
      std::size_t piece = std::min<std::size_t>(n - at, rng() % 150);
      sha256_update(state, std::string_view(m).substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(hex_text(sha256_finish(state)), hex_text(as_text(want, 32))) << n;
  }
}

TEST(Oracle, Sha512AroundThePaddingBorder) {
  std::mt19937_64 rng(2);
  for (std::size_t base : {0, 128, 256, 1024, 8192}) {
    // The bases are multiples of 128, so the range passes 111 and 112 modulo 128, where padding
    // begins to need a second block, and also 128 itself.
    for (std::size_t n = base + 100; n <= base + 130; ++n) {
      std::string m = random_bytes(rng, n);
      unsigned char want[64];
      SHA512(reinterpret_cast<const unsigned char*>(m.data()), m.size(), want);
      ASSERT_EQ(hex_text(sha512(m)), hex_text(as_text(want, 64))) << n;
    }
  }
}

// Owns one OpenSSL key pair, freed in the destructor, so an object must not be copied: two would
// free the same key. The pair comes from OpenSSL's own generator and not from the seeded engine,
// so keys differ between runs.
struct OpenSslKey {
  EVP_PKEY* key = nullptr;
  std::string public_key;
  OpenSslKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // Because key starts as null, the call allocates the pair and stores it there.
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    unsigned char raw[32];
    // Goes in as the room available and comes back as the bytes written; the same holds for the
    // signature length in sign.
    std::size_t len = sizeof(raw);
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    public_key = as_text(raw, len);
  }
  ~OpenSslKey() { EVP_PKEY_free(key); }
  std::string sign(const std::string& m) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing. For the same reason the message is
    // signed in one call and not fed in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    unsigned char sig[64];
    std::size_t len = sizeof(sig);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    EVP_MD_CTX_free(ctx);
    return as_text(sig, len);
  }
};

bool openssl_verify(const std::string& key, const std::string& m, const std::string& sig) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // A key that OpenSSL will not import counts as a refusal, so it can be compared with a plain
  // false from our side.
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Success is exactly 1; a failure may be 0 or a negative number, which would read as true in a
  // plain test.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(m.data()), m.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(Oracle, Ed25519SignaturesValidAndMutated) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 40; ++round) {
    OpenSslKey key;
    std::string m = random_bytes(rng, rng() % 300);
    std::string sig = key.sign(m);
    ASSERT_TRUE(ed25519_verify(key.public_key, m, sig)) << round;
    for (int k = 0; k < 6; ++k) {
      // Fresh copies for each try, so a case carries one change and not the sum of earlier ones.
      std::string bad_sig = sig, bad_key = key.public_key, bad_m = m;
      // Flips one bit of the signature or the key, or appends a byte to the message.
      switch (rng() % 3) {
        case 0: bad_sig[rng() % 64] ^= static_cast<char>(1 << (rng() % 8)); break;
        case 1: bad_key[rng() % 32] ^= static_cast<char>(1 << (rng() % 8)); break;
        default: bad_m += static_cast<char>(rng()); break;
      }
      // The two verdicts are compared with each other, not with false, so the test needs no
      // opinion of its own on what a flipped bit does.
      EXPECT_EQ(ed25519_verify(bad_key, bad_m, bad_sig), openssl_verify(bad_key, bad_m, bad_sig))
          << round << "/" << k;
    }
  }
}

// Small-order keys and R are judged by the plain equation, as the oracle does.
TEST(Oracle, Ed25519SmallOrderPointsAgree) {
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // neutral
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
  };
  for (const char* a : small_order) {
    for (const char* r : small_order) {
      // With S = 0 the equation says that R + [k]A is neutral. Whether it holds depends on k, and
      // four messages vary k for each of the 25 pairs. The rows do not say which verdict is right,
      // only that both sides must agree.
      for (int i = 0; i < 4; ++i) {
        std::string key = unhex(a), sig = unhex(r) + std::string(32, '\0');
        std::string m = "m" + std::to_string(i);
        EXPECT_EQ(ed25519_verify(key, m, sig), openssl_verify(key, m, sig)) << a << " " << r;
      }
    }
  }
}

// Known difference: the oracle reads y modulo p; this check refuses y >= p.
TEST(Oracle, Ed25519NonCanonicalKeysAreRefusedByHand) {
  // R is neutral and S is 0, so for y = p + 1 a reader working modulo p would see a neutral key
  // and accept.
  std::string sig = unhex("01") + std::string(31, '\0') + std::string(32, '\0');
  const char* non_canonical[] = {
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 (1)
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p (0)
  };
  for (const char* k : non_canonical) EXPECT_FALSE(ed25519_verify(unhex(k), "m", sig)) << k;
}

std::string zlib_deflate(const std::string& in, int level, int strategy) {
  z_stream z{};
  // Negative window bits select raw DEFLATE without the zlib header and checksum; 15 gives the
  // full 32 KiB window. zlib_inflate must use the same value.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  // The buffer is larger than zlib's own bound, so a single call with Z_FINISH can complete the
  // stream.
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's raw inflate; absent when it refuses the stream.
std::optional<std::string> zlib_inflate(const std::string& in, std::size_t limit) {
  // All fields are zeroed first, because zlib reads the input and allocator fields during set-up.
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out(limit, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // This is zlib's function, chosen by the type of its argument; the tests write upd::inflate to
  // name ours.
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  // The end must be reached within limit bytes. A stream that is cut short, damaged or too long
  // for the buffer counts as refused.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Kind 0 is random and hardly compresses, kind 1 is short repeating words, and the rest is runs of
// 1 to 300 equal letters, which invite overlapping copies.
std::string sample(std::mt19937_64& rng, int kind, std::size_t n) {
  std::string s;
  if (kind == 0) return random_bytes(rng, n);
  while (s.size() < n) {
    if (kind == 1) s += "tolvana " + std::to_string(rng() % 50) + (rng() % 7 ? " " : "\n");
    else s += std::string(rng() % 300 + 1, static_cast<char>('a' + rng() % 3));
  }
  // The loop stops at or past n, so the surplus is cut to reach the exact size.
  s.resize(n);
  return s;
}

TEST(Oracle, InflateMatchesZlibOnItsOwnStreams) {
  std::mt19937_64 rng(4);
  // The strategies lead to different streams: Z_FIXED avoids dynamic codes, Z_HUFFMAN_ONLY makes
  // no copies, and Z_RLE copies at distance 1 alone. Level 0 in the outer loop gives stored
  // blocks.
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      for (int kind = 0; kind < 3; ++kind) {
        // 70000 and 300000 go beyond both the 32 KiB window and the 65535 bytes that one stored
        // block can hold.
        for (std::size_t n : {0, 1, 100, 5000, 70000, 300000}) {
          std::string plain = sample(rng, kind, n);
          std::string packed = zlib_deflate(plain, level, strategy);
          // The limit is the exact size, so a decoder that needed spare room would fail here.
          auto ours = upd::inflate(packed, plain.size());
          ASSERT_TRUE(ours.has_value()) << level << " " << strategy << " " << n << ": " << ours.error();
          ASSERT_EQ(*ours, plain) << level << " " << strategy << " " << n;
        }
      }
    }
  }
}

// Any stream zlib accepts decodes to the same bytes here; a damaged one gives
// an error text or (where zlib is stricter about codes) some bounded output.
TEST(Oracle, InflateOnMutatedStreams) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string plain = sample(rng, static_cast<int>(rng() % 3), rng() % 4000);
    std::string packed = zlib_deflate(plain, static_cast<int>(rng() % 10), Z_DEFAULT_STRATEGY);
    if (packed.empty()) continue;
    // The bound is drawn again on each pass. The first pass always runs and a fourth never can, so
    // one to three bits are flipped.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      packed[rng() % packed.size()] ^= static_cast<char>(1 << (rng() % 8));
    }
    // The plain text is at most 3999 bytes, so a damaged stream has room to grow before it meets
    // the limit.
    const std::size_t limit = 8000;
    auto want = zlib_inflate(packed, limit);
    auto ours = upd::inflate(packed, limit);
    // A stream that zlib accepts binds us to the same bytes. When zlib refuses, our output is held
    // to the limit, or our error to its prefix.
    if (want) {
      ASSERT_TRUE(ours.has_value()) << round << ": " << ours.error();
      ASSERT_EQ(*ours, *want) << round;
    } else if (ours) {
      ASSERT_LE(ours->size(), limit);
    } else {
      ASSERT_TRUE(ours.error().starts_with("Error -3 while decompressing data: ")) << ours.error();
    }
  }
}

// Gives each test its own temporary folder and a way to run oracle.py, with which it trades files.
// The script is found through TLV_SOURCE_DIR; if that is not set, SetUp fails and the test body
// does not run.
class OracleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / path_from_utf8("tlv_upd_oracle_" + random_id());
    fs::create_directories(root_);
    const char* source = std::getenv("TLV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    script_ = fs::path(source) / "tests/unit/upd/oracle.py";
  }
  void TearDown() override {
    // Taking the error code keeps a failed clean-up from throwing out of the tear-down.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The line goes through the shell, so callers put paths in single quotes and the paths must not
  // hold that character. A result of 0 means success.
  int python(const std::string& args) {
    std::string line = "python3 '" + script_.string() + "' " + args;
    return std::system(line.c_str());
  }
  // A file that cannot be opened reads as empty text, so the comparison with the expected bytes
  // has to catch it.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_, script_;
};

TEST_F(OracleFiles, ArchivesMadeByPythonExtractAsPythonReadsThem) {
  // Writes the archives and expected.json, which maps each archive name to an object of file names
  // and their content in hex.
  ASSERT_EQ(python("zips '" + root_.string() + "'"), 0);
  auto expected = json_parse(read(root_ / "expected.json"));
  ASSERT_TRUE(expected.has_value());
  // Guards against a short list, with which the loop below would pass after testing little.
  ASSERT_GE(expected->size(), 14u);
  for (const auto& [archive, files] : expected->items()) {
    fs::path dest = root_ / ("out_" + archive);
    auto written = package_extract(root_ / archive, dest);
    ASSERT_TRUE(written.has_value()) << archive << ": " << written.error();
    EXPECT_EQ(*written, files.size()) << archive;
    std::size_t on_disk = 0;
    // Counts regular files and leaves folders out. It catches a file that was written but is
    // missing from the returned count.
    for (const auto& e : fs::recursive_directory_iterator(dest)) on_disk += e.is_regular_file();
    EXPECT_EQ(on_disk, files.size()) << archive;
    for (const auto& [name, hex] : files.items()) {
      EXPECT_EQ(read(dest / path_from_utf8(name)), unhex(hex.get<std::string>())) << archive << " " << name;
    }
  }
}

Json random_value(std::mt19937_64& rng, int depth) {
  // Chosen for the writer's hard cases: characters that need an escape, others that must stay as
  // they are, and one to four byte sequences that put key order to the test.
  static const std::string pieces[] = {"a", "B", "é", "ñ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f",
                                       "\x7f", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "日本", " ", "aa", "0"};
  auto text = [&] {
    std::string s;
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  // Below depth 4 arrays and objects are possible; from there on cases 0 to 5 alone remain, so the
  // recursion ends.
  switch (depth > 3 ? rng() % 6 : rng() % 8) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The shift by 0 to 63 spreads the sizes from full width down to a few bits, and keeps the
    // sign. The unsigned case below also reaches values above the signed range.
    case 2: return static_cast<std::int64_t>(rng()) >> (rng() % 64);
    case 3: return rng() >> (rng() % 64);
    case 4: {
      double d;
      switch (rng() % 4) {
        case 0: {
          std::uint64_t bits = rng();
          std::memcpy(&d, &bits, 8);
          // Infinity and NaN have no JSON form, so such bit patterns are replaced.
          if (!std::isfinite(d)) d = 0.5;
          break;
        }
        // A division by 64 is exact in binary, giving fractions of up to six decimals between
        // -15625 and 15625.
        case 1: d = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 64; break;
        // The powers run from 1e-20 to 1e19 and so cross both changes of notation, below 1e-4 and
        // at 1e16.
        case 2: d = std::pow(10.0, static_cast<int>(rng() % 40) - 20) * (rng() % 2 ? 1 : -1); break;
        // Reaches 99999 * 1e11 = 9.9999e15, just under the point where an exponent appears.
        default: d = static_cast<double>(rng() % 100000) * 1e11; break;
      }
      return d;
    }
    case 5: return text();
    case 6: {
      Json a = Json::array();
      for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // A key drawn twice replaces the earlier value, so the object may end up with fewer members
      // than passes. The empty key can occur too.
      for (int i = static_cast<int>(rng() % 6); i > 0; --i) o[text()] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST_F(OracleFiles, CanonicalJsonMatchesPython) {
  std::mt19937_64 rng(6);
  std::vector<Json> values;
  std::string lines;
  for (int i = 0; i < 3000; ++i) {
    values.push_back(random_value(rng, 0));
    // One document per line: line i of the script's output is later matched with values[i].
    lines += json_compact(values.back()) + "\n";
  }
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(root_ / "in.jsonl", std::ios::binary) << lines;
  }
  ASSERT_EQ(python("canon '" + (root_ / "in.jsonl").string() + "' '" + (root_ / "out.jsonl").string() + "'"), 0);
  std::ifstream out(root_ / "out.jsonl", std::ios::binary);
  std::string want;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Stops if the script wrote fewer lines than there are values.
    ASSERT_TRUE(std::getline(out, want)) << i;
    // Our canonical text of the value as parsed back, like the update check.
    std::string ours;
    canonical_json(*json_parse(json_compact(values[i])), ours);
    ASSERT_EQ(ours, want) << json_compact(values[i]);
  }
}

// Known difference: Python keeps integers of any size; beyond 64 bits they
// are doubles here, as the signing side writes them.
TEST(Oracle, CanonicalJsonIntegersBeyond64BitsByHand) {
  // The first two rows are 2^64 and -2^63 - 1, the nearest integers outside the 64-bit ranges. The
  // third has 30 digits, of which the double keeps 17.
  const std::pair<const char*, const char*> rows[] = {
      {"[18446744073709551616]", "[1.8446744073709552e+19]"},
      {"{\"n\":-9223372036854775809}", "{\"n\":-9.223372036854776e+18}"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
  };
  for (const auto& [doc, canonical] : rows) {
    std::string out;
    canonical_json(*json_parse(doc), out);
    EXPECT_EQ(out, canonical) << doc;
  }
}

}  // namespace
}  // namespace tlv::upd
