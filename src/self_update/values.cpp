// Value helpers of the update code: JSON values as text and truth, and
// version texts as integer lists.
#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "self_update/self_update.h"
#include "upd/canonical_json.h"

namespace tlv::self_update {

// Strings come out bare, so a version member can go straight into version_parts. Signed and
// unsigned integers are read with their own types, since an unsigned value above 2^63-1 would not
// fit the signed one.
std::string value_str(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return upd::json_float_text(value.get<double>());
    case Json::value_t::string:
      return value.get<std::string>();
    default:
      return json_compact(value);
  }
}

// Decides from the value's own type without converting: the string "0" and the string "false" are
// true because they are not empty.
bool json_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN compares unequal: true
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return !value.empty();
  }
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    default:
      return "dict";
  }
}

namespace {

// First code point of every run of ten decimal digits (general category Nd);
// each digit is worth its distance from the start of its run.
constexpr std::array<char32_t, 66> kDigitRuns = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// Finds the last run that starts at or before cp, which needs the table in ascending order. For
// U+0664 the run is 0x660 and the value 4. A colon (0x3A) falls in the run of 0x30 at distance 10
// and is refused; a slash (0x2F) lies before the first run.
std::optional<int> digit_value(char32_t cp) {
  auto it = std::upper_bound(kDigitRuns.begin(), kDigitRuns.end(), cp);
  if (it == kDigitRuns.begin()) return std::nullopt;
  char32_t start = *(it - 1);
  if (cp - start >= 10) return std::nullopt;
  return static_cast<int>(cp - start);
}

using Magnitude = unsigned __int128;
constexpr Magnitude kMaxPositive = (Magnitude{1} << 127) - 1;

}  // namespace

// Gathers the digits as an unsigned magnitude and applies the sign at the end. Trimming comes
// first, so a blank between sign and digits is still a bad piece.
std::optional<VersionPart> version_part_next(std::string_view piece) {
  std::string_view text = unicode::trim(piece);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // The negative side reaches one further: -2^127 fits the type, +2^127 does not.
  Magnitude limit = negative ? kMaxPositive + 1 : kMaxPositive;
  Magnitude value = 0;
  bool any_digit = false;
  bool after_underscore = false;
  while (pos < text.size()) {
    if (text[pos] == '_') {
      // An underscore needs a digit before it, so "_1" and "1__2" are refused here; "1_" is caught
      // after the loop.
      if (!any_digit || after_underscore) return std::nullopt;
      after_underscore = true;
      ++pos;
      continue;
    }
    auto digit = digit_value(utf8_decode(text, pos));
    if (!digit) return std::nullopt;
    // Tests before multiplying, so the magnitude cannot overflow. With a limit of 127 for
    // illustration, 12 followed by 7 passes because (127-7)/10 is 12, while 12 followed by 8 fails
    // because (127-8)/10 is 11.
    if (value > (limit - static_cast<Magnitude>(*digit)) / 10) return std::nullopt;
    value = value * 10 + static_cast<Magnitude>(*digit);
    any_digit = true;
    after_underscore = false;
  }
  if (!any_digit || after_underscore) return std::nullopt;
  // Two's complement by modular conversion: exact down to -2^127.
  if (negative) return static_cast<VersionPart>(Magnitude{0} - value);
  return static_cast<VersionPart>(value);
}

// Strips every leading lowercase "v", then reads the pieces between dots. One bad piece discards
// those already read: "1..2" and "1.2-beta" both give [0], which does not count as newer than a
// version like 0.5.27.
std::vector<VersionPart> version_parts(std::string_view text) {
  std::string_view rest = unicode::trim(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::vector<VersionPart> parts;
  while (true) {
    std::size_t dot = rest.find('.');
    // Without a further dot the position is npos, and substr then takes all that is left as the
    // last piece.
    auto part = version_part_next(rest.substr(0, dot));
    if (!part) return {0};
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts;
}

// The arguments are swapped on purpose: a is newer when b sorts before it. Pieces compare as
// numbers, so 0.10 is newer than 0.9, and a longer list wins over its own beginning, so 0.5.0 is
// newer than 0.5.
bool version_newer(const std::vector<VersionPart>& a, const std::vector<VersionPart>& b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace tlv::self_update
