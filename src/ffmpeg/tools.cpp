// Where ffmpeg, ffprobe and RIFE are: the setting, the tools folder beside the
// program, then the search path.
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/settings.h"
#include "ffmpeg/ffmpeg.h"
#include "os/system.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {

#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
constexpr char kPathSeparator = ';';
#else
constexpr std::string_view kExeSuffix = "";
constexpr char kPathSeparator = ':';
#endif

// Takes the first match in the order PATH lists its folders; an unset PATH gives no result.
std::optional<fs::path> on_search_path(std::string_view file_name) {
  auto value = os::env_get("PATH");
  if (!value) return std::nullopt;
  for (const fs::path& entry : search_path_entries(*value)) {
    fs::path candidate = entry / path_from_utf8(file_name);
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string program_file_name(std::string_view stem) {
  return std::string(stem) + std::string(kExeSuffix);
}

std::vector<fs::path> search_path_entries(std::string_view value) {
  std::vector<fs::path> entries;
  std::size_t start = 0;
  // With ':' as separator, "/a::/b" (size 6) gives "/a" from 0 to 2, an empty piece at 3, then
  // "/b" from 4 to 6; start becomes 7 and the loop ends.
  while (start <= value.size()) {
    std::size_t end = value.find(kPathSeparator, start);
    if (end == std::string_view::npos) end = value.size();
    std::string entry;
    for (char c : value.substr(start, end - start)) {
      // Quotes around a folder are not part of its name, and left in they would make the path
      // match nothing.
      if (c != '"') entry.push_back(c);
    }
    // An empty entry would mean the current folder: never search there.
    if (!entry.empty()) entries.push_back(path_from_utf8(entry));
    start = end + 1;
  }
  return entries;
}

// Links are followed, so a link to a file counts; a missing path or a failed status query gives
// false without throwing.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<fs::path> ffmpeg_path() {
  const fs::path configured = setting_path(settings_load(), "ffmpeg", "ruta");
  // A configured path that names no file is passed over, and the search goes on.
  if (!configured.empty() && is_existing_file(configured)) return configured;
  fs::path tools = exe_dir() / "tools" / "ffmpeg" / path_from_utf8(program_file_name("ffmpeg"));
  if (is_existing_file(tools)) return tools;
  return on_search_path(program_file_name("ffmpeg"));
}

// Without ffmpeg there is no ffprobe either, even if PATH has one; the copy beside ffmpeg comes
// first, which keeps the two from one install.
std::optional<fs::path> ffprobe_path() {
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return std::nullopt;
  fs::path beside = ffmpeg->parent_path() / path_from_utf8(program_file_name("ffprobe"));
  if (is_existing_file(beside)) return beside;
  return on_search_path(program_file_name("ffprobe"));
}

fs::path rife_folder() {
  // The variable's folder is returned unchecked; rife_path tests what it holds.
  if (auto configured = os::env_get("TLV_RIFE")) return path_from_utf8(*configured);
  return exe_dir() / "tools" / "rife";
}

std::optional<fs::path> rife_path() {
  fs::path folder = rife_folder();
  fs::path program = folder / path_from_utf8(program_file_name("rife-ncnn-vulkan"));
  // The program counts only together with its model file, and PATH is not searched.
  if (is_existing_file(program) && is_existing_file(folder / "rife-v4.6" / "flownet.bin")) {
    return program;
  }
  return std::nullopt;
}

}  // namespace tlv::ffmpeg
