// Reads one version text per line (JSON-quoted) and prints its parts, one
// line each, for the oracle comparison driven from Python.
#include <iostream>
#include <string>

#include "self_update/self_update.h"

namespace {

std::string decimal(tlv::self_update::VersionPart value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto text = tlv::Json::parse(line).get<std::string>();
    std::string out = "[";
    bool first = true;
    for (auto part : tlv::self_update::version_parts(text)) {
      if (!first) out += ",";
      out += decimal(part);
      first = false;
    }
    std::cout << out << "]\n";
  }
  return 0;
}
