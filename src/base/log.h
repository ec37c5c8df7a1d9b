#pragma once
// "tolvana.log" in the data folder: one line per message, rotated above 2 MiB.
#include <string>
#include <string_view>

namespace tlv {

// Appends one line: the time, a blank and the message made one line
// (log_entry_text).
void log_line(std::string_view message);
// The message as one line of UTF-8: every line break (CR, LF, U+0085,
// U+2028, U+2029) made a blank, every other control character escaped (\t,
// \u001b) and every byte that is not UTF-8 escaped (\xff).
std::string log_entry_text(std::string_view message);
// Local time as "2026-12-04 18:48:33".
std::string local_time_text();

}  // namespace tlv
