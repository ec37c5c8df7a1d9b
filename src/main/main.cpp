#include <cstdio>
#include <string>

#include "base/identity.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      std::string line = std::string(tlv::kAppName) + " v" + std::string(tlv::kAppVersion) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
  }
  return 0;
}
