#include "base/log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/folders.h"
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
  // Every entry is one line, whoever wrote the text: a service's error with
  // line breaks in it could otherwise forge entries of its own. U+0085,
  // U+2028 and U+2029 break lines in some viewers too.
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (message.compare(i, 2, "\xC2\x85") == 0) {
      out += ' ';
      i += 1;
    } else if (message.compare(i, 3, "\xE2\x80\xA8") == 0 ||
               message.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += c;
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
  (void)os::file_append(log, line);
}

}  // namespace tlv
