// Adding a song: stored under a name made of its own name and a sample hash
// of its content, so the same song added twice is one file.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "base/music_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "ffmpeg/ffmpeg.h"
#include "music/internal.h"

namespace fs = std::filesystem;

namespace tlv::music {
namespace {

// The last path component of a name as the page or the system gave it.
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::uint32_t song_content_hash(std::string_view bytes) {
  std::uint32_t h = 0x84222325u;
  for (std::size_t i = 0; i < bytes.size(); i += 97) {
    h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x1B3u;
  }
  std::uint64_t length = bytes.size();
  for (int i = 0; i < 8; ++i) {
    h = (h ^ static_cast<std::uint32_t>(length & 0xFF)) * 0x1B3u;
    length >>= 8;
  }
  return h;
}

std::string song_file_name(std::string_view name, std::string_view bytes) {
  const std::string_view file = last_component(name);
  const std::string ext = audio_extension(file).value_or("");
  const std::size_t dot = file.rfind('.');
  const std::string_view stem =
      (dot == std::string_view::npos || dot == 0) ? file : file.substr(0, dot);
  std::string slug = !stem.empty() && utf8_valid(stem) && file != ".."
                         ? first_chars(file_slug(stem), 40)
                         : std::string("musica");
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(song_content_hash(bytes)));
  return slug + "_" + hash + "." + ext;
}

Json song_add(std::string_view name, std::string_view bytes) {
  const auto refuse = [](std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; };
  if (!audio_extension(last_component(name))) {
    return refuse("Ese archivo no es de audio. Usa MP3, M4A, AAC, WAV, OGG, OPUS, FLAC o WMA.");
  }
  if (bytes.size() < 1024) return refuse("El archivo está vacío.");
  const std::string archivo = song_file_name(name, bytes);
  std::error_code ec;
  fs::create_directories(music_folder(), ec);
  const fs::path song = music_folder() / path_from_utf8(archivo);
  const bool written_here = !fs::is_regular_file(song, ec);
  if (written_here) {
    if (Status written = write_file_atomic(song, bytes); !written) {
      return refuse("No se pudo guardar (" + written.error() + ")");
    }
  }
  const fs::path nombre_path = song_sidecar_path(song, "nombre");
  // A song without its name would show under its file name: both are
  // stored, or neither.
  if (Status named = write_file_atomic(nombre_path, name); !named) {
    if (written_here) fs::remove(song, ec);
    return refuse("No se pudo guardar (" + named.error() + ")");
  }
  const double dur = audio_duration(song);
  if (ffmpeg::ffprobe_path() && dur <= 0) {
    // Only what this call wrote goes: a song that was already in the library
    // stays, whatever ffprobe says about it now.
    if (written_here) {
      fs::remove(song, ec);
      fs::remove(nombre_path, ec);
    }
    return refuse("No pude leer ese audio (¿está dañado o protegido?).");
  }
  // Without ffprobe the length is 0; the listing measures it once ffprobe
  // is there, so only a measured length goes into the cache.
  if (std::isfinite(dur) && dur > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", dur);
    write_told("la duración de las canciones",
               write_file_atomic(song_sidecar_path(song, "dur"), seconds));
  }
  char one_decimal[64];
  std::snprintf(one_decimal, sizeof one_decimal, "%.1f", dur);
  log_line("[MÚSICA] agregada " + one_line(name) + " → " + archivo + " (" + one_decimal + " s)");
  return Json{{"ok", true},
              {"archivo", archivo},
              {"nombre", std::string(name)},
              {"dur", std::isfinite(dur) ? Json(dur) : Json()},
              {"origen", lower_ascii(name).find("ncs") != std::string::npos ? "ncs" : ""}};
}

}  // namespace tlv::music
