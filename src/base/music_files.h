#pragma once
// The music library's files: one flat folder "musica" in the data folder,
// every audio file in it a song with small sidecar files beside it. Here so
// that a module that only names a song's files need not reach the library.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tlv {

std::filesystem::path music_folder();
// The library song of that name, or absent for a name that does not stay in
// the music folder (name_stays_in_folder) or names no existing regular file.
std::optional<std::filesystem::path> music_file(std::string_view name);
// The song's path with its extension replaced by the sidecar's ("nombre").
std::filesystem::path song_sidecar_path(const std::filesystem::path& song, std::string_view ext);

}  // namespace tlv
