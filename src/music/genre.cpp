// The genre sidecar of a song: genre, tags, energy, who set them and when.
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/music_files.h"
#include "base/unicode.h"
#include "music/internal.h"

namespace tlv::music {

// Writes the whole sidecar anew, so all five members must be given on every save. The genre is
// trimmed here, while tags are stored as they come. A name that music_file does not resolve is
// refused before anything is written, and a failed write reaches the caller as the returned
// status.
Status song_genre_save(std::string_view archivo, std::string_view genero,
                     const std::vector<std::string>& etiquetas, std::int64_t energia,
                     std::string_view fuente) {
  const std::optional<std::filesystem::path> song = music_file(archivo);
  if (!song) return fail("Esa canción no está en tu música");
  const Json sidecar = {{"genero", std::string(unicode::trim(genero))},
                        {"etiquetas", etiquetas},
                        {"energia", energia},
                        {"fuente", std::string(fuente)},
                        {"fecha", local_time_text()}};
  return json_write_atomic(song_sidecar_path(*song, "genero"), sidecar);
}

}  // namespace tlv::music
