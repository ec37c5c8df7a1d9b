#include "base/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <thread>

#include "base/files.h"
#include "os/file_lock.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

namespace {

std::string key_name(int thread, int index) {
  std::string name = "k";
  name += std::to_string(thread);
  name += '_';
  name += std::to_string(index);
  return name;
}

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(SettingsTemplate, ShapeOfTheBuiltInText) {
  std::string_view t = tlv::settings_template();
  EXPECT_EQ(t.size(), 3154u);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 71);
  EXPECT_EQ(t.find('\r'), std::string_view::npos);
  EXPECT_TRUE(t.starts_with(
      "; Tolvana · ajustes. También se cambian desde la pestaña «Ajustes» de la app.\n"
      "; Las líneas que empiezan con «;» son comentarios.\n\n[general]\n"));
  EXPECT_TRUE(t.ends_with("ruta =\n"));
  EXPECT_EQ(crlf(t).size(), 3225u);

  tlv::Settings s = tlv::ini_parse(t);
  struct Expect {
    const char* section;
    const char* key;
    const char* value;
  };
  const Expect values[] = {
      {"general", "carpeta_salida", ""},
      {"general", "mirvo", ""},
      {"general", "firma", "Quimbo"},
      {"general", "buscar_actualizaciones", "si"},
      {"video", "formato_vertical", "recorte"},
      {"video", "velocidad_lenta", "0.35"},
      {"video", "cuadros_lentos", "ia"},
      {"video", "marca_animada", "si"},
      {"video", "audio", "original"},
      {"video", "audio_lento", "grave"},
      {"video", "codificador", "auto"},
      {"video", "segundos_antes", "3"},
      {"video", "segundos_despues", "2.5"},
      {"ia", "usar_gemini", "si"},
      {"ia", "usar_cloudflare", "si"},
      {"ia", "primero", "gemini"},
      {"ia", "clave_gemini", ""},
      {"ia", "modelo", ""},
      {"ia", "cuadros_por_segundo", "10"},
      {"ia", "cloudflare_cuenta", ""},
      {"ia", "cloudflare_token", ""},
      {"ia", "cloudflare_modelo", ""},
      {"musica", "jamendo_client_id", ""},
      {"youtube", "client_id", ""},
      {"youtube", "client_secret", ""},
      {"tiktok", "client_key", ""},
      {"tiktok", "client_secret", ""},
      {"ffmpeg", "ruta", ""},
  };
  EXPECT_EQ(s.size(), std::size(values));
  for (const auto& v : values) {
    auto it = s.find({v.section, v.key});
    ASSERT_NE(it, s.end()) << v.section << "." << v.key;
    EXPECT_EQ(it->second, v.value) << v.section << "." << v.key;
  }
}

TEST(IniParse, LinesKeysAndValues) {
  struct Case {
    std::string text;
    const char* section;
    const char* key;
    const char* value;  // nullptr: absent
  };
  const Case cases[] = {
      {"[ Video ]\nCodificador = NVENC ; note\n", "video", "codificador", "NVENC"},
      {"[video]\r\ncodificador = \"x264\"\r\n", "video", "codificador", "x264"},
      {"[video]\ncodificador = \"\"x264\"\"", "video", "codificador", "x264"},
      {"[general]\nfirma = a;b\n", "general", "firma", "a;b"},
      {"[general]\nfirma = ; nada\n", "general", "firma", ""},
      {"[general]\nfirma = \" a b \"\n", "general", "firma", " a b "},
      {"[general]\nfirma = uno\nfirma = dos\n", "general", "firma", "dos"},
      {"[a]\nk = 1\n[b]\n[a]\nk = 2\n", "a", "k", "2"},
      {"\xEF\xBB\xBF[general]\nfirma = x\n", "general", "firma", "x"},
      {"suelta = 1\n[general]\n", "", "suelta", "1"},
      {"[general]\n  # firma = x\n; firma = y\n", "general", "firma", nullptr},
      {"[general]\nfirma\n", "general", "firma", nullptr},
      {"[general\nfirma = 1\n", "", "firma", "1"},  // a lone "[" starts no section
      {"[general]\n = vacía\n", "general", "", "vacía"},
      {"[ÁRBOL]\nÑANDÚ = Sí\n", "árbol", "ñandú", "Sí"},
      {"[general]\n\xC2\xA0 firma\t=\tx \xE3\x80\x80\n", "general", "firma", "x"},
      {"[general]\nurl = a=b=c\n", "general", "url", "a=b=c"},
      {"[general]\nfirma = última", "general", "firma", "última"},
  };
  for (const auto& c : cases) {
    tlv::Settings s = tlv::ini_parse(c.text);
    auto it = s.find({c.section, c.key});
    if (c.value) {
      ASSERT_NE(it, s.end()) << c.text;
      EXPECT_EQ(it->second, c.value) << c.text;
    } else {
      EXPECT_EQ(it, s.end()) << c.text;
    }
  }
}

// A value longer than any setting can sensibly be reads as absent, also
// when it repeats a key.
TEST(IniParse, OverlongValuesReadAsAbsent) {
  const std::string longest(tlv::kSettingValueMax, 'x');
  const std::string over = longest + "y";
  tlv::Settings s = tlv::ini_parse("[general]\nfirma = " + longest + "\nmirvo = " + over +
                                   "\n[video]\naudio = si\naudio = \"" + over + "\"\n" +
                                   "codificador = " + over + "\ncodificador = x264\n");
  EXPECT_EQ(tlv::setting_get(s, "general", "firma"), longest);
  EXPECT_EQ(s.count({"general", "mirvo"}), 0u);
  EXPECT_EQ(s.count({"video", "audio"}), 0u);  // the last line of a key wins
  EXPECT_EQ(tlv::setting_get(s, "video", "codificador"), "x264");
}

TEST(IniParse, SkippedSectionKeepsItsHeaderRules) {
  tlv::Settings s =
      tlv::ini_parse("[general]\na = 1\n[ia]\nclave = secreta\n[audio]\nmicrofono = si\n", "ia");
  EXPECT_EQ(tlv::setting_get(s, "general", "a"), "1");
  EXPECT_EQ(tlv::setting_get(s, "audio", "microfono"), "si");
  EXPECT_EQ(s.count({"ia", "clave"}), 0u);
}

TEST(SettingF64, Table) {
  struct Case {
    const char* text;
    double expected;
  };
  const double fb = -1.0;
  const Case cases[] = {
      {"0,35", 0.35}, {"2.5e0", 2.5},    {"2.5", 2.5},  {"-3", -3.0}, {"+4", 4.0},
      {".5", 0.5},    {"5.", 5.0},       {"1E2", 100},  {"", fb},     {"abc", fb},
      {"1 000", fb},  {" 1", fb},        {"1,5,0", fb}, {"nan", fb},  {"NaN", fb},
      {"inf", fb},    {"-infinity", fb}, {"1e999", fb}, {"0x10", fb}, {"+-1", fb},
  };
  for (const auto& c : cases) {
    tlv::Settings s{{{"video", "v"}, c.text}};
    EXPECT_EQ(tlv::setting_f64(s, "video", "v", fb), c.expected) << c.text;
  }
  EXPECT_EQ(tlv::setting_f64({}, "video", "absent", 7.0), 7.0);
}

// A value is stored only when the file gives it back as it was written and
// it holds no control bytes.
TEST(SettingValueFault, RefusesWhatWouldNotReadBack) {
  struct Case {
    std::string value;
    bool refused;
  };
  const Case cases[] = {
      {"Quimbo TV", false},
      {"a;b", false},
      {"dice \"hola\" y se va", false},
      {"ñandú ☺", false},
      {"", false},
      {std::string(tlv::kSettingValueMax, 'x'), false},
      {std::string(tlv::kSettingValueMax + 1, 'x'), true},
      {std::string("Mi\0Firma", 8), true},
      {"Mi\tFirma", true},
      {"Mi\x1b[31mFirma", true},
      {"Mi\x7f", true},
      {"v ; x", true},
      {"v ;x", true},
      {"\"entre comillas\"", true},
      {"\"al principio", true},
      {"al final\"", true},
      {";)", false},
      {"; gg", false},
      {" con blancos ", false},
      {"a ;", true},
      {"dos\r\nlíneas", true},
      {"\xff", true},
  };
  for (const Case& c : cases) {
    const auto fault = tlv::setting_value_fault(c.value);
    EXPECT_EQ(fault.has_value(), c.refused) << c.value;
  }
}

TEST_F(ProgramFolderTest, TemplateOnlyStartWritesTheTemplateWithCrLf) {
  tlv::Settings s = tlv::settings_load();
  EXPECT_EQ(read(tlv::settings_path()), crlf(tlv::settings_template()));
  EXPECT_EQ(tlv::settings_path(), tlv::data_dir() / "tolvana.ini");
  EXPECT_EQ(tlv::setting_get(s, "general", "firma"), "Quimbo");
  EXPECT_EQ(tlv::setting_get(s, "video", "suavizado"), "");
#ifndef _WIN32
  auto perms = fs::status(tlv::settings_path()).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(ProgramFolderTest, FileValuesLieOverTheTemplate) {
  write(tlv::settings_path(),
        "\xEF\xBB\xBF[general]\r\nfirma = Otra\r\n[video]\r\nsuavizado = si\r\n");
  tlv::Settings s = tlv::settings_load();
  EXPECT_EQ(tlv::setting_get(s, "general", "firma"), "Otra");
  EXPECT_EQ(tlv::setting_get(s, "video", "suavizado"), "si");
  EXPECT_EQ(tlv::setting_get(s, "video", "codificador"), "auto");
}

// An editor saving in the ANSI code page: that line reads as Windows-1252,
// every other line as usual, and the log names the line once.
TEST_F(ProgramFolderTest, LineThatIsNotUtf8ReadsAsWindows1252) {
  write(tlv::settings_path(),
        "[general]\r\nfirma = Pe\xF1" "a \x80\x96\r\n[video]\r\ncodificador = x264\r\n"
        "audio = sin_audio\r\n[ia]\r\nclave_gemini = s\xE9\x81" "creta\r\n");
  for (int read = 0; read < 3; ++read) {
    const tlv::Settings s = tlv::settings_load();
    EXPECT_EQ(tlv::setting_get(s, "general", "firma"), "Peña €–");
    EXPECT_EQ(tlv::setting_get(s, "video", "codificador"), "x264");
    EXPECT_EQ(tlv::setting_get(s, "video", "audio"), "sin_audio");
    EXPECT_EQ(tlv::setting_get(s, "ia", "clave_gemini"), "sé\u0081creta");
    EXPECT_EQ(tlv::setting_get(s, "video", "velocidad_lenta"), "0.35");
  }
  const std::string log = read(tlv::data_dir() / "tolvana.log");
  const std::string first = "línea 2 (firma): no es UTF-8, se leyó como Windows-1252";
  const auto at = log.find(first);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(first, at + 1), std::string::npos) << log;
  EXPECT_NE(log.find("línea 7 (clave_gemini)"), std::string::npos) << log;
  // The value of a converted line, which may be a key, is not logged.
  EXPECT_EQ(log.find("creta"), std::string::npos) << log;
  // A valid UTF-8 file is read as it is.
  write(tlv::settings_path(), "[general]\nfirma = Pe\xC3\xB1" "a\n");
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "Peña");
}

TEST_F(ProgramFolderTest, SetRewritesTheWholeFileByteForByte) {
  const std::string base = crlf(tlv::settings_template());
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"video", "suavizado", "si",
       replace_once(base, "segundos_despues = 2.5\r\n",
                    "segundos_despues = 2.5\r\nsuavizado = si\r\n")},
      {"ffmpeg", "ruta", "", replace_once(base, "\r\nruta =\r\n", "\r\nruta = \r\n")},
      {"general", "firma", ";)", replace_once(base, "firma = Quimbo\r\n", "firma = \";)\"\r\n")},
      {"general", "firma", " a ", replace_once(base, "firma = Quimbo\r\n", "firma = \" a \"\r\n")},
      {"zzz", "clave", "v", base + "\r\n[zzz]\r\nclave = v\r\n"},
      {"ia", "Primero", "cloudflare",
       replace_once(base, "primero = gemini\r\n", "Primero = cloudflare\r\n")},
  };
  for (const auto& c : cases) {
    fs::remove(tlv::settings_path());
    ASSERT_TRUE(tlv::setting_set(c.section, c.key, c.value)) << c.key;
    EXPECT_EQ(read(tlv::settings_path()), c.expected) << c.section << "." << c.key;
  }
}

TEST_F(ProgramFolderTest, SetPlacesNewKeysAtTheEndOfTheirSection) {
  struct Case {
    const char* before;
    const char* section;
    const char* after;
  };
  const Case cases[] = {
      // blank lines closing the section stay after the new line
      {"[a]\nx = 1\n\n\n[b]\ny = 2\n", "a", "[a]\r\nx = 1\r\nk = v\r\n\r\n\r\n[b]\r\ny = 2\r\n"},
      // a comment that closes the section stays before it
      {"[a]\nx = 1\n; sobre b\n[b]\n", "a", "[a]\r\nx = 1\r\n; sobre b\r\nk = v\r\n[b]\r\n"},
      // the first occurrence of a repeated section takes it
      {"[a]\nx = 1\n[b]\n[a]\ny = 2", "a", "[a]\r\nx = 1\r\nk = v\r\n[b]\r\n[a]\r\ny = 2\r\n"},
      // the last section ends with the file
      {"[a]\nx = 1\n\n", "a", "[a]\r\nx = 1\r\nk = v\r\n\r\n"},
      // keys before the first header
      {"x = 1\n[a]\n", "", "x = 1\r\nk = v\r\n[a]\r\n"},
      // an existing key is replaced in place, its inline comment dropped
      {"[a]\nK = viejo ; nota\nz = 1\n", "a", "[a]\r\nk = v\r\nz = 1\r\n"},
      // a BOM before the first header does not hide the section
      {"\xEF\xBB\xBF[a]\nx = 1\n", "a", "\xEF\xBB\xBF[a]\r\nx = 1\r\nk = v\r\n"},
      // an empty file gets the section appended
      {"", "a", "\r\n[a]\r\nk = v\r\n"},
  };
  for (const auto& c : cases) {
    write(tlv::settings_path(), c.before);
    ASSERT_TRUE(tlv::setting_set(c.section, "k", "v"));
    EXPECT_EQ(read(tlv::settings_path()), c.after) << c.before;
  }
}

// A value that no line of the file can give back is refused with its
// reason, and the file keeps what it held: never saved as another value.
TEST_F(ProgramFolderTest, ValueThatCannotReadBackIsRefusedAndTheFileKept) {
  ASSERT_TRUE(tlv::setting_set("general", "firma", "Mia"));
  const std::string before = read(tlv::settings_path());
  struct Case {
    std::string value;
    std::string_view why;
  };
  const Case cases[] = {
      {"uno ; dos", "un espacio seguido de «;»"},
      {"Linea\r\nuno", "saltos de línea"},
      {"uno\n", "saltos de línea"},
      {"\"x\"", "comillas"},
      {std::string("a\0b", 3), "caracteres de control"},
  };
  for (const Case& c : cases) {
    auto saved = tlv::setting_set("general", "firma", c.value);
    ASSERT_FALSE(saved) << c.value;
    EXPECT_NE(saved.error().find(c.why), std::string::npos) << saved.error();
    EXPECT_EQ(tlv::setting_value_fault(c.value), saved.error());
    EXPECT_EQ(read(tlv::settings_path()), before) << c.value;
  }
}

namespace {

// Values over which the writer and the reader are tried together: every
// printable ASCII character alone and at the start, middle and end of a
// text, runs of the reader's own signs, blanks at the ends, unicode
// (accents, emoji, combining marks, blanks of other scripts, a byte-order
// mark), line breaks and control bytes, the longest values, and random texts
// from a seeded generator.
std::vector<std::string> round_trip_values() {
  std::vector<std::string> values;
  for (char c = 0x20; c < 0x7F; ++c) {
    const std::string one(1, c);
    for (const std::string& v : {one, one + "ab", "a" + one + "b", "ab" + one, one + one,
                                 " " + one + " ", "a " + one, one + " a"}) {
      values.push_back(v);
    }
  }
  // clang-format off
  const char* fixed[] = {
      "", " ", "   ", ";", ";)", "; gg", " ;", "a ;b", "a; b", "\"", "\"\"", "\"a\"", "'a'",
      "=", "a = b", "# no", "[general]", "[x", "x]", "k = v ; nota", "  doble  ", "\tx",
      "x\t", "a\rb", "a\nb", "a\r\nb", "\r", "\n", "\x7f", "\x1b[0m",
      "ñandú", "Canción ²", "🔥🎮", "e\u0301", "\u0301a", "a\u0301", "\u00a0a\u00a0",
      "\u3000x", "x\u2028", "\u0085y", "\xEF\xBB\xBF" "bom", "bom\xEF\xBB\xBF", "\xff", "a\xc3",
      "C:\\Users\\Pepe\\Videos", "\\\\servidor\\carpeta", "/home/pepe/Vídeos",
  };
  // clang-format on
  for (const char* v : fixed) values.emplace_back(v);
  values.emplace_back(std::string("a\0b", 3));
  values.emplace_back(std::string("\0", 1));
  values.push_back(std::string(tlv::kSettingValueMax, 'x'));
  values.push_back(std::string(tlv::kSettingValueMax - 2, 'x') + " ;");
  values.push_back(";" + std::string(tlv::kSettingValueMax - 1, 'x'));
  values.push_back(" " + std::string(tlv::kSettingValueMax - 1, 'x'));
  values.push_back(std::string(tlv::kSettingValueMax + 1, 'x'));
  values.push_back(std::string(100000, 'y'));

  // clang-format off
  const std::vector<std::string> pieces = {
      "a", "Z", "0", " ", " ", ";", "\"", "=", "#", "[", "]", "'", "\\", "/", ",", ".",
      "ñ", "é", "\u0301", "🔥", "\u00a0", "\u3000", "\t", "\r", "\n", "\x01", "\xEF\xBB\xBF"};
  // clang-format on
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  for (int n = 0; n < 600; ++n) {
    std::string v;
    for (std::size_t i = length(random); i > 0; --i) v += pieces[piece(random)];
    values.push_back(std::move(v));
  }
  return values;
}

}  // namespace

// The writer and the reader together: each value is either stored and read
// back exactly as sent, or refused with a reason and the file kept.
TEST_F(ProgramFolderTest, EveryValueReadsBackAsSentOrIsRefused) {
  ASSERT_TRUE(tlv::setting_set("general", "firma", "inicial"));
  int stored = 0;
  int refused = 0;
  for (const std::string& value : round_trip_values()) {
    const std::string before = read(tlv::settings_path());
    auto saved = tlv::setting_set("general", "firma", value);
    if (saved) {
      ++stored;
      EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), value);
      EXPECT_FALSE(tlv::setting_value_fault(value)) << value;
      // The other keys are read as they were.
      EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "carpeta_salida"), "");
      EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "video", "codificador"), "auto");
    } else {
      ++refused;
      EXPECT_FALSE(saved.error().empty());
      EXPECT_EQ(tlv::setting_value_fault(value), saved.error()) << value;
      EXPECT_EQ(read(tlv::settings_path()), before) << value;
    }
  }
  // Both kinds occur: the table is not all refusals nor all stores.
  EXPECT_GT(stored, 500);
  EXPECT_GT(refused, 50);
}

// A leading ";" and blanks at the ends are kept by the double quotes that the
// reader already drops, so a file written so reads the same everywhere.
TEST_F(ProgramFolderTest, LeadingSemicolonIsStoredBetweenQuotes) {
  for (const std::string value : {";)", "; gg", ";", "  a  "}) {
    ASSERT_TRUE(tlv::setting_set("general", "firma", value)) << value;
    EXPECT_NE(read(tlv::settings_path()).find("firma = \"" + value + "\"\r\n"), std::string::npos);
    EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), value);
    EXPECT_EQ(tlv::setting_get(tlv::ini_parse(read(tlv::settings_path())), "general", "firma"),
              value);
  }
  ASSERT_TRUE(tlv::setting_set("general", "firma", "a;b"));
  EXPECT_NE(read(tlv::settings_path()).find("firma = a;b\r\n"), std::string::npos);
}

TEST_F(ProgramFolderTest, SetKeepsTheLinesOfAFileThatIsNotUtf8) {
  write(tlv::settings_path(), "[general]\nfirma = Se\xF1or\n[ia]\nclave_gemini = abc\n");
  ASSERT_TRUE(tlv::setting_set("video", "codificador", "x264"));
  EXPECT_EQ(read(tlv::settings_path()),
            "[general]\r\nfirma = Se\xF1or\r\n[ia]\r\nclave_gemini = abc\r\n\r\n[video]\r\n"
            "codificador = x264\r\n");
}

TEST_F(ProgramFolderTest, ConcurrentSavesLoseNoKeyAndLeaveNoTemporaryFile) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        auto r = tlv::setting_set("prueba", key_name(t, k), std::to_string(k));
        EXPECT_TRUE(r) << (r ? "" : r.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  tlv::Settings s = tlv::settings_load();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(tlv::setting_get(s, "prueba", key_name(t, k)), std::to_string(k));
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tlv::data_dir())) {
    names.push_back(tlv::path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  // The lock file through which copies of the program take turns stays.
  EXPECT_EQ(names, (std::vector<std::string>{"tolvana.ini", "tolvana.ini.lock"}));
  EXPECT_EQ(fs::file_size(tlv::data_dir() / "tolvana.ini.lock"), 0u);
}

TEST_F(ProgramFolderTest, SiblingSettingsHideTheirAiSection) {
  fs::path sibling = root() / "Mirvo";
  ASSERT_TRUE(tlv::setting_set("general", "mirvo", tlv::path_to_utf8(sibling)));
  EXPECT_EQ(tlv::sibling_folder(), sibling);
  EXPECT_TRUE(tlv::sibling_settings().empty());
  EXPECT_FALSE(tlv::sibling_gamertag());

  write(sibling / "data" / "mirvo.ini",
        "[general]\r\ngamertag =  Pepe Grillo \r\ncarpeta_clips = " +
            tlv::path_to_utf8(root() / "clips") +
            "\r\n[ia]\r\nclave_gemini = secreta\r\n[audio]\r\nmicrofono = aparte\r\n");
  tlv::Settings s = tlv::sibling_settings();
  EXPECT_EQ(s.count({"ia", "clave_gemini"}), 0u);
  EXPECT_EQ(tlv::setting_get(s, "audio", "microfono"), "aparte");
  EXPECT_EQ(tlv::sibling_gamertag(), "Pepe Grillo");
  EXPECT_EQ(tlv::clips_folder(), root() / "clips");
  env_.set("TLV_CLIPS", tlv::path_to_utf8(root() / "otros"));
  EXPECT_EQ(tlv::clips_folder(), root() / "otros");
}

TEST_F(ProgramFolderTest, ReadersNeverStopASaveNorSeeAHalfFile) {
  ASSERT_TRUE(tlv::setting_set("general", "firma", "v0"));
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string firma = tlv::setting_get(tlv::settings_load(), "general", "firma");
        if (firma.size() < 2 || firma[0] != 'v') ++bad_reads;
      }
    });
  }
  for (int i = 1; i <= 40; ++i) {
    auto saved = tlv::setting_set("general", "firma", "v" + std::to_string(i));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "v40");
}

// 900 KB of control bytes in one value: the template's value applies, the
// log names the line once and not its value, and a save of such a value is
// refused with its reason.
TEST_F(ProgramFolderTest, OverlongValueReadsAsTheTemplatesAndCannotBeSaved) {
  const std::string padded =
      "[general]\r\nfirma = " + std::string(900 * 1024, '\x01') + "Z\r\n[video]\r\naudio = x\r\n";
  write(tlv::settings_path(), padded);
  for (int read = 0; read < 3; ++read) {
    const tlv::Settings s = tlv::settings_load();
    EXPECT_EQ(tlv::setting_get(s, "general", "firma"), "Quimbo");
    EXPECT_EQ(tlv::setting_get(s, "video", "audio"), "x");
  }
  const std::string log = read(tlv::data_dir() / "tolvana.log");
  const std::string told = "línea 2 (firma): el valor pasa de 4096 bytes y no se usa";
  const auto at = log.find(told);
  EXPECT_NE(at, std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(told, at + 1), std::string::npos);
  EXPECT_LT(log.size(), 4096u);

  auto saved = tlv::setting_set("ia", "modelo", std::string(tlv::kSettingValueMax + 1, 'm'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), tlv::kSettingTooLong);
  EXPECT_EQ(read(tlv::settings_path()), padded);
  // Blanks around a value are part of it, and count.
  EXPECT_FALSE(tlv::setting_set("ia", "modelo", " " + std::string(tlv::kSettingValueMax, 'm')));
  EXPECT_TRUE(tlv::setting_set("ia", "modelo", std::string(tlv::kSettingValueMax, 'm')));
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "ia", "modelo"),
            std::string(tlv::kSettingValueMax, 'm'));
}

// A file over the size any settings file can have reads as the template; a
// save says so instead of rebuilding it and losing what it holds.
TEST_F(ProgramFolderTest, SetRefusesAFileTooLargeToUseWithItsReason) {
  const std::string big = "[general]\r\nfirma = Mia\r\n; " + std::string(tlv::kCapSettings, 'x') + "\r\n";
  write(tlv::settings_path(), big);
  EXPECT_TRUE(tlv::settings_file_too_large());
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "Quimbo");
  auto saved = tlv::setting_set("general", "firma", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), tlv::kSettingsTooLarge);
  EXPECT_EQ(read(tlv::settings_path()), big);
  write(tlv::settings_path(), "[general]\r\nfirma = Mia\r\n");
  EXPECT_FALSE(tlv::settings_file_too_large());
}

// A save never writes a file its own reader would refuse: one byte past the
// reader's limit is refused with its reason and the file kept; up to the
// limit it is saved and reads back.
TEST_F(ProgramFolderTest, SetNeverGrowsTheFilePastWhatItsReaderTakes) {
  const std::string head = "[ia]\r\nmodelo = \r\n; ";
  const std::size_t room = 10;  // what "modelo" may take
  const std::string file = head + std::string(tlv::kCapSettings - room - head.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(file.size(), tlv::kCapSettings - room);
  struct Case {
    std::size_t length;
    bool saved;
  };
  for (const Case c : {Case{room + 1, false}, Case{room + 46, false}, Case{room, true}}) {
    write(tlv::settings_path(), file);
    const std::string value(c.length, 'm');
    auto saved = tlv::setting_set("ia", "modelo", value);
    EXPECT_EQ(saved.has_value(), c.saved) << c.length;
    if (!c.saved) {
      EXPECT_EQ(saved.error(), tlv::kSettingsWouldBeTooLarge);
      EXPECT_EQ(read(tlv::settings_path()), file);
      continue;
    }
    EXPECT_EQ(fs::file_size(tlv::settings_path()), tlv::kCapSettings);
    EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "ia", "modelo"), value);
  }
  // The same through a save of several keys.
  write(tlv::settings_path(), file);
  const tlv::SettingChange change{"ia", "modelo", std::string(room + 1, 'm'), std::nullopt};
  std::vector<std::string> reasons;
  EXPECT_EQ(tlv::settings_write({&change, 1}, &reasons),
            std::vector<tlv::SettingWritten>{tlv::SettingWritten::Failed});
  EXPECT_EQ(reasons, std::vector<std::string>{std::string(tlv::kSettingsWouldBeTooLarge)});
  EXPECT_EQ(read(tlv::settings_path()), file);
}

// A read never waits on a writer: with the file missing and the turn of
// the copies held by another holder (here this test, as another copy would
// hold it), a load answers the template and leaves the file to the holder,
// and a save of this copy waiting for that turn does not hold it up.
TEST_F(ProgramFolderTest, LoadWithTheTurnHeldAnswersTheTemplateAndLeavesTheFile) {
  fs::path lock = tlv::settings_path();
  lock += ".lock";
  fs::create_directories(lock.parent_path());
  auto held = tlv::os::file_lock_take(lock, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  auto waiting = std::async(std::launch::async, [] { return tlv::setting_set("general", "firma", "x"); });
  for (int read = 0; read < 3; ++read) {
    EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "Quimbo");
  }
  EXPECT_FALSE(fs::exists(tlv::settings_path()));
  // The save got the turn only once it was let go, or said another copy
  // holds it.
  *held = tlv::os::FileLock();
  const auto saved = waiting.get();
  if (saved) {
    EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "x");
  } else {
    EXPECT_EQ(saved.error(), tlv::os::kLockBusy);
  }
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "buscar_actualizaciones"), "si");
  EXPECT_TRUE(fs::exists(tlv::settings_path()));
}

TEST_F(ProgramFolderTest, SetLeavesAnUnreadableFileAlone) {
  // A folder in the file's place cannot be read as text.
  fs::create_directories(tlv::settings_path() / "dentro");
  auto saved = tlv::setting_set("general", "firma", "x");
  EXPECT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(tlv::settings_path() / "dentro"));
  EXPECT_EQ(tlv::setting_get(tlv::settings_load(), "general", "firma"), "Quimbo");
}

// A relative path written by hand into the file is taken inside the
// program's folder, by every user of it alike; a whole path as it is.
TEST_F(ProgramFolderTest, PathSettingsAreTakenInsideTheProgramFolder) {
  write(tlv::settings_path(),
        "[general]\r\ncarpeta_salida = Mis exportaciones\r\nmirvo = ../Mirvo\r\n[ffmpeg]\r\n"
        "ruta = herramientas/ffmpeg\r\n");
  const tlv::Settings s = tlv::settings_load();
  EXPECT_EQ(tlv::setting_path(s, "general", "carpeta_salida"),
            tlv::exe_dir() / "Mis exportaciones");
  EXPECT_EQ(tlv::setting_path(s, "ffmpeg", "ruta"), tlv::exe_dir() / "herramientas" / "ffmpeg");
  EXPECT_EQ(tlv::setting_path(s, "general", "carpeta_clips"), fs::path());
  EXPECT_EQ(tlv::output_folder(), tlv::exe_dir() / "Mis exportaciones");
  EXPECT_EQ(tlv::sibling_folder(), tlv::exe_dir() / ".." / "Mirvo");
  const fs::path whole = root() / "fuera";
  ASSERT_TRUE(tlv::setting_set("general", "carpeta_salida", tlv::path_to_utf8(whole)));
  EXPECT_EQ(tlv::output_folder(), whole);
}

// A network share or a device path written by hand is used as written,
// never put on the program's drive.
TEST_F(ProgramFolderTest, NetworkPathSettingsAreUsedAsWritten) {
#ifdef _WIN32
  const std::string share = "\\\\servidor\\comp\\videos";
  const std::string device = "\\\\?\\C:\\videos";
#else
  const std::string share = "//servidor/comp/videos";
  const std::string device = "/media/videos";
#endif
  write(tlv::settings_path(), "[general]\r\ncarpeta_salida = " + share + "\r\n[ffmpeg]\r\nruta = " +
                                  device + "\r\n");
  const tlv::Settings s = tlv::settings_load();
  EXPECT_EQ(tlv::setting_path(s, "general", "carpeta_salida"), tlv::path_from_utf8(share));
  EXPECT_EQ(tlv::setting_path(s, "ffmpeg", "ruta"), tlv::path_from_utf8(device));
  EXPECT_EQ(tlv::output_folder(), tlv::path_from_utf8(share));
}
