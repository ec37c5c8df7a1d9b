#pragma once
// Showing a file selected in its folder, and starting a program that lives
// on by itself (not waited for, not killed when this program quits).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::os {

// Shows the file in the file manager, selected where the system can do it.
bool shell_select_file(const std::string& path);

// The single raw argument that makes Explorer select a file:
// /select,"C:\folder\file" (forward slashes turned into backslashes).
std::string explorer_select_argument(std::string_view path);

// Starts a program detached from this one: standard streams on the null
// device, never waited for and outside the children that quitting kills.
// True when the program started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace tlv::os
