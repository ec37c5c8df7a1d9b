#include <cstdio>
#include <string>
#include <vector>

#include "base/identity.h"
#include "main/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  for (const auto& w : words) {
    if (w == "--version") {
      std::string line = std::string(tlv::kAppName) + " v" + std::string(tlv::kAppVersion) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
  }
  return tlv::app::resident_main(tlv::app::start_flags(words));
}
