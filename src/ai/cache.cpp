// The clip's cached analysis file.
#include <system_error>

#include "ai/ai.h"
#include "base/files.h"

namespace tlv::ai {

Status ai_cache_delete(const std::string& id) {
  const std::filesystem::path path = clips::ai_cache_path(id);
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) return {};
  // remove returns false with no error code when the file did not exist, which is told apart here
  // from a real failure to delete.
  if (!ec) return fail("Este clip no tiene un análisis guardado");
  return fail(folder_write_text(path.parent_path(), os::write_fault(ec), ec.message()));
}

}  // namespace tlv::ai
