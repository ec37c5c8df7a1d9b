#pragma once
// The settings file "tolvana.ini" in the data folder, read afresh by every
// reader, written one key at a time by rewriting the whole file.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tlv {

// (section, key) -> value; sections and keys lower-cased.
using Settings = std::map<std::pair<std::string, std::string>, std::string>;

// The most bytes that one value can sensibly hold: a folder, a key, a token
// or the signature line is far shorter. A longer value was padded or damaged:
// it reads as absent (the template's value applies), and a save refuses it.
inline constexpr std::size_t kSettingValueMax = 4096;

// The built-in template, byte for byte (LF line ends).
std::string_view settings_template();
// "tolvana.ini" in the data folder.
std::filesystem::path settings_path();

Settings ini_parse(std::string_view text, std::optional<std::string_view> skipped_section = {});
// The template's values with the file's over them; makes the file from the
// template when it is missing. Never fails and never waits for a save.
Settings settings_load();
std::string setting_get(const Settings& settings, std::string_view section, std::string_view key);
double setting_f64(const Settings& settings, std::string_view section, std::string_view key,
                   double fallback);
// A setting's text read as setting_f64 reads it ("," as the decimal point),
// or absent when it is not a finite number.
std::optional<double> setting_number(std::string_view text);
// Rewrites the whole file (CR LF line ends) with the one key changed or added.
// Saves are serialised process-wide; the file is replaced atomically. The
// value is stored only in a form that the reader gives back exactly as it
// was sent (setting_value_fault says why not, and is the refusal); a file
// over kCapSettings (which reads as the template and cannot be rewritten
// without losing what it holds) is refused with kSettingsTooLarge, and a
// save that would make it so with kSettingsWouldBeTooLarge. A write
// that fails says its cause (read-only folder, full disk, file held by
// another program), never the system's own words.
[[nodiscard]] Status setting_set(std::string_view section, std::string_view key, std::string_view value);
// The text that stands after "key = " on the value's line so that the reader
// gives `value` back exactly: the value itself, or the value between double
// quotes when the reader would otherwise cut or trim it (a leading ";",
// blanks at the ends); else why no line can hold it, as a Spanish text.
Result<std::string> setting_stored_form(std::string_view value);
// Why `value` cannot be stored and read back as it was sent (too long, line
// breaks, control bytes, " ;" or double quotes at its ends), as a Spanish
// text; absent when it makes the round trip.
std::optional<std::string> setting_value_fault(std::string_view value);
// A path setting as every user of it takes it: empty when unset; a relative
// path (written by hand into the file: a save refuses one) is taken inside
// the program's folder, so that every use and the status agree on it.
std::filesystem::path setting_path(const Settings& settings, std::string_view section,
                                   std::string_view key);
// Names a key's stored value (as setting_get gives it): 16 hex digits that
// change when the value changes. Keyed by a secret of this run of the
// program, so a stamp tells nothing about the value (a key or token) and is
// only compared with stamps of the same run.
std::string setting_stamp(const Settings& settings, std::string_view section, std::string_view key);
// One key to write. With `from` (the setting_stamp of the value the writer
// started from) it is written only while the key still holds that value, so
// a change made meanwhile by another writer is never silently replaced;
// without it the value is written whatever is stored.
struct SettingChange {
  std::string section;
  std::string key;
  std::string value;
  std::optional<std::string> from;
};
// What settings_write did with each change, in the order given.
enum class SettingWritten { Saved, Stale, Failed };
// Checks and writes the changes in one turn with every other save, of this
// copy's threads and of every other copy over the same data folder.
// When `reasons` is given it gets, for each change, why a Failed one failed
// (a Spanish text naming the cause), else an empty text.
[[nodiscard]] std::vector<SettingWritten> settings_write(std::span<const SettingChange> changes,
                                           std::vector<std::string>* reasons = nullptr);
// Whether the file is too large to use (over kCapSettings).
bool settings_file_too_large();
inline constexpr std::string_view kSettingsTooLarge =
    "el archivo de ajustes tolvana.ini pasa de 1 MB y así no se puede usar; bórralo (se vuelve "
    "a crear con los ajustes de fábrica) o quítale lo que sobra";
// A save that would make the file larger than kCapSettings.
inline constexpr std::string_view kSettingsWouldBeTooLarge =
    "con este valor el archivo de ajustes tolvana.ini pasaría de 1 MB y ya no se podría leer; "
    "quítale lo que sobra (o bórralo: se vuelve a crear con los ajustes de fábrica)";
inline constexpr std::string_view kSettingTooLong = "el valor es demasiado largo (más de 4096 bytes)";
// The text with CR LF appended.
std::string line_end_crlf(std::string text);
// The sibling recorder's "mirvo.ini" without its [ia] section.
Settings sibling_settings();

}  // namespace tlv
