/*
 * Spells a socket's end the way the kernel's table prints it and finds the row whose two ends
 * match as plain text, so proc_tcp_uid works only with ends in exactly the form proc_tcp_end
 * gives.
 */
#include "loopback/peer_user_proc.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace tlv::loopback {

std::string proc_tcp_end(const unsigned char* address, std::size_t size, const unsigned char* port) {
  std::string out;
  char word[12];
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, address + i, 4);
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(w));
    out += word;
  }
  std::snprintf(word, sizeof word, ":%04X", (static_cast<unsigned>(port[0]) << 8) | port[1]);
  return out + word;
}

std::optional<unsigned> proc_tcp_uid(std::string_view table, std::string_view local,
                                     std::string_view remote) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues, timer, retransmits;
    unsigned uid = 0;
    // A row that cannot be read as far as the uid is passed over, not treated as a failure.
    if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (l == local && r == remote) return uid;
  }
  return std::nullopt;
}

std::optional<unsigned> proc_status_uid(std::string_view status) {
  std::istringstream lines{std::string(status)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned real = 0, effective = 0;
    if (fields >> real >> effective) return effective;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tlv::loopback
