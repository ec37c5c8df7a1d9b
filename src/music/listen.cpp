// The listening job: the AI tags every library song that has no genre yet.
// Gemini hears a short mono copy of the song; Cloudflare, which cannot hear,
// guesses from the song's name and the tags stored inside the file.
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "ai/ai.h"
#include "base/cleanup.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/owner.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "music/internal.h"

namespace tlv::music {
namespace {

// Defined further down.
std::string song_file_tags(const std::string& job, const std::filesystem::path& song);

namespace fs = std::filesystem;

constexpr std::uint32_t kCloudflareTokenLimit = 600;
// The prompt asks for 5 to 8 tags, so an answer that obeys it is not cut by this cap.
constexpr std::size_t kMaxTags = 12;
// Applied to each file tag on its own, so a long comment stored in a song cannot swell the
// Cloudflare prompt.
constexpr std::size_t kFileTagChars = 120;
constexpr std::string_view kCopyName = "cancion.m4a";
// Four minutes of sound made small take seconds; a run past this hangs.
constexpr std::chrono::milliseconds kCopyLimit = std::chrono::minutes(5);

// At most the first 240 s, one channel at 22,050 Hz, AAC at 64 kbit/s.
Status make_listening_copy(const std::string& job, const fs::path& song, const fs::path& copy) {
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (!ffmpeg::ffmpeg_path()) return fail("falta ffmpeg");
  const Result<ffmpeg::ShortOutput> run = ffmpeg::short_run(
      ffmpeg::Tool::ffmpeg,
      {"-hide_banner", "-v", "error", "-y", "-i", path_to_utf8(song), "-t", "240", "-vn", "-ac",
       "1", "-ar", "22050", "-c:a", "aac", "-b:a", "64k", path_to_utf8(copy)},
      false, kCopyLimit, ffmpeg::job_cancel_hook(job));
  // Tested before the general failure so that a cancelled run keeps its own error text instead of
  // being reported as a song that could not be prepared.
  if (!run && run.error() == ffmpeg::kCancelled) return fail(run.error());
  if (!run || run->exit_code != 0) return fail("no se pudo preparar la canción para la IA");
  return {};
}

Result<Json> hear_with_gemini(const std::string& job, const SongRecord& song,
                              const ai::GeminiConnection& connection) {
  // This copy's own folder, marked as its and removed whole at the end.
  const fs::path work = job_work_folder(job);
  work_folder_claim(work);
  // Declared before the copy is made: its destructor then also covers the early returns below,
  // when ffmpeg or the upload fails.
  const RemovedAtEnd folder(work);
  const fs::path copy = work / kCopyName;
  TLV_TRY(make_listening_copy(job, song.path, copy));
  Result<ai::GeminiFile> file =
      ai::gemini_upload(job, copy, connection.key, "audio/mp4", kCopyName);
  if (!file) return fail(file.error());
  Json parts = Json::array();
  parts.push_back(
      Json{{"fileData", Json{{"mimeType", "audio/mp4"}, {"fileUri", file->uri}}}});
  parts.push_back(Json{{"text", listen_prompt_gemini()}});
  Result<Json> answer =
      ai::gemini_generate(job, connection.key, connection.model, parts, "Escuchando con");
  // Comes before anyone looks at the answer, so the uploaded copy is also deleted when the
  // generation failed.
  ai::gemini_file_delete(connection.key, file->name);
  return answer;
}

Result<Json> guess_with_cloudflare(const std::string& job, const SongRecord& song,
                                   const ai::CloudflareConnection& connection) {
  jobs::job_progress(
      job, "Adivinando el género con " + connection.model + " (Cloudflare no oye audio)", 50);
  const std::string prompt = listen_prompt_cloudflare(song.nombre, song_file_tags(job, song.path));
  return ai::cloudflare_run(connection, Json(prompt), kCloudflareTokenLimit);
}

}  // namespace

// Both prompts end with these rules. The keys named here are the ones listen_answer_read looks up,
// so renaming one means changing both places.
std::string listen_rules() {
  return "Responde SOLO un objeto JSON: {\"genero\": \"género principal en español de México, p. "
         "ej. rock pesado, metal, electrónica, trap, hip hop, épica orquestal, lo-fi, synthwave, "
         "phonk, dubstep, pop\", \"etiquetas\": [\"5 a 8 palabras en minúsculas en español e "
         "inglés: género, subgénero, instrumentos, ánimo (p. ej. rock, metal, heavy, guitarra, "
         "agresiva, energética)\"], \"energia\": 1, \"animo\": \"una o dos palabras\"}. energia "
         "1–5: 5 = muy intensa.";
}

std::string listen_prompt_gemini() {
  return "Escucha esta canción (es música de fondo para un video de videojuegos). " +
         listen_rules();
}

// The model may answer with an empty genre when it has no clues; listen_answer_read takes that as
// an ordinary string, not as an error.
std::string listen_prompt_cloudflare(std::string_view nombre, std::string_view file_tags) {
  return "No puedes oír la canción: adivina su género por su nombre de archivo «" +
         std::string(nombre) + "» y sus datos " + std::string(file_tags) +
         ". Si no hay pistas suficientes, pon \"genero\": \"\". " + listen_rules();
}

namespace {

// The file's own title, artist, album, genre and comment tags as compact
// JSON; "{}" when nothing is known or ffprobe is missing.
std::string song_file_tags(const std::string& job, const fs::path& song) {
  const Result<Json> parsed =
      ffmpeg::probe_report(song, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(job));
  // A failed probe is not an error for the caller: the guess goes ahead with the song's name
  // alone.
  if (!parsed) return "{}";
  const auto format = parsed->find("format");
  if (format == parsed->end() || !format->is_object()) return "{}";
  const auto tags = format->find("tags");
  Json out = Json::object();
  if (tags != format->end() && tags->is_object()) {
    // The wanted names drive the outer loop, so the result has fixed lower-case keys however the
    // file spells them: "ARTIST" is stored as "artist". When two spellings of one name exist, the
    // first one met wins.
    for (const char* name : {"title", "artist", "album", "genre", "comment"}) {
      for (const auto& [tag, value] : tags->items()) {
        if (!ascii_iequals(tag, name)) continue;
        out[name] = value.is_string() ? first_chars(value.get<std::string>(), kFileTagChars)
                                      : std::string();
        break;
      }
    }
  }
  return json_compact(out);
}

}  // namespace

// Each field is checked on its own and keeps its default when it is missing or has the wrong type,
// so one bad field does not cost the others and a non-object answer gives an empty result.
ListenAnswer listen_answer_read(const Json& answer) {
  ListenAnswer read;
  if (!answer.is_object()) return read;
  if (const auto tags = answer.find("etiquetas"); tags != answer.end() && tags->is_array()) {
    for (const Json& tag : *tags) {
      // Counts the tags kept, not the elements seen: elements that are not strings take no place.
      if (read.etiquetas.size() == kMaxTags) break;
      if (tag.is_string()) read.etiquetas.push_back(unicode::to_lower(tag.get<std::string>()));
    }
  }
  if (const auto genre = answer.find("genero"); genre != answer.end() && genre->is_string()) {
    read.genero = genre->get<std::string>();
  }
  if (const auto energy = answer.find("energia"); energy != answer.end()) {
    // The JSON library reports unsigned numbers as integers too, hence the double test. A parsed 3
    // is unsigned and takes the second branch, -2 takes this one, and 4.5 matches neither and
    // leaves the default. The second branch also skips values above the signed 64-bit maximum,
    // which the cast could not represent.
    if (energy->is_number_integer() && !energy->is_number_unsigned()) {
      read.energia = energy->get<std::int64_t>();
    } else if (energy->is_number_unsigned() &&
               energy->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      read.energia = static_cast<std::int64_t>(energy->get<std::uint64_t>());
    }
  }
  return read;
}

// The songs without a genre are collected once, then handled one at a time, each saved before the
// next begins. The first failure or a cancel ends the whole job, but genres already saved stay, so
// a later run picks up only the songs still without one.
jobs::JobOutcome library_listen_job(const std::string& job) {
  std::vector<SongRecord> songs;
  for (SongRecord& song : music_library_list()) {
    if (song.genero.empty()) songs.push_back(std::move(song));
  }
  const std::size_t n = songs.size();
  for (std::size_t i = 0; i < n; ++i) {
    const SongRecord& song = songs[i];
    if (jobs::job_cancel_requested(job)) return jobs::JobOutcome::failure(std::string(jobs::kStageCancelled));
    // The percentage counts finished songs: with i = 2 and n = 8 the text says "3 de 8" and the
    // bar 25. Inside the loop n is at least 1, so the division is sound.
    jobs::job_progress(job,
                       "Escuchando " + song.nombre + " (" + std::to_string(i + 1) + " de " +
                           std::to_string(n) + ")",
                       static_cast<double>(i) * 100.0 / static_cast<double>(n));
    const std::vector<ai::AiProvider> providers = ai::ai_providers();
    // Checked per song, so a library with nothing left to tag succeeds even without a connection.
    if (providers.empty()) return jobs::JobOutcome::failure(std::string(ai::kNoConnection));
    Result<Json> answer =
        ai::ai_walk(job, providers, [&](const ai::AiProvider& provider) -> Result<Json> {
          if (const auto* gemini = std::get_if<ai::GeminiConnection>(&provider)) {
            return hear_with_gemini(job, song, *gemini);
          }
          // Whatever is not Gemini must be Cloudflare here, since std::get throws for any other
          // alternative; a further provider type needs its own branch above.
          return guess_with_cloudflare(job, song, std::get<ai::CloudflareConnection>(provider));
        });
    if (!answer) return jobs::JobOutcome::failure(answer.error());
    const ListenAnswer read = listen_answer_read(*answer);
    if (Status kept =
            music::song_genre_save(song.archivo, read.genero, read.etiquetas, read.energia, "ia");
        !kept) {
      return jobs::JobOutcome::failure("No se pudo guardar el género de «" + song.nombre +
                                       "»: " + kept.error());
    }
    // On an answer that is not an object, find gives end(), so the log shows null. The genre is
    // logged as the AI sent it, before any type check.
    const auto genre = answer->find("genero");
    log_line(one_line("[DIRECTOR] " + song.nombre + " → " +
                      (genre != answer->end() ? json_compact(*genre) : std::string("null"))));
  }
  return jobs::JobOutcome::success();
}

}  // namespace tlv::music
