#include <string>

#include "base/identity.h"
#include "win/console.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      std::string line = std::string(tlv::kAppName) + " v" + std::string(tlv::kAppVersion) + "\n";
      tlv::core::write_stdout(line);
      return 0;
    }
  }
  return 0;
}
