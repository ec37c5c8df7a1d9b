// Stored files are read only up to the size that their kind can sensibly
// have: a larger one reads as unreadable, and the log says so once.
#include <gtest/gtest.h>

#include "base/log.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::Json;
using tlv::test::ProgramFolderTest;

namespace {

// Overlapping matches count too, as the search goes on one byte past each hit: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(ProgramFolderTest, ReadFileBytesUpToItsCap) {
  struct Case {
    std::size_t size;
    std::size_t cap;
    bool read;
  };
  // A size equal to the cap is still allowed: 10 bytes under a cap of 10 are read, 11 are not. An
  // empty file under a cap of 0 reads as an empty string, not as a failure.
  const Case cases[] = {
      {0, 0, true},       {10, 10, true},          {11, 10, false},
      {70000, 65536, false}, {65536, 65536, true}, {200000, tlv::kNoCap, true},
  };
  const fs::path file = root() / "estado.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    write(file, std::string(c.size, 'x'));
    auto bytes = tlv::read_file_bytes(file, c.cap);
    ASSERT_EQ(bytes.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(bytes->size(), c.size);
    }
  }
}

TEST_F(ProgramFolderTest, JsonOverItsCapReadsAsAbsentAndIsLoggedOnce) {
  const fs::path file = root() / "actualizacion" / "estado.json";
  // The text is valid JSON, and only its size, over 300000 bytes against a cap of 262144, makes
  // the first two reads fail. The third read, with padded.size() as its cap, proves that by
  // finding last_check.
  const std::string padded =
      tlv::json_compact(Json{{"last_check", 5}, {"latest", {{"version", "9.9.9"},
                                                       {"notas", std::string(300000, 'x')}}}});
  write(file, padded);
  EXPECT_EQ(tlv::json_read_file(file, tlv::kCapUpdateState), std::nullopt);
  EXPECT_EQ(tlv::json_read_file(file, tlv::kCapUpdateState), std::nullopt);
  EXPECT_EQ(tlv::json_read_file(file, padded.size()).value()["last_check"], 5);
  const std::string log = read(tlv::data_dir() / "tolvana.log");
  EXPECT_EQ(count(log, "[ARCHIVO] " + tlv::path_to_utf8(file) + " pasa de 262144 bytes"), 1u)
      << log;
  EXPECT_EQ(log.find("xxxx"), std::string::npos);

  // The default cap of the JSON readers holds the program's documents.
  write(file, "{\"a\":\"" + std::string(tlv::kCapDocument, 'x') + "\"}");
  // The JSON around the x's adds 8 bytes, so the file is just past kCapDocument.
  EXPECT_EQ(tlv::json_read_file(file), std::nullopt);
}
