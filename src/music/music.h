#pragma once
// The music library: one flat folder "musica" in the data folder (base's
// music_folder), every audio file in it a song with small sidecar files
// beside it (display name, duration, licence, genre). No index: every
// listing reads the folder again. Songs are added, found on free-music
// sites and listened to by the AI.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "jobs/jobs.h"

namespace tlv::music {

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

// Every song of the library, sorted by the bytes of its display name.
std::vector<SongRecord> music_library_list();
// GET "/api/musica": the library newest first, and the 15 newest audio files
// of the Downloads folder.
Json music_songs_json();
Json downloads_audio_json();
// POST "/api/musica/descargas": takes one Downloads file into the library.
Json music_from_downloads(std::string_view name);
// Content type of a library song by its extension.
std::string_view audio_mime(const std::filesystem::path& path);
// Stores a song under its content name with its sidecars; an ActionReply.
Json song_add(std::string_view name, std::string_view bytes);
// Downloads a track found by the music search into the library and writes
// its licence and genre sidecars; an ActionReply.
Json song_download_import(const Json& track);
// Writes the song's genre sidecar; fails, saying why, when the song is
// refused or the write fails.
[[nodiscard]] Status song_genre_save(std::string_view archivo, std::string_view genero,
                     const std::vector<std::string>& etiquetas, std::int64_t energia,
                     std::string_view fuente);
// POST "/api/musica/buscar": never fails; problems become notices.
Json music_search(std::string_view texto, bool ia);
// The job's work: the AI tags every song that has no genre yet.
jobs::JobOutcome library_listen_job(const std::string& job);
inline constexpr std::string_view kListenJobKey = "director:musica";
inline constexpr std::string_view kListenJobTitle = "🎧 La IA escucha tu biblioteca";

// The largest song the library takes, uploaded or imported (120 MiB).
inline constexpr std::uintmax_t kMaxSongBytes = 125'829'120;
inline constexpr std::string_view kSongTooLarge = "La canción pesa más de 120 MB.";

}  // namespace tlv::music
