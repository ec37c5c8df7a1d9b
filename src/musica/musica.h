#pragma once
// The music library: one flat folder "musica" in the data folder, every
// audio file in it a song with small sidecar files beside it (display name,
// duration, licence, genre). No index: every listing reads the folder again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tlv::musica {

inline constexpr std::uintmax_t kMaxSongBytes = 125'829'120;  // 120 MiB

std::filesystem::path library_folder();

// The lower-cased extension of a file name when it is one of the audio types
// (mp3, m4a, aac, wav, ogg, wma, opus, flac); absent otherwise.
std::optional<std::string> audio_extension(std::string_view file_name);
// The song's path with its extension replaced by the sidecar's ("nombre").
std::filesystem::path sidecar_path(const std::filesystem::path& song, std::string_view ext);

// The library song of that name, or absent for a name that is empty, holds
// "..", "/", ":" or "\", or names no existing regular file.
std::optional<std::filesystem::path> music_file(std::string_view name);

// A file's last-write time in 100-nanosecond units of the file clock.
using FileTicks = std::int64_t;
FileTicks file_ticks(std::filesystem::file_time_type time);
FileTicks file_ticks_now();

// One library song in memory.
struct SongRecord {
  std::string archivo;                 // the file name
  std::string nombre;                  // display name, trimmed
  std::string genero;                  // one line, trimmed, at most 60 characters
  std::vector<std::string> etiquetas;  // lower-cased, at most 12
  std::string credito;                 // one line, trimmed, at most 300 characters
  std::filesystem::path path;
  std::int64_t energia = 0;  // 0: not known
};
// One step over a listing of the library folder: the next song's record;
// absent at the end.
std::optional<SongRecord> song_record_read(std::filesystem::directory_iterator& listing);
// Every song of the library, sorted by the bytes of its display name.
std::vector<SongRecord> music_library_list();

// One step over a listing of the library folder: the next song's last-write
// time and its item for the page; absent at the end.
std::optional<std::pair<FileTicks, Json>> music_library_json(
    std::filesystem::directory_iterator& listing);
// One step over a listing of the Downloads folder: the next recent audio
// file that may become a song, as {"nombre", "mb"}; absent at the end.
std::optional<std::pair<FileTicks, Json>> download_entry_json(
    FileTicks now, std::filesystem::directory_iterator& listing);

// GET "/api/musica": the library newest first, and the 15 newest audio files
// of the Downloads folder.
Json music_songs_json();
Json downloads_audio_json();
Json downloads_audio_json_in(const std::filesystem::path& folder);
// POST "/api/musica/descargas": takes one Downloads file into the library.
Json music_from_downloads(std::string_view name);
Json music_from_folder(const std::filesystem::path& folder, std::string_view name);
// Content type of a library song by its extension.
std::string_view audio_mime(const std::filesystem::path& path);

// Duration of a media file by ffprobe; 0 on any failure.
double audio_duration(const std::filesystem::path& path);

// The 32-bit sample hash that names a song's file, and the file name itself.
std::uint32_t song_content_hash(std::string_view bytes);
std::string song_file_name(std::string_view name, std::string_view bytes);
// Stores a song under its content name with its sidecars; an ActionReply.
Json song_add(std::string_view name, std::string_view bytes);

// Downloads a track found by the music search into the library and writes
// its licence and genre sidecars; an ActionReply.
Json song_download_import(const Json& track);

// Writes the song's genre sidecar; false when the song is refused or the
// write fails.
bool song_genre_save(std::string_view archivo, std::string_view genero,
                     const std::vector<std::string>& etiquetas, std::int64_t energia,
                     std::string_view fuente);

}  // namespace tlv::musica
