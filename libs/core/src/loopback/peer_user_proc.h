#pragma once
// The rows of Linux's /proc/net/tcp and tcp6 as text: the owner uid of the
// socket with given ends. Portable: the Linux backend reads the files
// itself, the Windows backend reaches them where wine shows them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::loopback {

// One end as the table writes it: the address in 32-bit words as they lie
// in memory (`size` 4 or 16 bytes), then ":" and the port in capital hex.
// `port` lies in network order in memory.
std::string proc_tcp_end(const unsigned char* address, std::size_t size, const unsigned char* port);

// The uid column of the row whose local and remote ends are given.
std::optional<unsigned> proc_tcp_uid(std::string_view table, std::string_view local,
                                     std::string_view remote);

// The effective uid from the text of /proc/self/status.
std::optional<unsigned> proc_status_uid(std::string_view status);

}  // namespace tlv::loopback
