#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/cleanup.h"
#include "base/sweep.h"
#include "common/utf8.h"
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

// Names that only look like our temporaries, without the copy that made
// them (an older build's, or the user's own file), stay however old: only
// the program's own record of a temporary (the copy in its name) makes it
// the program's to remove.
TEST_F(ProgramFolderTest, TemporariesThatNameNoCopyStay) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"tolvana.ini.0123456789abcdef.tmp", true, false},
      {"ediciones/x.json.fedcba9876543210.tmp", true, false},
      {"a/b/c/k.0123456789abcdef.tmp", true, false},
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
  EXPECT_EQ(tlv::sweep_stale_temporaries(top), 0u);
  EXPECT_EQ(tlv::sweep_render_temporaries(top), 0u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(top / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(top / "carpeta.0123456789abcdef.tmp"));
  EXPECT_EQ(tlv::sweep_stale_temporaries(root() / "no-existe"), 0u);
}

// Whose a temporary is decides, not its age: a running copy's stays however
// old, a dead copy's goes however new (also a process that got the dead
// copy's id later is not its owner); a name without an owner stays however
// old. Both forms of name, anywhere in the data folder.
TEST_F(ProgramFolderTest, TemporariesGoWhenNoRunningCopyOwnsThem) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const tlv::CopyOwner self = tlv::this_copy();
  const std::string live = tlv::owner_tag(self);
  const std::string gone = tlv::owner_tag({0x7ffffffcu, 1});
  const std::string reused = tlv::owner_tag({self.pid, self.started ^ 1u});
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"tolvana.ini." + live + ".0123456789abcdef.tmp", false, false},
      {"tolvana.ini." + live + ".1123456789abcdef.tmp", true, false},
      {"ediciones/x.json." + gone + ".0123456789abcdef.tmp", false, true},
      {"ediciones/x.json." + gone + ".1123456789abcdef.tmp", true, true},
      {"ediciones/y.json." + reused + ".0123456789abcdef.tmp", false, true},
      {"ondas/c_juego." + gone + ".0123456789abcdef.tmp.png", false, true},
      {"ondas/c_juego." + live + ".0123456789abcdef.tmp.png", true, false},
      {"miniaturas/c." + gone + ".0123456789abcdef.tmp.jpg", false, true},
      {"ediciones/z.json.0123456789abcdef.tmp", false, false},
      {"ediciones/z.json.1123456789abcdef.tmp", true, false},
      // Not ours: no owner makes them so, and ffmpeg's names without an
      // owner were never written here.
      {"ondas/d_juego.1123456789abcdef.tmp.png", true, false},
      {"notas." + gone + ".tmp", true, false},
      {"z." + gone + ".0123456789ABCDEF.tmp", true, false},
      {"ondas/c_juego.png", true, false},
  };
  const fs::path top = root() / "datos";
  for (const auto& c : cases) {
    write(top / c.name, "x");
    if (c.old) fs::last_write_time(top / c.name, old);
  }
  EXPECT_EQ(tlv::sweep_stale_temporaries(top), 5u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(top / c.name), !c.removed) << c.name;
}

// The names the program writes its temporaries under carry this copy.
TEST(OwnerTag, NamesThisCopyAndReadsBack) {
  const tlv::CopyOwner self = tlv::this_copy();
  EXPECT_TRUE(tlv::owner_running(self));
  EXPECT_FALSE(tlv::owner_running({self.pid, self.started ^ 1u}));
  EXPECT_FALSE(tlv::owner_running({0x7ffffffcu, self.started}));
  EXPECT_FALSE(tlv::owner_running({0, 0}));
  const std::string tag = tlv::owner_tag(self);
  EXPECT_EQ(tlv::owner_from_tag(tag), self);
  EXPECT_EQ(tlv::owner_tag({4312, 0x5f3a2b1c}), "p4312-5f3a2b1c");
  EXPECT_EQ(tlv::owner_tag({7, 0x1c}), "p7-0000001c");
  for (const char* text : {"p4312-5F3A2B1C", "p4312-5f3a2b1", "p04312-5f3a2b1c", "p+4312-5f3a2b1c",
                           "4312-5f3a2b1c", "p-5f3a2b1c", "p4312_5f3a2b1c", "p99999999999-5f3a2b1c",
                           "p4312-5f3a2b1c0", ""}) {
    EXPECT_FALSE(tlv::owner_from_tag(text)) << text;
  }
  const std::string suffix = tlv::temporary_suffix();
  EXPECT_TRUE(suffix.starts_with("." + tag + ".")) << suffix;
  EXPECT_TRUE(tlv::is_own_temporary_name("a.json" + suffix)) << suffix;
  EXPECT_EQ(tlv::temporary_owner("a.json" + suffix), self);
  const std::string render = tlv::path_to_utf8(tlv::render_temporary_path("v.mp4"));
  EXPECT_EQ(tlv::temporary_owner(render), self);
  EXPECT_FALSE(tlv::temporary_owner("a.json.0123456789abcdef.tmp"));  // an older build's
  EXPECT_FALSE(tlv::temporary_owner("v.0123456789abcdef.tmp.mp4"));
  EXPECT_FALSE(tlv::temporary_owner("v." + tag + ".mp4"));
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

  // The output a temporary that names its copy stands for; an older build's
  // names none, so it claims no name.
  EXPECT_EQ(tlv::render_temporary_target(name), "TLV_x_vertical.mp4");
  EXPECT_EQ(tlv::render_temporary_target("TLV_a.b.p12-0000001c.0123456789abcdef.tmp.jpg"),
            "TLV_a.b.jpg");
  EXPECT_FALSE(tlv::render_temporary_target("TLV_a.0123456789abcdef.tmp.mp4"));
  EXPECT_FALSE(tlv::render_temporary_target("TLV_a.p12-0000001c.0123456789abcdef.tmp"));
  EXPECT_FALSE(tlv::render_temporary_target("TLV_a.mp4"));
}

// A long output's temporary is never longer than the output's own name, so
// it fits wherever that one fits; it is still recognised as this copy's and
// holds its output's name (and only that one) in both forms.
TEST(RenderTemporary, ALongNamesTemporaryIsNoLonger) {
  const std::string tag = tlv::owner_tag(tlv::this_copy());
  for (std::size_t size : {60u, 99u, 100u, 101u, 150u, 220u, 250u, 255u}) {
    SCOPED_TRACE(size);
    // A two-byte character where a cut may fall.
    std::string stem = "TLV_";
    while (stem.size() + 4 < size) stem += stem.size() % 7 == 0 ? "ñ" : "x";
    if (stem.size() + 4 > size) stem.replace(stem.size() - 2, 2, "yz").pop_back();
    const std::string output = stem + ".mp4";
    ASSERT_EQ(output.size(), size);
    const std::string name =
        tlv::path_to_utf8(tlv::render_temporary_path(fs::path("d") / tlv::path_from_utf8(output)).filename());
    EXPECT_LE(name.size(), std::max<std::size_t>(size, tlv::kRenderTemporaryRoom)) << name;
    EXPECT_TRUE(tlv::utf8_valid(name)) << name;
    EXPECT_TRUE(name.ends_with(".tmp.mp4")) << name;
    EXPECT_TRUE(tlv::is_render_temporary_name(name)) << name;
    EXPECT_EQ(tlv::temporary_owner(name), tlv::this_copy()) << name;
    EXPECT_NE(name.find("." + tag + "."), std::string::npos) << name;
    EXPECT_TRUE(tlv::render_temporary_holds(name, output)) << name;
    EXPECT_FALSE(tlv::render_temporary_holds(name, stem + "_2.mp4")) << name;
    EXPECT_FALSE(tlv::render_temporary_holds(name, stem + ".jpg")) << name;
    // The texts file beside it is written atomically the same way.
    const std::string atomic =
        tlv::path_to_utf8(tlv::atomic_temporary_path(fs::path("d") / tlv::path_from_utf8(stem + ".txt")).filename());
    EXPECT_LE(atomic.size(), std::max<std::size_t>(size, tlv::kRenderTemporaryRoom)) << atomic;
    EXPECT_TRUE(tlv::utf8_valid(atomic)) << atomic;
    EXPECT_TRUE(tlv::is_own_temporary_name(atomic)) << atomic;
    EXPECT_EQ(tlv::temporary_owner(atomic), tlv::this_copy()) << atomic;
  }
  // A long texts file is written whole where its name fits.
  tlv::test::ProgramFolder folder;
  const fs::path long_text = folder.root() / (std::string(250, 't') + ".txt");
  ASSERT_TRUE(tlv::write_file_atomic(long_text, "texto"));
  EXPECT_EQ(*tlv::read_file_bytes(long_text), "texto");
  // The plain form holds its own name only.
  const std::string plain = tlv::path_to_utf8(tlv::render_temporary_path("v.mp4"));
  EXPECT_TRUE(tlv::render_temporary_holds(plain, "v.mp4"));
  EXPECT_FALSE(tlv::render_temporary_holds(plain, "v_2.mp4"));
  EXPECT_FALSE(tlv::render_temporary_holds("v.mp4", "v.mp4"));
}

// In the output folder and its day folders only our temporaries go, and only
// those that no running copy writes: a dead copy's at once, one that names
// no copy (an older build's) once it is an hour old. The user's files, deeper
// folders, folders and links of such names stay.
TEST_F(ProgramFolderTest, OutputTemporariesGoWhenNoRunningCopyWritesThem) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const std::string live = tlv::owner_tag(tlv::this_copy());
  const std::string dead = tlv::owner_tag({0x7ffffffcu, 1});
  const fs::path out = root() / "salida";
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"TLV_a." + dead + ".0123456789abcdef.tmp.mp4", false, true},
      {"2026-12-04/TLV_b." + dead + ".0123456789abcdef.tmp.mp4", false, true},
      {"2026-12-04/TLV_b.txt." + dead + ".0123456789abcdef.tmp", false, true},
      {"2026-12-04/TLV_b.fedcba9876543210.tmp.jpg", true, false},
      {"2026-12-04/TLV_c." + live + ".0123456789abcdef.tmp.mp4", true, false},
      {"2026-12-04/TLV_d.0123456789abcdef.tmp.mp4", false, false},
      {"2026-12-04/TLV_b.mp4", true, false},
      {"2026-12-04/TLV_b.jpg", true, false},
      {"exportados.jsonl", true, false},
      {"2026-12-04/hondo/TLV_c." + dead + ".0123456789abcdef.tmp.mp4", true, false},
  };
  for (const auto& c : cases) {
    write(out / c.name, "a medias");
    if (c.old) fs::last_write_time(out / c.name, old);
  }
  fs::create_directories(out / ("carpeta." + dead + ".0123456789abcdef.tmp.mp4"));
#ifndef _WIN32
  // A link of that name is no file of ours: neither it nor its target goes.
  write(root() / "ajeno.mp4", "del usuario");
  fs::create_symlink(root() / "ajeno.mp4", out / ("TLV_e." + dead + ".0123456789abcdef.tmp.mp4"));
#endif
  EXPECT_EQ(tlv::sweep_render_temporaries(out), 3u);
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(out / ("TLV_e." + dead + ".0123456789abcdef.tmp.mp4")));
  EXPECT_EQ(read(root() / "ajeno.mp4"), "del usuario");
#endif
  for (const auto& c : cases) EXPECT_EQ(fs::exists(out / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(out / ("carpeta." + dead + ".0123456789abcdef.tmp.mp4")));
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

// Every kind of fault the system gives a write is told with the folder and
// its cause in the user's words; only a cause without a kind keeps the
// system's own words, after the folder.
TEST_F(ProgramFolderTest, AFailedWriteNamesItsFolderAndCause) {
  using tlv::os::WriteFault;
  const fs::path folder = root() / "Bajas";
  fs::create_directories(folder);
  const std::string in = "No se puede guardar en la carpeta " + tlv::path_to_utf8(folder);
  struct Case {
    WriteFault fault;
    std::string text;
  };
  const Case cases[] = {
      {WriteFault::read_only, in + ": es de solo lectura o no hay permiso para escribir en ella"},
      {WriteFault::denied, in + ": es de solo lectura o no hay permiso para escribir en ella"},
      {WriteFault::no_room, "No hay espacio libre en el disco de " + tlv::path_to_utf8(folder)},
      {WriteFault::busy, in + ": otro programa tiene el archivo abierto (un antivirus o una "
                              "sincronización); inténtalo de nuevo en un momento"},
      {WriteFault::name_too_long, in + ": el nombre del archivo es demasiado largo"},
      {WriteFault::missing, in + ": la carpeta no existe"},
      {WriteFault::other, in + " (Input/output error)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tlv::folder_write_text(folder, c.fault, "Input/output error"), c.text);
  }
}

TEST_F(ProgramFolderTest, AWriteInAFolderInTheWayNamesIt) {
  fs::path blocker = root() / "archivo";
  write(blocker, "x");
  auto r = tlv::write_file_atomic(blocker / "estado.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No se puede guardar en la carpeta " +
                                    tlv::path_to_utf8(blocker)))
      << r.error();
}

// A file that another program holds open (a player, a sync client) refuses
// to be replaced on Windows, in a folder that takes new files: the user is
// told that the file is in use, not that the folder is read-only, and it
// keeps its bytes. Elsewhere a held file is replaced as any other.
TEST_F(ProgramFolderTest, AFileHeldOpenIsToldAsInUse) {
  const fs::path file = root() / "Bajas" / "clip.json";
  write(file, "{\"archivado\":false}");
  {
    std::ofstream held(file, std::ios::binary | std::ios::app);
    ASSERT_TRUE(held);
    const auto r = tlv::write_file_atomic(file, "{\"archivado\":true}");
#ifdef _WIN32
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se puede guardar: otro programa tiene abierto el archivo " +
                             tlv::path_to_utf8(file) + " o está marcado como de solo lectura");
#else
    EXPECT_TRUE(r) << r.error();
#endif
  }
#ifdef _WIN32
  EXPECT_EQ(*tlv::read_file_bytes(file), "{\"archivado\":false}");
#endif
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
            1);
}

#ifndef _WIN32
// A file that the user keeps elsewhere and links in (the settings, a
// recorder's sidecar) gets the change: the link stays a link, and the file
// at its end, however many links lead there, is replaced in its own folder.
TEST_F(ProgramFolderTest, AWriteGoesThroughLinks) {
  const fs::path elsewhere = root() / "otra" / "sitio";
  fs::create_directories(elsewhere);
  fs::create_directories(root() / "datos");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> where it leads
    std::string target;  // the file that gets the bytes, under root()
  };
  const Case cases[] = {
      {"absolute", {{"datos/a.ini", (root() / "otra/sitio/a.ini").string()}}, "otra/sitio/a.ini"},
      {"relative", {{"datos/b.ini", "../otra/sitio/b.ini"}}, "otra/sitio/b.ini"},
      {"chain",
       {{"datos/c.ini", "c2.ini"}, {"datos/c2.ini", "../otra/sitio/c.ini"}},
       "otra/sitio/c.ini"},
      {"dangling", {{"datos/d.ini", "../otra/sitio/nuevo.ini"}}, "otra/sitio/nuevo.ini"},
  };
  for (const Case& c : cases) {
    for (const auto& [link, to] : c.links) fs::create_symlink(to, root() / link);
    const fs::path written = root() / c.links.front().first;
    if (std::string(c.name) != "dangling") write(root() / c.target, "antes");
    ASSERT_TRUE(tlv::write_file_atomic(written, "después")) << c.name;
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(root() / link)) << c.name;
      EXPECT_EQ(fs::read_symlink(root() / link), fs::path(to)) << c.name;
    }
    EXPECT_EQ(read(root() / c.target), "después") << c.name;
    EXPECT_EQ(*tlv::read_file_bytes(written), "después") << c.name;
  }
  // Nothing was left beside the links or the files.
  for (const fs::path& folder : {root() / "datos", elsewhere}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_FALSE(tlv::path_to_utf8(e.path().filename()).ends_with(".tmp")) << e.path();
    }
  }
}
#endif
