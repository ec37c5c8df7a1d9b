/*
 * Builds the texts for both ways of starting at logon, the PowerShell script and the desktop
 * entry, and turns the outcome of a change into a JSON reply. Nothing here runs a command or
 * touches a file: callers pass in the result and the state they queried afterwards. The quoting
 * differs by target, and each value is escaped at the point where it enters the text.
 */
#include <string>

#include "autostart/autostart.h"
#include "base/text.h"

namespace tlv::autostart {

std::string autostart_register_script(std::string_view exe_path, std::string_view program_dir,
                                      std::string_view task_name, std::string_view display_name) {
  // The task runs with the user's normal rights: nothing the program starts
  // at logon (its server, ffmpeg) needs to be elevated.
  std::string script = "$a = New-ScheduledTaskAction -Execute '";
  // The value lands between single quotes, where PowerShell expands no variables; an apostrophe in
  // a path would end the string early if it were not quoted.
  script += os::powershell_quote(exe_path);
  script += "' -Argument '--startup' -WorkingDirectory '";
  script += os::powershell_quote(program_dir);
  script +=
      "';$t = New-ScheduledTaskTrigger -AtLogOn -User $env:USERNAME; $t.Delay = 'PT20S';$p = "
      "New-ScheduledTaskPrincipal -UserId $env:USERNAME -LogonType Interactive -RunLevel "
      "Limited;$s = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
      "-DontStopIfGoingOnBatteries -ExecutionTimeLimit ([TimeSpan]::Zero) -MultipleInstances "
      "IgnoreNew -StartWhenAvailable;Register-ScheduledTask -TaskName '";
  script += os::powershell_quote(task_name);
  script += "' -Action $a -Trigger $t -Principal $p -Settings $s -Description 'Abre ";
  script += os::powershell_quote(display_name);
  script += " en la bandeja del sistema al iniciar sesion.' -Force | Out-Null";
  return script;
}

Json autostart_register_reply(const os::ProcessOutput& run, std::string_view display_name,
                              bool enabled_after) {
  Json reply = Json::object();
  if (run.code == 0) {
    reply["ok"] = true;
    reply["msg"] =
        std::string(display_name) + " se abrirá en la bandeja del sistema al iniciar Windows.";
  } else {
    reply["ok"] = false;
    reply["msg"] = "No se pudo activar el inicio con Windows (requiere ejecutar " +
                   std::string(display_name) + " como administrador). " +
                   first_chars(trim(run.text), 200);
  }
  reply["enabled"] = enabled_after;
  return reply;
}

Json autostart_delete_reply(const os::ProcessOutput& run, std::string_view display_name,
                            bool enabled_after) {
  Json reply = Json::object();
  // Failure needs both a bad exit code and a task that is still there. "enabled" is passed on
  // separately and does not follow from "ok".
  if (run.code != 0 && enabled_after) {
    reply["ok"] = false;
    reply["msg"] = "No se pudo quitar el inicio con Windows: " + std::string(trim(run.text));
  } else {
    // A task that is gone is what was asked for, even when schtasks failed
    // because there was none.
    reply["ok"] = true;
    reply["msg"] = std::string(display_name) + " ya no se abrirá al iniciar Windows.";
  }
  reply["enabled"] = enabled_after;
  return reply;
}

namespace {

// Escapes of a desktop entry's string values.
std::string desktop_string_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Applies three layers in a fixed order: field codes, the quotes of the Exec line, then the string
// escapes of the file. For a\b the quoting gives "a\\b" and the last step "a\\\\b", four
// backslashes in the file, since a reader undoes both layers. /opt/my app/50% becomes "/opt/my
// app/50%%".
std::string desktop_exec_quote(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string field;
  for (char c : arg) {
    field += c;
    if (c == '%') field += '%';  // a lone % would start a field code
  }
  std::string value;
  // An empty argument must be written as "", or it would vanish from the command line.
  if (field.empty() || field.find_first_of(kReserved) != std::string::npos) {
    value = "\"";
    for (char c : field) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') value += '\\';
      value += c;
    }
    value += '"';
  } else {
    value = field;
  }
  return desktop_string_escape(value);
}

std::string xdg_autostart_entry(std::string_view exe_path, std::string_view program_dir,
                                std::string_view display_name) {
  // Escaped once here and used in two lines; a raw line break in the name would otherwise start a
  // new key in the entry.
  std::string name = desktop_string_escape(display_name);
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=" + name + "\n";
  out += "Comment=Abre " + name + " en la bandeja del sistema al iniciar sesion.\n";
  out += "Exec=" + desktop_exec_quote(exe_path) + " --startup\n";
  // Path is a plain string and not a command, so it gets no quotes and its % stays single.
  out += "Path=" + desktop_string_escape(program_dir) + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

}  // namespace tlv::autostart
