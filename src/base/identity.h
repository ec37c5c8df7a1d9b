#pragma once
// The program's fixed identity, shared by the version route, the single
// instance probe, the manifest check, "--version", the page and User-Agent.
#include <string_view>

namespace tlv {

inline constexpr std::string_view kAppName = "Tolvana";
inline constexpr std::string_view kAppId = "tolvana";
inline constexpr std::string_view kAppVersion = "0.5.27";
#ifdef _WIN32
inline constexpr std::string_view kExeFileName = "Tolvana.exe";
#else
inline constexpr std::string_view kExeFileName = "tolvana";
#endif

}  // namespace tlv
