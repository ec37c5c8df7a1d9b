#include "exporting/outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/folders.h"
#include "support.h"

namespace tlv::exporting {
namespace {

using testing::read_all;
using testing::write_all;

const std::string kBom = "\xEF\xBB\xBF";

Json texts() {
  Json t = Json::object();
  for (const char* key : {"tiktok", "shorts", "youtube", "twitch", "kick"}) {
    t[key] = Json{{"titulo", std::string("T ") + key},
                  {"descripcion", std::string("D ") + key + "\n\n#a"},
                  {"hashtags", "#a"}};
  }
  return t;
}

TEST(TextsFile, SectionsOfTheFormatInTableOrder) {
  EXPECT_EQ(export_texts_bytes(texts(), "vertical"),
            kBom +
                "===== TikTok =====\r\nSubir en: https://www.tiktok.com/tiktokstudio/upload\r\n"
                "Título: T tiktok\r\n\r\nD tiktok\r\n\r\n#a\r\n\r\n"
                "===== YouTube Shorts =====\r\nSubir en: https://www.youtube.com/upload\r\n"
                "Título: T shorts\r\n\r\nD shorts\r\n\r\n#a\r\n\r\n");
  const std::string horizontal = export_texts_bytes(texts(), "horizontal");
  const auto twitch = horizontal.find("===== Twitch");
  const auto kick = horizontal.find("===== Kick");
  const auto youtube = horizontal.find("===== YouTube (normal)");
  EXPECT_EQ(twitch, kBom.size());
  EXPECT_LT(twitch, kick);
  EXPECT_LT(kick, youtube);
  EXPECT_EQ(horizontal.find("TikTok"), std::string::npos);
}

TEST(TextsFile, OddInputs) {
  struct Case {
    const char* name;
    Json texts;
    std::string format;
    std::string want_part;  // held by the bytes; empty: the bytes are the BOM alone
  };
  Json no_twitch = texts();
  no_twitch.erase("twitch");
  Json lf = texts();
  lf["tiktok"]["descripcion"] = "a\nb";
  Json crlf = texts();
  crlf["tiktok"]["descripcion"] = "a\r\nb";
  crlf["tiktok"]["titulo"] = "x\ny";
  Json wrong_types = texts();
  wrong_types["kick"] = "texto";
  wrong_types["youtube"]["titulo"] = 5;
  const Case cases[] = {
      {"other format", texts(), "Vertical", ""},
      {"no entry", no_twitch, "horizontal",
       "===== Twitch =====\r\nSubir en: https://dashboard.twitch.tv/\r\nTítulo: "
       "\r\n\r\n\r\n\r\n===== Kick"},
      {"LF becomes CR LF", lf, "vertical", "Título: T tiktok\r\n\r\na\r\nb\r\n\r\n"},
      // A CR, or a line break in a title, would not read back: written as
      // the mark and a JSON string on the line.
      {"CR and a title's line break encoded", crlf, "vertical",
       "Título: json:\"x\\ny\"\r\n\r\njson:\"a\\r\\nb\"\r\n\r\n"},
      {"not an object", wrong_types, "horizontal",
       "===== Kick =====\r\nSubir en: https://kick.com/dashboard\r\nTítulo: \r\n\r\n\r\n\r\n"},
      {"title not text", wrong_types, "horizontal",
       "===== YouTube (normal) =====\r\nSubir en: https://www.youtube.com/upload\r\nTítulo: "
       "\r\n\r\nD youtube\r\n\r\n#a\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const std::string bytes = export_texts_bytes(c.texts, c.format);
    if (c.want_part.empty()) {
      EXPECT_EQ(bytes, kBom) << c.name;
    } else {
      EXPECT_NE(bytes.find(c.want_part), std::string::npos) << c.name << "\n" << bytes;
    }
  }
}

// What the writer puts in a section, the reader gives back: one owner of
// the format, so the publish dialog finds the texts the export wrote.
TEST(TextsFile, ReadBackPerNetwork) {
  struct Case {
    const char* format;
    const char* nombre;
    const char* key;
  };
  const Case cases[] = {{"vertical", "TikTok", "tiktok"},
                        {"vertical", "YouTube Shorts", "shorts"},
                        {"horizontal", "YouTube (normal)", "youtube"},
                        {"horizontal", "Kick", "kick"}};
  for (const Case& c : cases) {
    const auto section = export_texts_section(export_texts_bytes(texts(), c.format), c.nombre);
    ASSERT_TRUE(section) << c.nombre;
    EXPECT_EQ(*section, (Json{{"titulo", std::string("T ") + c.key},
                              {"descripcion", std::string("D ") + c.key + "\n\n#a"}}))
        << c.nombre;
  }
  EXPECT_FALSE(export_texts_section(export_texts_bytes(texts(), "vertical"), "Kick"));
  EXPECT_FALSE(export_texts_section("\xFF===== TikTok =====\nTítulo: x\n\ny", "TikTok"));
  // Edited by hand: LF only, no byte order mark, blanks around the name.
  EXPECT_EQ(export_texts_section("=====  TikTok  =====\nTítulo: Hola\n\n  texto \n", "TikTok"),
            (Json{{"titulo", "Hola"}, {"descripcion", "texto"}}));
}

// Every title and description reads back as it was written: every odd
// character at every place of a value, the format's own separators and
// labels, blanks at the ends, line breaks, unicode and long values. Values
// that read back as they are keep today's layout; files written before read
// as they did.
TEST(TextsFile, EveryValueReadsBackAsWritten) {
  const std::vector<std::string> odd = {
      " ", "\t", "\n", "\r", "\r\n", "\n\n", "=", "=====", "===== ", " =====",
      "===== TikTok =====", "Título: ", "Subir en: ", "\"", "\\", "json:", "json:\"x\"",
      "\xEF\xBB\xBF", "\xC2\xA0", "é", "🔥", "\xE3\x80\x80", std::string(1, '\0'), "#", "\x7F"};
  std::vector<std::string> values = {"", "Top ===== jugadas", "  dos  ", std::string(5000, 'x'),
                                     std::string(3000, '=') + " " + std::string(3000, ' '),
                                     "json:\"Top =====\\u0020jugadas\""};
  const std::string base = "ab c";
  for (const std::string& piece : odd) {
    values.push_back(piece);
    for (std::size_t at = 0; at <= base.size(); ++at) {
      values.push_back(base.substr(0, at) + piece + base.substr(at));
    }
  }
  struct Row {
    const char* format;
    const char* nombre;
    const char* key;
  };
  const Row rows[] = {{"vertical", "TikTok", "tiktok"},
                      {"vertical", "YouTube Shorts", "shorts"},
                      {"horizontal", "Twitch", "twitch"},
                      {"horizontal", "Kick", "kick"},
                      {"horizontal", "YouTube (normal)", "youtube"}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each value as a title and as a description, beside a neighbour that
    // is another value, so separators inside one never cut another.
    const std::string& mine = values[i];
    const std::string& other = values[(i * 7 + 3) % values.size()];
    for (const Row& row : rows) {
      Json t = Json::object();
      for (const Row& r : rows) t[r.key] = Json{{"titulo", other}, {"descripcion", other}};
      t[row.key] = Json{{"titulo", mine}, {"descripcion", other + mine}};
      const std::string bytes = export_texts_bytes(t, row.format);
      for (const Row& r : rows) {
        if (std::string_view(r.format) != row.format) continue;
        const auto back = export_texts_section(bytes, r.nombre);
        ASSERT_TRUE(back) << i << " " << r.nombre;
        EXPECT_EQ((*back)["titulo"], t[r.key]["titulo"]) << i << " " << r.nombre;
        EXPECT_EQ((*back)["descripcion"], t[r.key]["descripcion"]) << i << " " << r.nombre;
      }
    }
  }
  // A file written before, with a title that only looks like the mark.
  EXPECT_EQ(export_texts_section("===== TikTok =====\nTítulo: json: hola\n\njson:[1]\n", "TikTok"),
            (Json{{"titulo", "json: hola"}, {"descripcion", "json:[1]"}}));
  // The reported title: the whole text comes back, on a line of its own.
  Json top = texts();
  top["tiktok"]["titulo"] = "Top ===== jugadas";
  const std::string bytes = export_texts_bytes(top, "vertical");
  EXPECT_NE(bytes.find("Título: json:\"Top =====\\u0020jugadas\"\r\n"), std::string::npos);
  EXPECT_EQ((*export_texts_section(bytes, "TikTok"))["titulo"], "Top ===== jugadas");
}

// Written whole where nothing was; a file already at the name is someone's
// own and stays as it is.
TEST(TextsFile, WrittenWholeAndNeverOverAFile) {
  testing::TempFolder tmp;
  const auto path = tmp.path() / "v.txt";
  EXPECT_TRUE(export_texts_write(path, texts(), "vertical"));
  EXPECT_EQ(read_all(path), export_texts_bytes(texts(), "vertical"));
  const auto mine = tmp.path() / "w.txt";
  write_all(mine, std::string(5000, 'x'));
  EXPECT_FALSE(export_texts_write(mine, texts(), "vertical"));
  EXPECT_EQ(read_all(mine), std::string(5000, 'x'));
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_EQ(path_to_utf8(entry.path().filename()).find(".tmp"), std::string::npos);
  }
}

std::string program_log() { return read_all(data_dir() / "tolvana.log"); }

// A write that fails (a full disk, a folder that cannot hold it) leaves no
// texts file, empty or cut, and says so in the program's log.
TEST(TextsFile, AFailedWriteIsLoggedAndLeavesNoFile) {
  testing::TempFolder tmp;
  write_all(tmp.path() / "no_carpeta", "un archivo");
  const auto path = tmp.path() / "no_carpeta" / "v.txt";
  EXPECT_FALSE(export_texts_write(path, texts(), "vertical"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(program_log().find("[EXPORTAR] no se pudo escribir " + path_to_utf8(path)),
            std::string::npos)
      << program_log();
}

// A record that cannot be appended is lost for the listing, but not silently.
TEST(ExportLog, AFailedAppendIsLogged) {
  testing::TempFolder tmp;
  std::filesystem::create_directories(export_log_path());
  EXPECT_FALSE(export_log_append(Json{{"clip", "a"}}));
  EXPECT_NE(program_log().find("[EXPORTAR] no se pudo anotar en " +
                               path_to_utf8(export_log_path()) + ": {\"clip\":\"a\"}"),
            std::string::npos)
      << program_log();
}

TEST(ExportLog, SecondsRoundedToOneDecimal) {
  EXPECT_EQ(export_seconds(12.25), Json(12.3));
  EXPECT_EQ(export_seconds(-0.25), Json(-0.3));
  EXPECT_EQ(export_seconds(7), Json(7.0));
  EXPECT_TRUE(export_seconds(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(export_seconds(std::nan("")).is_null());
}

TEST(ExportLog, AppendCreatesTheFolderAndWritesCompactLines) {
  testing::TempFolder tmp;
  ASSERT_FALSE(std::filesystem::exists(tmp.path() / "salida"));
  EXPECT_TRUE(export_log_append(Json{{"fecha", "2026-12-04 18:48:33"}, {"clip", "a"}, {"duracion", 1.5}}));
  EXPECT_TRUE(export_log_append(Json{{"b", Json::array({1, 2})}, {"a", "ñ"}}));
  EXPECT_EQ(read_all(export_log_path()),
            "{\"fecha\":\"2026-12-04 18:48:33\",\"clip\":\"a\",\"duracion\":1.5}\n"
            "{\"b\":[1,2],\"a\":\"ñ\"}\n");
  EXPECT_EQ(export_log_path(), tmp.path() / "salida" / "exportados.jsonl");
}

TEST(ExportLog, ListNewestFirstWithExistingVideosOnly) {
  testing::TempFolder tmp;
  const auto video = [&](int i) {
    return tmp.path() / "salida" / ("v" + std::to_string(i) + ".mp4");
  };
  std::string log;
  for (int i = 0; i < 250; ++i) {
    write_all(video(i), "x");
    log += json_compact(Json{{"clip", i}, {"archivo", path_to_utf8(video(i))}, {"extra", true}}) +
           "\n";
  }
  write_all(export_log_path(), log);
  Json list = exported_list();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0], (Json{{"clip", 249}, {"archivo", path_to_utf8(video(249))}, {"extra", true}}));
  EXPECT_EQ(list[199]["clip"], 50);

  // Bad lines are skipped; the lines around them are still listed.
  std::filesystem::create_directories(tmp.path() / "salida" / "carpeta.mp4");
  const std::string good = json_compact(Json{{"clip", "g"}, {"archivo", path_to_utf8(video(1))}});
  const std::string gone = json_compact(Json{{"clip", "x"}, {"archivo", path_to_utf8(video(999))}});
  const std::string folder = json_compact(
      Json{{"clip", "f"}, {"archivo", path_to_utf8(tmp.path() / "salida" / "carpeta.mp4")}});
  write_all(export_log_path(),
            json_compact(Json{{"clip", "first"}, {"archivo", path_to_utf8(video(0))}}) + "\r\n" +
                gone + "\n" + good + " trailing\n" + "[1,2]\n" + "\n" + folder + "\n" +
                "{\"archivo\":5}\n" + good + " \t\n" + "{\"archivo\":\"" + "\n" + good);
  list = exported_list();
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["clip"], "g");
  EXPECT_EQ(list[1]["clip"], "g");
  EXPECT_EQ(list[2]["clip"], "first");
}

TEST(ExportLog, MissingLogListsNothing) {
  testing::TempFolder tmp;
  EXPECT_EQ(exported_list(), Json::array());
}

// A write cut short (a crash, a full disk) leaves a torn last line, maybe
// inside a character: the next record starts on a line of its own, and
// reading skips only the torn line.
TEST(ExportLog, TornLineCostsOnlyItself) {
  testing::TempFolder tmp;
  const auto record = [&](const char* clip, const char* titulo) {
    write_all(tmp.path() / "salida" / (std::string(clip) + ".mp4"), "x");
    return Json{{"clip", clip},
                {"archivo", path_to_utf8(tmp.path() / "salida" / (std::string(clip) + ".mp4"))},
                {"titulo", titulo}};
  };
  const Json first = record("uno", "año"), torn = record("roto", "baño"),
             last = record("tres", "ñandú");
  const std::string torn_text = json_compact(torn);
  write_all(export_log_path(),
            json_compact(first) + "\n" + torn_text.substr(0, torn_text.find("ñ") + 1));
  EXPECT_TRUE(export_log_append(last));
  EXPECT_EQ(exported_list(), Json::array({last, first}));
  EXPECT_TRUE(read_all(export_log_path()).ends_with("\n" + json_compact(last) + "\n"));
}

}  // namespace
}  // namespace tlv::exporting
