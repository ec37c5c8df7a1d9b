#include <gtest/gtest.h>

#include <chrono>

#include "base/sweep.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::Json;
using tlv::test::ProgramFolderTest;

TEST_F(ProgramFolderTest, JsonReadFileIsStrict) {
  struct Case {
    std::string bytes;
    std::optional<Json> expected;
  };
  const Case cases[] = {
      {"{}", Json::object()},
      {" \t{}  \r\n", Json::object()},
      {"{} palabra", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"a\":\"\xFF\"}", std::nullopt},
      {"{\"a\":1}\n{\"b\":2}\n", std::nullopt},
      {"", std::nullopt},
      {"\f{}", std::nullopt},
      {"[1,2.5,\"ñ\"]", Json::array({1, 2.5, "ñ"})},
  };
  fs::path file = root() / "estado.json";
  for (const auto& c : cases) {
    write(file, c.bytes);
    EXPECT_EQ(tlv::json_read_file(file), c.expected) << c.bytes;
    EXPECT_EQ(tlv::json_file_value(file), c.expected) << c.bytes;
  }
  EXPECT_EQ(tlv::json_read_file(root() / "falta.json"), std::nullopt);
  EXPECT_EQ(tlv::json_read_file(root()), std::nullopt);  // a folder
}

TEST_F(ProgramFolderTest, JsonWriteAtomicCreatesParentsAndReplaces) {
  fs::path file = root() / "a" / "b" / "estado.json";
  Json v = Json::object();
  v["z"] = 1;
  v["vacío"] = Json::object();
  v["lista"] = Json::array();
  ASSERT_TRUE(tlv::json_write_atomic(file, v));
  EXPECT_EQ(read(file), "{\n  \"z\": 1,\n  \"vacío\": {},\n  \"lista\": []\n}");
  ASSERT_TRUE(tlv::json_write_atomic(file, Json::array({true})));
  EXPECT_EQ(read(file), "[\n  true\n]");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(file.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{file});
}

TEST_F(ProgramFolderTest, JsonWriteAtomicReportsAFolderInTheWay) {
  fs::path blocker = root() / "archivo";
  write(blocker, "x");
  auto r = tlv::json_write_atomic(blocker / "estado.json", Json::object());
  EXPECT_FALSE(r);
  if (!r) {
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(read(blocker), "x");
}

TEST_F(ProgramFolderTest, Utf8PathsRoundTrip) {
  const std::string name = "Canción ñandú 🔥 ²";
  fs::path file = root() / tlv::path_from_utf8(name);
  ASSERT_TRUE(tlv::write_file_atomic(file, "hola"));
  EXPECT_EQ(tlv::path_to_utf8(file.filename()), name);
  bool found = false;
  for (const auto& e : fs::directory_iterator(root())) {
    if (tlv::path_to_utf8(e.path().filename()) == name) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(read(file), "hola");
}

TEST(ReadFileBytes, MissingFileIsAnError) {
  auto r = tlv::read_file_bytes(tlv::path_from_utf8("/no/existe/tolvana"));
  EXPECT_FALSE(r);
}

// What a crash during a save leaves: our own temporary names older than an
// hour go, anywhere in the tree; other names, recent ones and folders stay.
TEST_F(ProgramFolderTest, StaleTemporaryFilesAreSwept) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"tolvana.ini.0123456789abcdef.tmp", true, true},
      {"ediciones/x.json.fedcba9876543210.tmp", true, true},
      {"a/b/c/k.0123456789abcdef.tmp", true, true},
      {"ediciones/y.json.0123456789abcdef.tmp", false, false},
      {"z.0123456789ABCDEF.tmp", true, false},
      {"z.0123456789abcde.tmp", true, false},
      {"z0123456789abcdef.tmp", true, false},
      {"notas.tmp", true, false},
      {"z.0123456789abcdef.tmp.bak", true, false},
  };
  const fs::path top = root() / "datos";
  for (const auto& c : cases) {
    write(top / c.name, "x");
    if (c.old) fs::last_write_time(top / c.name, old);
  }
  fs::create_directories(top / "carpeta.0123456789abcdef.tmp");
  // Wine refuses to set a folder's time; the folder is kept either way.
  std::error_code ignored;
  fs::last_write_time(top / "carpeta.0123456789abcdef.tmp", old, ignored);
  EXPECT_EQ(tlv::sweep_stale_temporaries(top), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(top / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(top / "carpeta.0123456789abcdef.tmp"));
  EXPECT_EQ(tlv::sweep_stale_temporaries(root() / "no-existe"), 0u);
}
