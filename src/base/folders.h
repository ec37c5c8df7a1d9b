#pragma once
// The program's folders. Paths are std::filesystem::path; convert to and
// from UTF-8 only through path_from_utf8 / path_to_utf8 (files.h).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tlv {

std::filesystem::path exe_dir();
// Test seam: makes exe_dir answer `folder` from now on.
void set_exe_dir_for_tests(const std::filesystem::path& folder);
std::filesystem::path data_dir();
// Which installation this is: 16 lower-case hex digits drawn from the data
// folder's full path as the system names it, so two copies over one folder
// share it whichever spelling reached the folder (a link, another case of
// its letters on Windows) and another folder (another install, another
// user) never does. The path itself is not shown to whoever asks.
std::string installation_id();
std::filesystem::path clips_folder();
std::filesystem::path videos_folder();
// The sibling recorder's installation folder and executable ("Mirvo.exe").
std::filesystem::path sibling_folder();
inline constexpr std::string_view kSiblingExeName = "Mirvo.exe";
// "Mirvo.exe" in the sibling folder.
std::filesystem::path sibling_exe_path();
// Whether any process has the recorder's executable name (ASCII case ignored;
// its folder is not compared).
bool sibling_running();
std::filesystem::path downloads_folder();
std::optional<std::string> sibling_gamertag();
std::filesystem::path output_folder();

}  // namespace tlv
