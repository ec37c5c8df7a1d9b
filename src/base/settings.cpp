#include "base/settings.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "os/file_fault.h"
#include "os/file_lock.h"
#include "os/path_form.h"
#include "upd/sha.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lines at LF, a CR right before the LF dropped with it; a last line without
// a line end counts, and a final line end makes no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t stop = end;
    if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string_view drop_boms(std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  return line;
}

bool is_header(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

std::string header_name(std::string_view line) {
  return unicode::to_lower(unicode::trim(line.substr(1, line.size() - 2)));
}

std::string clean_value(std::string_view raw) {
  std::size_t cut = raw.find(" ;");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  raw = unicode::trim(raw);
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return std::string(raw);
}

// Two saves at the same moment must not lose each other's key, and a
// template written for a missing file must not replace a save that came
// first.
std::timed_mutex& save_lock() {
  static std::timed_mutex lock;
  return lock;
}

// The same between copies of the program over one data folder (a second
// copy starts when the first is too busy to answer): a save reads, changes
// and replaces the whole file, so each copy waits for the other's turn.
// Taken after save_lock, so a copy's own threads queue on the mutex and only
// one of them at a time waits here.
// Waited for a bounded time (`wait`; none: one try): an error
// (os::kLockBusy) when another copy kept it.
Result<std::optional<os::FileLock>> other_copies_turn(const fs::path& settings,
                                                      std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(settings.parent_path(), ec);
  fs::path lock_path = settings;
  lock_path += ".lock";
  auto lock = os::file_lock_take(lock_path, wait);
  if (lock) return std::optional<os::FileLock>(std::move(*lock));
  if (lock.error() == os::kLockBusy) return fail(lock.error());
  // A folder where no lock can be had (a share without locks) still saves:
  // this copy's own saves keep their turns.
  static std::once_flag told;
  std::call_once(told, [&] { log_line("[AJUSTES] " + lock.error()); });
  return std::optional<os::FileLock>();
}

bool file_missing(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return ec || !fs::exists(status);
}

// What a line of the file names in the log: the key (or header) it sets, never
// its value, which may be a key or token.
std::string line_label(std::string_view utf8_line) {
  std::string_view line = unicode::trim(utf8_line);
  if (!is_header(line)) line = unicode::trim(line.substr(0, line.find('=')));
  return first_chars(line, 40);
}

// Tells the log once per process about each line of the file that was read
// otherwise than written (`seen` tells the lines apart), not at each of the
// many reads of the file.
void log_line_once(std::string seen, std::size_t number, std::string_view utf8_line,
                   std::string_view message) {
  static std::mutex lock;
  static std::set<std::string> told;
  {
    std::lock_guard hold(lock);
    if (!told.insert(std::move(seen)).second) return;
  }
  log_line("[AJUSTES] tolvana.ini, línea " + std::to_string(number) + " (" +
           line_label(utf8_line) + "): " + std::string(message));
}

void log_converted_once(std::size_t number, std::string_view raw, std::string_view utf8_line) {
  log_line_once("1252\n" + std::to_string(number) + '\n' + std::string(raw), number, utf8_line,
                "no es UTF-8, se leyó como Windows-1252");
}

// By its number, key and length: the value itself may be a megabyte.
void log_overlong_once(std::size_t number, std::string_view line) {
  log_line_once("largo\n" + std::to_string(number) + '\n' + line_label(line) + '\n' +
                    std::to_string(line.size()),
                number, line,
                "el valor pasa de " + std::to_string(kSettingValueMax) + " bytes y no se usa");
}

static_assert(kSettingValueMax == 4096, "kSettingTooLong names the limit");

// Called with the line number and the line of each value set aside for its
// length.
using OverlongSink = std::function<void(std::size_t, std::string_view)>;

Settings ini_parse_checked(std::string_view text, std::optional<std::string_view> skipped_section,
                           const OverlongSink& overlong) {
  Settings settings;
  std::string section;
  std::size_t number = 0;
  for (std::string_view raw : split_lines(text)) {
    ++number;
    std::string_view line = drop_boms(unicode::trim(raw));
    if (line.empty()) continue;
    if (is_header(line)) {
      section = header_name(line);
      continue;
    }
    if (line.front() == '#' || line.front() == ';') continue;
    if (skipped_section && section == *skipped_section) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = unicode::to_lower(unicode::trim(line.substr(0, eq)));
    std::string value = clean_value(line.substr(eq + 1));
    if (value.size() > kSettingValueMax) {
      // The last line of a key wins, also when it cannot be used: absent.
      settings.erase({section, std::move(key)});
      if (overlong) overlong(number, line);
      continue;
    }
    settings[{section, std::move(key)}] = std::move(value);
  }
  return settings;
}

// The settings file as UTF-8 text. A line that is not valid UTF-8 was most
// likely saved by an editor in the ANSI code page; it is read as
// Windows-1252 so that one such line does not cost every other setting.
std::string settings_text(std::string bytes, bool tell = true) {
  if (utf8_valid(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  std::string_view rest = bytes;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (utf8_valid(line)) {
      text += line;
    } else {
      std::string converted = unicode::from_windows1252(line);
      if (tell) log_converted_once(number, line, converted);
      text += converted;
    }
    if (lf == std::string_view::npos) break;
    text += '\n';
    rest.remove_prefix(lf + 1);
  }
  return text;
}

// A key line as the writer puts it: the key, " = " and the value's form.
std::string value_line(std::string_view key, std::string_view form) {
  std::string line(key);
  line += " = ";
  line += form;
  return line;
}

// What a load of the file gives back for a line "k = <form>": the same
// steps as settings_load (encoding, lines, the " ;" cut, blanks, quotes,
// the length limit), without telling the log.
std::optional<std::string> read_back(std::string_view form) {
  std::string file = "[s]\r\n" + value_line("k", form) + "\r\n";
  const Settings read = ini_parse_checked(settings_text(std::move(file), false), std::nullopt, {});
  const auto it = read.find({"s", "k"});
  if (it == read.end()) return std::nullopt;
  return it->second;
}

constexpr std::string_view kCutAtSemicolon =
    "un espacio seguido de «;» no se puede guardar (el valor se leería cortado ahí); quita "
    "ese espacio";
constexpr std::string_view kQuotesAtEnds =
    "las comillas \" al principio o al final no se pueden guardar (se leerían quitadas)";

// Why nothing after "k = " reads back as `value`, among the reader's rules.
std::string no_form_reason(std::string_view value) {
  if (value.find(" ;") != std::string_view::npos) return std::string(kCutAtSemicolon);
  if (value.starts_with('"') || value.ends_with('"')) return std::string(kQuotesAtEnds);
  return "el archivo de ajustes no lo devolvería igual";
}

bool too_little_room(const fs::path& folder, std::uintmax_t needed) {
  std::error_code ec;
  const fs::space_info room = fs::space(folder, ec);
  return !ec && room.available < needed;
}

std::string disk_full_reason(const fs::path& folder) {
  return "el disco de la carpeta " + path_to_utf8(folder) + " está lleno";
}

// Why `file` (`bytes` long) could not be written, found out by the system's
// fault kinds: a fresh empty file beside it tells whether its folder can be
// written at all, the free room whether the new text fits; a folder that
// takes both leaves the file itself (held open by another program or marked
// read-only).
std::string write_failure_reason(const fs::path& file, std::size_t bytes) {
  const fs::path folder = file.parent_path();
  const std::string where = path_to_utf8(folder);
  fs::path probe = file;
  probe += "." + random_id() + ".prueba";
  if (const auto refused = os::file_create_empty(probe)) {
    switch (refused->fault) {
      case os::WriteFault::read_only:
      case os::WriteFault::denied:
        return "la carpeta " + where + " es de solo lectura o no hay permiso para escribir en ella";
      case os::WriteFault::no_room:
        return disk_full_reason(folder);
      case os::WriteFault::missing:
        return "la carpeta " + where + " no existe y no se pudo crear";
      case os::WriteFault::name_too_long:
        return "la ruta de la carpeta " + where + " es demasiado larga";
      default:
        if (too_little_room(folder, bytes + 64 * 1024)) return disk_full_reason(folder);
        return "no se pudo escribir en la carpeta " + where;
    }
  }
  std::error_code ec;
  fs::remove(probe, ec);
  if (too_little_room(folder, bytes + 64 * 1024)) return disk_full_reason(folder);
  return file_held_text(file);
}

// The file's values over the template's; a missing or unreadable file gives
// the template.
Settings settings_read(const fs::path& path) {
  Settings settings = ini_parse(settings_template());
  auto bytes = read_file_bytes(path, kCapSettings);
  const std::string text = bytes ? settings_text(std::move(*bytes)) : std::string();
  for (auto& [pair, value] : ini_parse_checked(text, std::nullopt, log_overlong_once)) {
    settings[pair] = std::move(value);
  }
  return settings;
}

Status setting_set_in_turn(const fs::path& path, std::string_view section, std::string_view key,
                           std::string_view value);

}  // namespace

fs::path settings_path() { return data_dir() / "tolvana.ini"; }

Settings ini_parse(std::string_view text, std::optional<std::string_view> skipped_section) {
  return ini_parse_checked(text, skipped_section, {});
}

Settings settings_load() {
  fs::path path = settings_path();
  if (file_missing(path)) {
    // A read never waits on a writer: while a save of this copy or of
    // another holds the turn, the writer makes the file and this read takes
    // the template's values, which are what a missing file holds.
    std::unique_lock guard(save_lock(), std::try_to_lock);
    Result<std::optional<os::FileLock>> turn = fail(std::string(os::kLockBusy));
    if (guard.owns_lock()) turn = other_copies_turn(path, std::chrono::milliseconds(0));
    // Created readable by its owner only: it will hold the user's keys.
    if (turn && file_missing(path)) {
      if (auto made = write_file_atomic(path, lf_to_crlf(settings_template()), true); !made) {
        // Every read would say it again: the log hears it once.
        static std::once_flag told;
        std::call_once(told, [&] {
          log_line("[AJUSTES] no se pudo crear tolvana.ini, se usan los ajustes de fábrica: " +
                   one_line(made.error()));
        });
      }
    }
  }
  return settings_read(path);
}

bool settings_file_too_large() {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(settings_path(), ec);
  return !ec && size > kCapSettings;
}

Result<std::string> setting_stored_form(std::string_view value) {
  if (value.size() > kSettingValueMax) return fail(std::string(kSettingTooLong));
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      return fail("tiene saltos de línea, y un ajuste se guarda en una sola línea");
    }
    if (byte < 0x20 || byte == 0x7F) {
      return fail("tiene caracteres de control (invisibles), que no se pueden guardar");
    }
  }
  if (!utf8_valid(value)) return fail("no es texto UTF-8 válido");
  // The reader cuts a value at " ;", trims it and drops the double quotes at
  // its ends: between quotes a leading ";" or blanks at the ends stay.
  std::string quoted = "\"" + std::string(value) + "\"";
  for (std::string form : {std::string(value), std::move(quoted)}) {
    if (read_back(form) == value) return form;
  }
  return fail(no_form_reason(value));
}

std::optional<std::string> setting_value_fault(std::string_view value) {
  auto form = setting_stored_form(value);
  if (form) return std::nullopt;
  return std::move(form.error());
}

fs::path setting_path(const Settings& settings, std::string_view section, std::string_view key) {
  const std::string configured = setting_get(settings, section, key);
  if (configured.empty()) return {};
  const fs::path path = path_from_utf8(configured);
  return os::path_is_absolute(path) ? path : exe_dir() / path;
}

std::string setting_get(const Settings& settings, std::string_view section, std::string_view key) {
  auto it = settings.find({std::string(section), std::string(key)});
  return it == settings.end() ? std::string() : it->second;
}

std::optional<double> setting_number(std::string_view original) {
  std::string text(original);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // "nan", "inf" and overflowing numbers would poison every computation that
  // uses them; the caller's default applies instead.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double setting_f64(const Settings& settings, std::string_view section, std::string_view key,
                   double fallback) {
  return setting_number(setting_get(settings, section, key)).value_or(fallback);
}

std::string line_end_crlf(std::string text) {
  text += "\r\n";
  return text;
}

Status setting_set(std::string_view section, std::string_view key, std::string_view value) {
  // The wait for this copy's other saves is bounded as the wait for other
  // copies is: a save held up behind a stopped copy's turn holds this one.
  std::unique_lock guard(save_lock(), std::defer_lock);
  if (!guard.try_lock_for(kCopiesTurnWait)) return fail(std::string(os::kLockBusy));
  fs::path path = settings_path();
  auto turn = other_copies_turn(path, kCopiesTurnWait);
  if (!turn) return fail(turn.error());
  return setting_set_in_turn(path, section, key, value);
}

std::string setting_stamp(const Settings& settings, std::string_view section,
                          std::string_view key) {
  static const std::string run_secret = random_id();
  std::string named = run_secret;
  for (const std::string_view part : {section, key}) {
    named += '\n';
    named += part;
  }
  named += '\n';
  named += setting_get(settings, section, key);
  const auto digest = upd::sha256(named);
  return upd::hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::vector<SettingWritten> settings_write(std::span<const SettingChange> changes,
                                           std::vector<std::string>* reasons) {
  std::vector<SettingWritten> written(changes.size(), SettingWritten::Failed);
  if (reasons) reasons->assign(changes.size(), std::string());
  if (changes.empty()) return written;
  const auto fail_all = [&](const std::string& why) {
    if (reasons) reasons->assign(changes.size(), why);
    return written;
  };
  std::unique_lock guard(save_lock(), std::defer_lock);
  if (!guard.try_lock_for(kCopiesTurnWait)) return fail_all(std::string(os::kLockBusy));
  const fs::path path = settings_path();
  auto turn = other_copies_turn(path, kCopiesTurnWait);
  if (!turn) return fail_all(turn.error());
  // Every check is made against the file as it stands at the start of the
  // turn: no other writer can come in between.
  // A file that is there but cannot be read now is not the template: no
  // check against it would mean anything, and nothing is written.
  if (!file_missing(path) && !read_file_bytes(path, kCapSettings)) {
    return fail_all("no se pudo leer el archivo de ajustes " + path_to_utf8(path));
  }
  const Settings stored = settings_read(path);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const SettingChange& change = changes[i];
    if (change.from && setting_stamp(stored, change.section, change.key) != *change.from) {
      written[i] = SettingWritten::Stale;
      continue;
    }
    if (auto set = setting_set_in_turn(path, change.section, change.key, change.value)) {
      written[i] = SettingWritten::Saved;
    } else if (reasons) {
      (*reasons)[i] = std::move(set.error());
    }
  }
  return written;
}

namespace {

// setting_set once the caller holds both turns.
Status setting_set_in_turn(const fs::path& path, std::string_view section, std::string_view key,
                           std::string_view value) {
  auto form = setting_stored_form(value);
  if (!form) return fail(std::move(form.error()));
  // A file that is not valid UTF-8 is still rewritten line by line: falling
  // back to the template would throw the user's other settings away.
  // A file that exists but cannot be read now (held by another program) is
  // left alone: rebuilding it from the template would lose every other key.
  std::string text;
  if (auto bytes = read_file_bytes(path, kCapSettings)) {
    text = std::move(*bytes);
  } else if (file_missing(path)) {
    text = std::string(settings_template());
  } else if (settings_file_too_large()) {
    return fail(std::string(kSettingsTooLarge));
  } else {
    return fail("no se pudo leer el archivo de ajustes " + path_to_utf8(path));
  }

  std::string new_line = value_line(key, *form);

  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);

  std::string current;
  std::optional<std::size_t> end;
  bool replaced = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = unicode::trim(lines[i]);
    if (i == 0) line = drop_boms(line);
    if (is_header(line)) {
      if (current == section && !end) end = i;
      current = header_name(line);
      continue;
    }
    if (current != section) continue;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii_iequals(unicode::trim(line.substr(0, eq)), key)) {
      lines[i] = new_line;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (!end && current == section) end = lines.size();
    if (end) {
      std::size_t at = 0;
      for (std::size_t j = *end; j > 0; --j) {
        if (!unicode::trim(lines[j - 1]).empty()) {
          at = j;
          break;
        }
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), new_line);
    } else {
      lines.emplace_back();
      std::string header = "[";
      header.append(section);
      header += ']';
      lines.push_back(std::move(header));
      lines.push_back(new_line);
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  std::string bytes = line_end_crlf(std::move(joined));
  // A file its own reader refuses would read as the template from then on,
  // every other setting lost: the save is refused instead.
  if (bytes.size() > kCapSettings) return fail(std::string(kSettingsWouldBeTooLarge));
  auto written = write_file_atomic(path, bytes, true);
  if (written) return written;
  // The writer's text carries the system's own words: the cause is told by
  // its kind instead.
  log_line("[AJUSTES] no se pudo escribir tolvana.ini: " + one_line(written.error()));
  return fail(write_failure_reason(path, bytes.size()));
}

}  // namespace

Settings sibling_settings() {
  fs::path path = sibling_folder() / "data" / "mirvo.ini";
  auto bytes = read_file_bytes(path, kCapSettings);
  if (!bytes || !utf8_valid(*bytes)) return ini_parse("");
  return ini_parse(*bytes, "ia");
}

}  // namespace tlv
