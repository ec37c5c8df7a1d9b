#pragma once
// "tolvana.log" in the data folder: one line per message, rotated above 2 MiB.
#include <string>
#include <string_view>

#include "common/result.h"

namespace tlv {

// Appends one line: the time, a blank and the message made one line
// (log_entry_text).
void log_line(std::string_view message);
// The message as one line of UTF-8: every line break (CR, LF, U+0085,
// U+2028, U+2029) made a blank, every other control character escaped (\t,
// \u001b) and every byte that is not UTF-8 escaped (\xff).
std::string log_entry_text(std::string_view message);
// A write whose failure changes no reply (a cache, a note beside a job):
// the log says why, the first time for each `what` in a run, so that a
// folder that cannot be written does not fill it. True when it was done.
bool write_told(std::string_view what, const Status& written);
// Local time as "2026-12-04 18:48:33".
std::string local_time_text();

}  // namespace tlv
