// Reading the fetched manifest as text: UTF-8, JSON with bounded nesting, and
// the hexadecimal signature.
#include <exception>
#include <string>

#include "base/unicode.h"
#include "common/json.h"
#include "self_update/check.h"

namespace tlv::self_update {

namespace {

// Takes a decoded code point, not a byte, so a digit from another script fails as one character.
// The value is 0 to 15, and -1 tells fromhex to stop and report the position.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool hex_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string position_text(std::string_view text, std::size_t byte) {
  if (byte > text.size()) byte = text.size();
  std::size_t line = 1, column = 1, pos = 0;
  while (pos < byte) {
    char32_t c = utf8_decode(text, pos);
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// Decodes pairs of digits into raw bytes. Blanks may stand between pairs but not inside one: "41
// 42" gives "AB", while "4 1" fails at position 1. pos counts bytes for the decoder and index
// counts characters for the message, so the two must advance separately.
Result<std::string> fromhex(std::string_view text) {
  std::string out;
  std::size_t pos = 0, index = 0;
  auto bad = [](std::size_t at) {
    return fail("non-hexadecimal number found in fromhex() arg at position " + std::to_string(at));
  };
  while (pos < text.size()) {
    char32_t first = utf8_decode(text, pos);
    if (hex_blank(first)) {
      ++index;
      continue;
    }
    int high = hex_digit(first);
    if (high < 0) return bad(index);
    // A lone last digit is reported one past the end, "414" at position 3. The test must come
    // before the next decode, which would otherwise start beyond the text.
    if (pos >= text.size()) return bad(index + 1);
    int low = hex_digit(utf8_decode(text, pos));
    if (low < 0) return bad(index + 1);
    out.push_back(static_cast<char>(high * 16 + low));
    index += 2;
  }
  return out;
}

// The result is the 32 raw bytes, not the hexadecimal text. Trimming lets a key file or the
// built-in key end in a line break; any other decoded length is refused.
std::optional<std::string> sha256_hex_parse(std::string_view text) {
  auto bytes = fromhex(unicode::trim(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return *bytes;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  auto invalid = [](std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
           std::to_string(index);
  };
  auto incomplete = [](std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Width 0 covers the bytes that cannot start a character: 0x80 to 0xC1 and 0xF5 to 0xFF.
    std::size_t width = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (width == 0) return invalid(1, i);
    if (i + 1 >= bytes.size()) return incomplete(i);
    unsigned char second = at(i + 1);
    // The second byte has narrower ranges after four lead bytes: they shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    bool second_ok = width == 2   ? cont(second)
                     : b == 0xE0  ? second >= 0xA0 && second <= 0xBF
                     : b == 0xED  ? second >= 0x80 && second <= 0x9F
                     : width == 3 ? cont(second)
                     : b == 0xF0  ? second >= 0x90 && second <= 0xBF
                     : b == 0xF4  ? second >= 0x80 && second <= 0x8F
                                  : cont(second);
    if (!second_ok) return invalid(1, i);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= bytes.size()) return incomplete(i);
      // k is the number of good bytes before the bad one: E2 82 41 reports a sequence of 2 bytes
      // from index 0. If the text ends after E2 82 instead, it is reported as incomplete.
      if (!cont(at(i + k))) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

// Depth is measured on the raw text before parsing, so a text nested too deeply is refused without
// building a value from it.
Result<Json> manifest_parse(std::string_view text) {
  const std::size_t deep = json_too_deep_at(text, kMaxManifestDepth);
  if (deep != std::string_view::npos) {
    return fail("JSON anidado a más de " + std::to_string(kMaxManifestDepth) + " niveles" +
                position_text(text, deep));
  }
  // The JSON reader takes a NUL between tokens as the end of its input, so whatever follows it
  // would go unread without this test.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("Invalid control character" + position_text(text, nul));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The reader's own words without its prefix and its own position.
    std::string message = e.what();
    if (auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
    // The reader quotes the token it stopped in, which can be the whole body.
    if (auto quoted = message.find("; last read: '"); quoted != std::string::npos) {
      // The quoted token can hold quotes of its own, so the cut runs to the last quote in the
      // message.
      auto closing = message.rfind('\'');
      message.erase(quoted, closing + 1 - quoted);
    }
    // The reader counts bytes from 1, and 0 means no position: its byte 5 is offset 4 here.
    std::size_t byte = e.byte > 0 ? e.byte - 1 : 0;
    return fail(message + position_text(text, byte));
  } catch (const std::exception& e) {
    // Errors other than syntax, such as a number too large for a double, carry no byte position,
    // so their text goes out unchanged.
    return fail(e.what());
  }
}

}  // namespace tlv::self_update
