// The clip's cached analysis file.
#include <system_error>

#include "ai/ai.h"

namespace tlv::ai {

bool ai_cache_delete(const std::string& id) {
  std::error_code ec;
  return std::filesystem::remove(clips::ai_cache_path(id), ec) && !ec;
}

}  // namespace tlv::ai
