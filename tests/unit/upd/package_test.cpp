/*
 * Feeds hand-built zip archives to the package extractor, and to the zip name and directory
 * functions, and checks the outcome on disk. The fixture gives each test its own temporary root
 * holding a destination with a marker file. An archive is saved as paquete.zip in that root and
 * passed to package_extract, which yields a count or an error text. Accepted packages must replace
 * the old destination whole; refused ones must leave it as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "hex.h"
#include "upd/zip.h"
#include "zip_maker.h"

namespace tlv::upd {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::ZipLayout;
using test::ZipSpec;

// `text` as literals of one fixed-code block.
std::string deflated(const std::string& text) {
  test::BitWriter w;
  // The two writes make the 3-bit block header: last-block flag 1, then type 1 (fixed codes) low
  // bit first, so the first byte ends in binary 011.
  w.bits(1, 1);
  w.bits(1, 2);
  // The unsigned loop variable keeps bytes from 0x80 up as symbols 128 to 255; a signed char would
  // make them negative.
  for (unsigned char c : text) w.literal(c);
  // Symbol 256 ends the block; without it an inflater would take the padding bits for more codes.
  w.literal(256);
  return w.bytes;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps runs from sharing a root, which would upset the file counts.
    root_ = fs::temp_directory_path() / path_from_utf8("tlv_upd_" + random_id());
    fs::create_directories(dest() / "viejo");
    write(dest() / "viejo" / "marca.txt", "antes");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw on a filesystem error, so a failed cleanup does not
    // fail the test.
    fs::remove_all(root_, ec);
  }
  fs::path dest() const { return root_ / "nuevo"; }
  static void write(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // extractor opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // mismatch.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Result<std::size_t> extract(const std::string& archive) {
    fs::path zip = root_ / "paquete.zip";
    // Overwrites the previous archive, so a loop can call this repeatedly with the same root.
    write(zip, archive);
    return package_extract(zip, dest());
  }
  // The destination as it was before a refused package.
  bool untouched() const {
    // The count is recursive from the root, so a leftover working folder beside the destination
    // fails the check just as a stray file inside it does.
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      (void)e;
      ++count;
    }
    // nuevo, nuevo/viejo, nuevo/viejo/marca.txt and the package itself.
    return count == 4 && read(dest() / "viejo" / "marca.txt") == "antes";
  }
  fs::path root_;
};

TEST_F(PackageTest, ExtractsTheTopFolderLeavingOutKeptFolders) {
  // The top folder matches by exact case (tolvana/x is skipped), while the kept names data and
  // tools match in any case, and directly below the top only: sub/data/x is extracted. The name
  // with an embedded NUL is 18 bytes long and is cut at the NUL. Byte 0x82 without flag 0x800 is
  // CP437 for é, so it lands on the same file as the UTF-8 name.
  std::vector<ZipSpec> entries = {
      {"Tolvana/", ""},
      {"Tolvana/Tolvana.exe", "programa"},
      {"Tolvana/bin/x.dll", "Tolvana!", 8, deflated("Tolvana!")},
      {"Tolvana\\bin\\y.dll", "barras"},
      {"Tolvana/Data/settings.ini", "no"},
      {"Tolvana/TOOLS/ffmpeg.exe", "no"},
      {"Tolvana/data", "no"},
      {"Tolvana/sub/data/x", "si"},
      {"Tolvana/vacia/", ""},
      {"tolvana/x", "no"},
      {"Otra/x", "no"},
      {std::string("Tolvana/corta\0cola", 18), "cortada"},
      {"Tolvana/caf\xc3\xa9.txt", "utf8", 0, "", 0x800},
      {"Tolvana/caf\x82.txt", "cp437"},
      {"Tolvana/a..b.txt", "puntos"},
      {"Tolvana/COM10", "no es dispositivo"},
  };
  auto written = extract(make_zip(entries));
  ASSERT_TRUE(written.has_value()) << written.error();
  // Counts entries written, not files left: both é entries count although one replaces the other,
  // giving 9 for 8 files. Folder entries add nothing.
  EXPECT_EQ(*written, 9u);
  EXPECT_EQ(read(dest() / "Tolvana.exe"), "programa");
  EXPECT_EQ(read(dest() / "bin" / "x.dll"), "Tolvana!");
  EXPECT_EQ(read(dest() / "bin" / "y.dll"), "barras");
  EXPECT_EQ(read(dest() / "sub" / "data" / "x"), "si");
  EXPECT_EQ(read(dest() / "corta"), "cortada");
  EXPECT_EQ(read(dest() / path_from_utf8("caf\xc3\xa9.txt")), "cp437");  // the later one replaces
  EXPECT_EQ(read(dest() / "a..b.txt"), "puntos");
  EXPECT_EQ(read(dest() / "COM10"), "no es dispositivo");
  EXPECT_FALSE(fs::exists(dest() / "Data"));
  EXPECT_FALSE(fs::exists(dest() / "data"));
  EXPECT_FALSE(fs::exists(dest() / "TOOLS"));
  EXPECT_FALSE(fs::exists(dest() / "vacia"));
  EXPECT_FALSE(fs::exists(dest() / "viejo"));  // the destination is replaced whole
  // Nothing is left beside the destination.
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(root_)) beside += e.path() != dest() && e.path().filename() != "paquete.zip";
  EXPECT_EQ(beside, 0u);
}

TEST_F(PackageTest, PrefixAndCommentAreReadThrough) {
  ZipLayout layout;
  // The directory offset stays relative to the archive, so the reader must shift it by these 5000
  // bytes. The comment is the longest its 16-bit length field can state.
  layout.prefix = std::string(5000, 'P');
  layout.comment = std::string(65535, 'c');
  auto written = extract(make_zip({{"Tolvana/a.txt", "uno"}}, layout));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(dest() / "a.txt"), "uno");
}

TEST_F(PackageTest, UnsafeNamesRefuseThePackageBeforeAnythingIsTouched) {
  // The control-byte literal is split because \x01b would be read as the single byte 0x1b. The
  // last name shows that kept folders are checked too, although their files are not extracted.
  const std::string names[] = {
      "Tolvana/../x",   "Tolvana/a:b",      "Tolvana/./a",     "Tolvana/a/./b",  "Tolvana//x",
      "Tolvana/a/..",   "Tolvana/CON",      "Tolvana/nul.txt", "Tolvana/Com1",   "Tolvana/lpt9.log",
      "Tolvana/AUX .x", "Tolvana/a./b",     "Tolvana/a /b",    "Tolvana/a?b",    "Tolvana/a<b",
      "Tolvana/a>b",    "Tolvana/a|b",      "Tolvana/a*b",     "Tolvana/a\"b",   "Tolvana/a\x01" "b",
      "Tolvana/x/LPT\xc2\xb9", "Tolvana/CONOUT$", "Tolvana/data/con",
  };
  for (const std::string& name : names) {
    // The good entry comes first, so a reader that wrote as it went would leave bueno.txt behind.
    // Flag 0x800 makes the name UTF-8, so the error repeats it byte for byte.
    auto written = extract(make_zip({{"Tolvana/bueno.txt", "ok"}, {name, "x", 0, "", 0x800}}));
    ASSERT_FALSE(written.has_value()) << name;
    EXPECT_EQ(written.error(), "ruta no permitida en el paquete: " + name);
    EXPECT_TRUE(untouched()) << name;
  }
  // A backslash name is named with slashes.
  auto written = extract(make_zip({{"Tolvana\\..\\x", "x"}}));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "ruta no permitida en el paquete: Tolvana/../x");
}

struct BadPackage {
  const char* what;
  std::string archive;
  std::string error;
};

std::vector<BadPackage> bad_packages() {
  std::vector<BadPackage> rows;
  std::string ok = make_zip({{"Tolvana/a", "datos"}});
  // An end record takes 22 bytes, so 21 cannot hold one.
  rows.push_back({"21 bytes", std::string(21, '\0'), "File is not a zip file"});
  rows.push_back({"no end record", "PK" + std::string(100, 'x'), "File is not a zip file"});
  // One byte more than the longest possible comment, which puts the end record out of reach of the
  // backward search.
  rows.push_back({"end record too far back", ok + std::string(65536, 'z'), "File is not a zip file"});
  rows.push_back({"no entries", make_zip({}), "el paquete no trae la carpeta Tolvana"});
  rows.push_back({"only kept folders",
                  make_zip({{"Tolvana/", ""}, {"Tolvana/data/x", "d"}, {"Tolvana/tools/y", "t"}}),
                  "el paquete no trae la carpeta Tolvana"});
  ZipLayout many;
  // All ones in a count, offset or size field is the zip64 mark that the real value is stored
  // elsewhere.
  many.count = 0xFFFF;
  rows.push_back({"zip64 count", make_zip({{"Tolvana/a", "x"}}, many), "zip64 no soportado"});
  ZipLayout far_cd;
  far_cd.cd_offset = 0xFFFFFFFF;
  rows.push_back({"zip64 offset", make_zip({{"Tolvana/a", "x"}}, far_cd), "zip64 no soportado"});
  ZipSpec big{"Tolvana/a", "x"};
  big.uncompressed_size = 0xFFFFFFFF;
  rows.push_back({"zip64 size", make_zip({big}), "zip64 no soportado"});
  ZipLayout outside;
  // The whole archive is 117 bytes (40 local, 55 directory, 22 end record), so no directory can
  // start there.
  outside.cd_offset = 100000;
  rows.push_back({"directory outside the file", make_zip({{"Tolvana/a", "x"}}, outside),
                  "File is not a zip file"});
  ZipLayout more;
  // After the one real entry the next header read meets other bytes.
  more.count = 3;
  rows.push_back({"more entries than written", make_zip({{"Tolvana/a", "x"}}, more),
                  "Bad magic number for central directory"});
  ZipSpec lying_offset{"Tolvana/a", "x"};
  lying_offset.local_offset = 3;
  rows.push_back({"local header offset", make_zip({lying_offset}), "Bad magic number for file header"});
  ZipSpec past_end{"Tolvana/a", "x"};
  past_end.local_offset = 0x7FFFFFFF;
  rows.push_back({"local header past the end", make_zip({past_end}), "Bad magic number for file header"});
  ZipSpec lying_size{"Tolvana/a", "x"};
  lying_size.compressed_size = 1000000;
  rows.push_back({"compressed size", make_zip({lying_size}), "File is not a zip file"});
  ZipSpec method12{"Tolvana/a", "x", 12, "x"};
  rows.push_back({"method 12", make_zip({method12}), "compression type 12"});
  ZipSpec encrypted{"Tolvana/a", "x", 8, "garbage"};
  // Bit 0 marks encryption and must be checked before inflating: the low bits of 'g' (0x67) are
  // 111, which would give the invalid block type error instead.
  encrypted.flags = 1;
  rows.push_back({"encrypted", make_zip({encrypted}),
                  "File 'Tolvana/a' is encrypted, password required for extraction"});
  ZipSpec bad_crc{"Tolvana/b", "datos"};
  // The good file before it shows that a failure midway keeps none of the earlier output.
  bad_crc.crc = 1234;
  rows.push_back({"CRC after a good file", make_zip({{"Tolvana/a", "bien"}, bad_crc}),
                  "Bad CRC-32 for file 'Tolvana/b'"});
  // Both texts have 8 bytes, so the size agrees and only the CRC tells them apart.
  ZipSpec changed{"Tolvana/c", "Tolvana!", 8, deflated("Tolvana?")};
  rows.push_back({"changed deflated byte", make_zip({changed}), "Bad CRC-32 for file 'Tolvana/c'"});
  ZipSpec longer{"Tolvana/c", "Tolvana!", 8, deflated("Tolvana!")};
  // The stream yields 8 bytes against a declared 4, and must be stopped by size before the CRC
  // matters.
  longer.uncompressed_size = 4;
  rows.push_back({"inflates past its size", make_zip({longer}),
                  "Error -3 while decompressing data: más datos que el tamaño declarado"});
  // Low bits 111 mean last block, type 3, which DEFLATE reserves.
  ZipSpec broken{"Tolvana/c", "Tolvana!", 8, "\x07"};
  rows.push_back({"damaged stream", make_zip({broken}), "Error -3 while decompressing data: invalid block type"});
  // The second entry's header lies inside the first one's data.
  ZipSpec first{"Tolvana/a", std::string(64, 'q')};
  ZipSpec inside{"Tolvana/b", "x"};
  // The first entry's data starts at 30 + 9 = 39, so offset 40 points at its second 'q'.
  inside.local_offset = 40;
  rows.push_back({"overlapping entry", make_zip({first, inside}), "Bad magic number for file header"});
  return rows;
}

TEST_F(PackageTest, BadPackagesGiveTheirTextAndTouchNothing) {
  for (const BadPackage& row : bad_packages()) {
    auto written = extract(row.archive);
    ASSERT_FALSE(written.has_value()) << row.what;
    EXPECT_EQ(written.error(), row.error) << row.what;
    EXPECT_TRUE(untouched()) << row.what;
  }
}

TEST_F(PackageTest, EntriesSharingOneDataAreBothExtracted) {
  std::string archive = make_zip({{"Tolvana/a", "mismo"}, {"Tolvana/b", "mismo"}});
  // Point the second directory entry at the first entry's header.
  std::size_t second = archive.rfind(std::string("PK\x01\x02", 4));
  // The old offset is 30 + 9 + 5 = 44, so clearing the low bytes makes it 0. The file name must
  // then come from the directory, as the shared local header says Tolvana/a.
  archive[second + 42] = 0;
  archive[second + 43] = 0;
  auto written = extract(archive);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(dest() / "a"), "mismo");
  EXPECT_EQ(read(dest() / "b"), "mismo");
}

TEST_F(PackageTest, DestinationWithAFinalSlash) {
  fs::path zip = root_ / "paquete.zip";
  write(zip, make_zip({{"Tolvana/a.txt", "uno"}}));
  // Appending an empty path adds a trailing separator, which leaves the path's filename() empty.
  auto written = package_extract(zip, dest() / "");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read(dest() / "a.txt"), "uno");
  EXPECT_FALSE(fs::exists(dest() / "viejo"));
}

TEST_F(PackageTest, MissingPackageIsTheSystemsError) {
  auto written = package_extract(root_ / "no-existe.zip", dest());
  ASSERT_FALSE(written.has_value());
  // The message text depends on the platform, so the expected one is taken from the same failure
  // here.
  std::error_code missing;
  (void)fs::file_size(root_ / "no-existe.zip", missing);
  EXPECT_EQ(written.error(), missing.message());
  // untouched() would not do here: with no package saved, the root holds 3 items, not 4.
  EXPECT_TRUE(fs::exists(dest() / "viejo" / "marca.txt"));
}

TEST(ZipNames, Cp437AndSlashes) {
  // The four high bytes are Ç, é, ß and the no-break space, each two bytes in UTF-8.
  EXPECT_EQ(cp437_name("a\x80\x82\xe1\xff"), "a\xc3\x87\xc3\xa9\xc3\x9f\xc2\xa0");
  EXPECT_EQ(name_slashes("a\\b\\c/d"), "a/b/c/d");
  // With the UTF-8 flag, invalid sequences become U+FFFD.
  std::string archive = make_zip({{"Tolvana/\xff.txt", "x", 0, "", 0x800}});
  auto entries = zip_directory(archive);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ((*entries)[0].name, "Tolvana/\xef\xbf\xbd.txt");
}

}  // namespace
}  // namespace tlv::upd
