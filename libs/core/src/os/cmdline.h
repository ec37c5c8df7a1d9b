#pragma once
// The text the process was started with. On Windows it is one line that the
// program splits itself (the C runtime's rules); on POSIX the words arrive
// already split in argv, so there is no such text.
#include <optional>
#include <string>

namespace tlv::os {

// The whole command line as UTF-8 (Windows); absent on POSIX.
std::optional<std::string> process_command_line();

}  // namespace tlv::os
