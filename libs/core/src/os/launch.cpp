/*
 * Builds Explorer's select argument, with the path in quotes and backslashes throughout.
 */
#include "os/launch.h"

namespace tlv::os {

std::string explorer_select_argument(std::string_view path) {
  std::string arg = "/select,\"";
  for (const char c : path) arg += c == '/' ? '\\' : c;
  arg += '"';
  return arg;
}

}  // namespace tlv::os
