#include "os/cmdline.h"

namespace tlv::core {

std::optional<std::string> process_command_line() { return std::nullopt; }

}  // namespace tlv::core
