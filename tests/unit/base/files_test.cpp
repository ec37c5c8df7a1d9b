#include <gtest/gtest.h>

#include <chrono>

#include "base/cleanup.h"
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

// A render writes beside its output under a name that keeps the output's
// extension last (ffmpeg picks the container from it) and that the start-up
// tells apart from any other file.
TEST(RenderTemporary, NameKeepsTheExtensionAndIsRecognised) {
  const fs::path output = fs::path("salida") / "2026-12-04" / "TLV_x_vertical.mp4";
  const fs::path first = tlv::render_temporary_path(output);
  const fs::path second = tlv::render_temporary_path(output);
  EXPECT_NE(first, second);  // a fresh name every time
  EXPECT_EQ(first.parent_path(), output.parent_path());
  EXPECT_EQ(first.extension(), ".mp4");
  const std::string name = tlv::path_to_utf8(first.filename());
  EXPECT_TRUE(name.starts_with("TLV_x_vertical.")) << name;
  EXPECT_TRUE(tlv::is_render_temporary_name(name)) << name;
  EXPECT_FALSE(tlv::is_own_temporary_name(name)) << name;  // not an atomic write's

  const std::pair<const char*, bool> cases[] = {
      {"TLV_a.0123456789abcdef.tmp.mp4", true},
      {"TLV_a.fedcba9876543210.tmp.jpg", true},
      {"a.0123456789abcdef.tmp.mp4", true},
      {"TLV_a.mp4", false},
      {"TLV_a.0123456789abcdef.tmp", false},  // an atomic write's, swept by age
      {"TLV_a.0123456789ABCDEF.tmp.mp4", false},
      {"TLV_a.0123456789abcde.tmp.mp4", false},
      {".0123456789abcdef.tmp.mp4", false},
      {"TLV_a0123456789abcdef.tmp.mp4", false},
      {"TLV_a.0123456789abcdef.tmp.", false},
      {"TLV_a.0123456789abcdef.tmp.m-4", false},
      {"TLV_a.0123456789abcdef.tmp.mp4.txt", false},
      {"TLV_a.0123456789abcdef.tmp.largo", true},
      {"TLV_a.0123456789abcdef.tmp.larguisimo", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tlv::is_render_temporary_name(text), expected) << text;
  }
}

// At start no render runs: every render temporary of the output folder and
// its day folders goes, however new; nothing else is touched.
TEST_F(ProgramFolderTest, RenderTemporariesAreSweptWhateverTheirAge) {
  const fs::path out = root() / "salida";
  const char* removed[] = {"TLV_a.0123456789abcdef.tmp.mp4",
                           "2026-12-04/TLV_b.0123456789abcdef.tmp.mp4",
                           "2026-12-04/TLV_b.fedcba9876543210.tmp.jpg"};
  const char* kept[] = {"2026-12-04/TLV_b.mp4", "2026-12-04/TLV_b.jpg", "exportados.jsonl",
                        "2026-12-04/hondo/TLV_c.0123456789abcdef.tmp.mp4",
                        "2026-12-04/TLV_d.0123456789abcdef.tmp"};
  for (const char* name : removed) write(out / name, "a medias");
  for (const char* name : kept) write(out / name, "x");
  fs::create_directories(out / "carpeta.0123456789abcdef.tmp.mp4");
#ifndef _WIN32
  // A link of that name is no file of ours: neither it nor its target goes.
  write(root() / "ajeno.mp4", "del usuario");
  fs::create_symlink(root() / "ajeno.mp4", out / "TLV_e.0123456789abcdef.tmp.mp4");
#endif
  EXPECT_EQ(tlv::sweep_render_temporaries(out), 3u);
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(out / "TLV_e.0123456789abcdef.tmp.mp4"));
  EXPECT_EQ(read(root() / "ajeno.mp4"), "del usuario");
#endif
  for (const char* name : removed) EXPECT_FALSE(fs::exists(out / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_TRUE(fs::is_directory(out / "carpeta.0123456789abcdef.tmp.mp4"));
  EXPECT_EQ(tlv::sweep_render_temporaries(root() / "no-existe"), 0u);
}

TEST_F(ProgramFolderTest, RemoveQuietlyTakesFilesAndFoldersAndNeverFails) {
  write(root() / "carpeta" / "dentro" / "a.txt", "a");
  write(root() / "suelto.txt", "s");
  tlv::remove_quietly(root() / "carpeta");
  tlv::remove_quietly(root() / "suelto.txt");
  tlv::remove_quietly(root() / "no-existe");
  tlv::remove_quietly({});  // an empty path is never the working folder
  EXPECT_FALSE(fs::exists(root() / "carpeta"));
  EXPECT_FALSE(fs::exists(root() / "suelto.txt"));
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(ProgramFolderTest, RemovedAtEndTakesItsPathWhenTheScopeEnds) {
  write(root() / "copia.mp4", "c");
  {
    const tlv::RemovedAtEnd copy(root() / "copia.mp4");
    EXPECT_TRUE(fs::exists(copy.path));
  }
  EXPECT_FALSE(fs::exists(root() / "copia.mp4"));
  { const tlv::RemovedAtEnd never_made(root() / "no-existe"); }
  EXPECT_TRUE(fs::is_directory(root()));
}
