#include <pthread.h>

#include "os/background.h"

namespace tlv::os {

namespace {
// Linux keeps 15 bytes and a NUL; a longer name is refused whole.
constexpr std::size_t kNameBytes = 15;
}  // namespace

void thread_name_set(std::string_view name) {
  std::size_t end = name.size();
  if (end > kNameBytes) {
    // Cut before the character that would not fit whole, never inside it.
    end = kNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  const std::string cut(name.substr(0, end));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string thread_name_get() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace tlv::os
