/*
 * Always answers absent, so shared callers must handle having no line.
 */
#include "os/cmdline.h"

namespace tlv::os {

std::optional<std::string> process_command_line() { return std::nullopt; }

}  // namespace tlv::os
