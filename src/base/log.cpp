#include "base/log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "base/folders.h"
#include "common/utf8.h"
#include "os/file_io.h"
#include "os/system.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kRotateAbove = 2u * 1024u * 1024u;

std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

std::string time_text(const os::LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

}  // namespace

std::string local_time_text() { return time_text(os::local_time_now()); }

std::string log_entry_text(std::string_view message) {
  // Every entry is one line of valid UTF-8, whoever wrote the text: a
  // service's error or a damaged file's bytes could otherwise forge entries
  // of their own or break the viewer. Line breaks (CR, LF, U+0085, U+2028,
  // U+2029) become a blank, as in one_line; every other control character
  // is written as \t or \u00XX, and a byte that is not UTF-8 as \xXX.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(message, pos);
    if (cp == kReplacementCharacter && pos == start + 1) {
      const auto byte = static_cast<unsigned char>(message[start]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (cp == '\r' || cp == '\n' || cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
      out += ' ';
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      out.append(message.substr(start, pos - start));
    }
  }
  return out;
}

void log_line(std::string_view message) {
  // The line is built whole and written with one append, and the lock keeps
  // the rotation from racing another writer of this process.
  std::lock_guard guard(log_lock());
  fs::path dir = data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path log = dir / "tolvana.log";
  std::uintmax_t size = fs::file_size(log, ec);
  if (!ec && size > kRotateAbove) {
    // No waiting here: a log held open elsewhere just grows until the next line.
    (void)os::file_replace(log, dir / "tolvana.anterior.log", false);
  }
  std::string line = local_time_text();
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += log_entry_text(message);
  line += '\n';
  // A line torn by a crash or a full disk ends without "\n": the next entry
  // still starts a line of its own. A log that cannot be written has nowhere
  // to say so.
  (void)os::file_append_line(log, line);
}

bool write_told(std::string_view what, const Status& written) {
  if (written) return true;
  static std::mutex lock;
  static std::set<std::string, std::less<>> told;
  {
    std::lock_guard hold(lock);
    if (!told.emplace(what).second) return false;
  }
  log_line("No se pudo guardar " + std::string(what) + ": " + written.error());
  return false;
}

}  // namespace tlv
