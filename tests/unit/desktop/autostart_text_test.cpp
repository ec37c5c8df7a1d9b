/*
 * Checks the texts behind starting the program at logon: the PowerShell script that registers a
 * Windows task, the replies built from the result of a command, and the desktop entry used on
 * Linux. No command is run and no entry is installed; the process results are made up in the
 * tests. Much of the care goes into quoting, since paths with quotes, spaces or percent signs must
 * survive being placed inside another language. The expected texts are compared in full, so any
 * change of wording or order shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "autostart/autostart.h"
#include "base/text.h"

namespace tlv::autostart {
namespace {

// PowerShell also accepts the curly marks U+2018 to U+201B as single quotes, so each is doubled
// with itself. The cut sequence \xE2\x80 holds the first two bytes of such a mark and must pass
// unchanged.
TEST(PowershellQuote, DoublesEveryCharacterReadAsASingleQuote) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Tolvana", "C:\\Tolvana"},
      {"C:\\Users\\O'Neil", "C:\\Users\\O''Neil"},
      {"''", "''''"},
      {"\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
      {"b\u201Ac\u201B", "b\u201A\u201Ac\u201B\u201B"},
      {"\u201Cdouble\u201D", "\u201Cdouble\u201D"},  // double quotes end nothing here
      {"x\u2014y", "x\u2014y"},
      {"cut\xE2\x80", "cut\xE2\x80"},
      {"ñ'", "ñ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::powershell_quote(c.in), c.out) << c.in;
}

// The apostrophe in O'Neil is doubled in both paths; left single, it would end the PowerShell
// string early.
TEST(AutostartScript, RegistersAnUnelevatedLogonTask) {
  const std::string script =
      autostart_register_script("C:\\Users\\O'Neil\\Tolvana\\Tolvana.exe",
                                "C:\\Users\\O'Neil\\Tolvana", "Tolvana", "Tolvana");
  EXPECT_EQ(script,
            "$a = New-ScheduledTaskAction -Execute 'C:\\Users\\O''Neil\\Tolvana\\Tolvana.exe' "
            "-Argument '--startup' -WorkingDirectory 'C:\\Users\\O''Neil\\Tolvana';$t = "
            "New-ScheduledTaskTrigger -AtLogOn -User $env:USERNAME; $t.Delay = 'PT20S';$p = "
            "New-ScheduledTaskPrincipal -UserId $env:USERNAME -LogonType Interactive -RunLevel "
            "Limited;$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
            "-DontStopIfGoingOnBatteries -ExecutionTimeLimit ([TimeSpan]::Zero) "
            "-MultipleInstances IgnoreNew -StartWhenAvailable;Register-ScheduledTask -TaskName "
            "'Tolvana' -Action $a -Trigger $t -Principal $p -Settings $s -Description 'Abre "
            "Tolvana en la bandeja del sistema al iniciar sesion.' -Force | Out-Null");
  // States the rule on its own, so it still holds if the expected text above is edited: the task
  // must not ask for raised rights.
  EXPECT_EQ(script.find("Highest"), std::string::npos);
}

TEST(AutostartReply, TextsForEachOutcome) {
  // After trimming, 500 characters remain. The reply keeps the first 200, which are the 150 "e"
  // and 50 of the "z".
  const std::string long_error = "  " + std::string(150, 'e') + std::string(350, 'z') + "\r\n";
  struct Case {
    bool registering;
    int code;
    std::string text;
    bool enabled_after;
    bool ok;
    std::string msg;
  };
  // For removal, what counts is whether the task is still there, not just the exit code: code 1
  // with the task gone is a success, and code 1 with the task still enabled is a failure that
  // carries the trimmed error.
  const Case cases[] = {
      {true, 0, "x", true, true, "Tolvana se abrirá en la bandeja del sistema al iniciar Windows."},
      {true, 1, long_error, false, false,
       "No se pudo activar el inicio con Windows (requiere ejecutar Tolvana como administrador). " +
           std::string(150, 'e') + std::string(50, 'z')},
      {true, -1, "El sistema no puede encontrar el archivo especificado.\r\n", false, false,
       "No se pudo activar el inicio con Windows (requiere ejecutar Tolvana como administrador). "
       "El sistema no puede encontrar el archivo especificado."},
      {false, 0, "", false, true, "Tolvana ya no se abrirá al iniciar Windows."},
      {false, 1, "ERROR: no existe la tarea.\n", false, true,
       "Tolvana ya no se abrirá al iniciar Windows."},
      {false, 1, " ERROR: Acceso denegado. \n", true, false,
       "No se pudo quitar el inicio con Windows: ERROR: Acceso denegado."},
  };
  for (const auto& c : cases) {
    const os::ProcessOutput run{c.code, c.text};
    Json reply = c.registering ? autostart_register_reply(run, "Tolvana", c.enabled_after)
                               : autostart_delete_reply(run, "Tolvana", c.enabled_after);
    // Comparing the compact text also fixes the order of the members.
    EXPECT_EQ(json_compact(reply),
              json_compact(Json{{"ok", c.ok}, {"msg", c.msg}, {"enabled", c.enabled_after}}));
  }
}

TEST(AutostartReply, CutsTheDetailAtCharactersNotBytes) {
  std::string detail;
  for (int i = 0; i < 300; ++i) detail += "é";
  Json reply = autostart_register_reply({1, detail}, "Tolvana", false);
  std::string msg = reply["msg"].get<std::string>();
  // The space before the 200 letters proves that exactly 200 were kept. They take 400 bytes, so a
  // cut by bytes would fail.
  EXPECT_TRUE(msg.ends_with(std::string(" ") + [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "é";
    return s;
  }()));
}

// An ordinary path goes in unquoted, followed by the startup switch.
TEST(XdgAutostart, EntryStartsTheProgramWithStartup) {
  EXPECT_EQ(xdg_autostart_entry("/opt/tolvana/tolvana", "/opt/tolvana", "Tolvana"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tolvana\n"
            "Comment=Abre Tolvana en la bandeja del sistema al iniciar sesion.\n"
            "Exec=/opt/tolvana/tolvana --startup\n"
            "Path=/opt/tolvana\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  const std::string odd =
      xdg_autostart_entry("/home/ana/Mis Apps/50%/tol$vana", "/home/ana/a\nb", "Tolvana");
  // The space forces quotes, "%" is doubled because Exec uses it for field codes, and "$" gets two
  // backslashes: one quotes it for Exec, the other keeps that backslash when the entry's string
  // escapes are undone.
  EXPECT_NE(odd.find("Exec=\"/home/ana/Mis Apps/50%%/tol\\\\$vana\" --startup\n"),
            std::string::npos);
  // The newline is written as \n, since a real one would end the line and let the rest be read as
  // a new entry line.
  EXPECT_NE(odd.find("Path=/home/ana/a\\nb\n"), std::string::npos);
}

TEST(XdgAutostart, ExecArgumentsAreQuotedWhereNeeded) {
  struct Case {
    std::string in, out;
  };
  // Spaces, quotes, backticks and backslashes call for surrounding quotes, but "%" alone does not.
  // One backslash becomes four, because it is doubled for the Exec quoting and again for the
  // string value. An empty argument must become "" or it would disappear.
  const Case cases[] = {
      {"/usr/bin/tolvana", "/usr/bin/tolvana"},
      {"/a b/t", "\"/a b/t\""},
      {"/x/it's", "\"/x/it's\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/`cmd`", "\"/x/\\\\`cmd\\\\`\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "/x/100%%"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
}

TEST(TextHelpers, TrimAndFirstChars) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("   "), "");
  // The count is in characters, so the two-byte "ñ" counts once; a limit beyond the end returns
  // the whole text.
  EXPECT_EQ(first_chars("ñañaña", 3), "ñañ");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace tlv::autostart
