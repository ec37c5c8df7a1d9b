#pragma once
// The settings file "tolvana.ini" in the data folder, read afresh by every
// reader, written one key at a time by rewriting the whole file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tlv {

// (section, key) -> value; sections and keys lower-cased.
using Settings = std::map<std::pair<std::string, std::string>, std::string>;

// The built-in template, byte for byte (LF line ends).
std::string_view settings_template();
// "tolvana.ini" in the data folder.
std::filesystem::path settings_path();

Settings ini_parse(std::string_view text, std::optional<std::string_view> skipped_section = {});
Settings settings_load();
std::string setting_get(const Settings& settings, std::string_view section, std::string_view key);
double setting_f64(const Settings& settings, std::string_view section, std::string_view key,
                   double fallback);
// Rewrites the whole file (CR LF line ends) with the one key changed or added.
// Saves are serialised process-wide; the file is replaced atomically.
Status setting_set(std::string_view section, std::string_view key, std::string_view value);
// The text with CR LF appended.
std::string line_end_crlf(std::string text);
// The sibling recorder's "mirvo.ini" without its [ia] section.
Settings sibling_settings();

}  // namespace tlv
