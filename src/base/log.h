#pragma once
// "tolvana.log" in the data folder: one line per message, rotated above 2 MiB.
#include <string>
#include <string_view>

namespace tlv {

void log_line(std::string_view message);
// Local time as "2026-12-04 18:48:33".
std::string local_time_text();

}  // namespace tlv
