// The AI analysis of one clip: Gemini watches a light copy, Cloudflare sees
// frames around the kills; the answer becomes the clip's cached analysis.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/cleanup.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/owner.h"
#include "base/text.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::ai {
namespace {

namespace fs = std::filesystem;

// Goes to cloudflare_run as max_tokens, in both request forms it can send, so it caps the length
// of the model's JSON answer.
constexpr std::uint32_t kCloudflareTokenLimit = 1800;
constexpr int kFrameWidth = 768;
constexpr std::string_view kNoFrames = "no se pudieron sacar cuadros del clip";
// Encoding a long clip again on a slow computer takes minutes, never ten.
constexpr std::chrono::milliseconds kLightCopyLimit = std::chrono::minutes(10);

// Blocks until ffmpeg ends, the ten minutes pass or the job is cancelled. The scale filter fixes
// the height at 720 and takes an even width in proportion, so 1920x1080 becomes 1280x720; libx264
// refuses odd sizes in the usual pixel format. Sound is mixed down to one channel.
Status make_light_copy(const std::string& job, const fs::path& clip, const fs::path& copy) {
  auto run = ffmpeg::short_run(
      ffmpeg::Tool::ffmpeg,
      {"-hide_banner", "-v", "error", "-y", "-i", path_to_utf8(clip), "-vf", "scale=-2:720,fps=30",
       "-c:v", "libx264", "-preset", "veryfast", "-crf", "28", "-c:a", "aac", "-b:a", "96k", "-ac",
       "1", "-movflags", "+faststart", path_to_utf8(copy)},
      false, kLightCopyLimit, ffmpeg::job_cancel_hook(job));
  // Cancellation goes up unchanged, so it stays distinct from an encoding that failed. A run that
  // never started, timed out or ended with a nonzero exit code shares the one text below.
  if (!run && run.error() == ffmpeg::kCancelled) return fail(run.error());
  if (!run || run->exit_code != 0) return fail("no se pudo preparar la copia del clip para la IA");
  return {};
}

// Encodes the copy, uploads it, asks about it and deletes the uploaded file, in that order. The
// local copy and its folder are tied to this scope, so every early return removes them as well.
Result<Json> with_gemini(const std::string& job, const clips::ClipRecord& clip,
                         const GeminiConnection& connection, const std::string& prompt) {
  const Settings settings = settings_load();
  const std::uint32_t fps = gemini_fps(setting_f64(settings, "ia", "cuadros_por_segundo", 10));
  jobs::job_progress(job, "Preparando una copia ligera del clip", 5);
  // This copy's own folder, marked as its and removed whole at the end.
  const fs::path work = job_work_folder(job);
  work_folder_claim(work);
  const RemovedAtEnd folder(work);
  // Declared after the folder and therefore destroyed before it: the file goes first, then the
  // folder that held it.
  const RemovedAtEnd copy(work / "ia.mp4");

  // Asked before encoding so that a missing ffmpeg gets its own message instead of the general one
  // about the copy.
  if (!ffmpeg::ffmpeg_path()) return fail("falta ffmpeg");
  TLV_TRY(make_light_copy(job, clip.path, copy.path));
  auto file = gemini_upload(job, copy.path, connection.key, "video/mp4", "tolvana.mp4");
  // No file name is known here, so there is nothing to delete; gemini_upload itself removes a file
  // that was stored but never became ready.
  if (!file) return fail(file.error());

  // Two parts in one request: the uploaded video, with the frame rate at which Gemini should
  // sample it, and then the question.
  Json parts = Json::array();
  parts.push_back(Json{{"fileData", Json{{"mimeType", "video/mp4"}, {"fileUri", file->uri}}},
                       {"videoMetadata", Json{{"fps", fps}}}});
  parts.push_back(Json{{"text", prompt}});
  // Held in a variable and not returned at once, so that the uploaded file is deleted whether the
  // question succeeded or failed.
  Result<Json> answer =
      gemini_generate(job, connection.key, connection.model, parts, "Buscando impactos con");
  gemini_file_delete(connection.key, file->name);
  return answer;
}

// Sends still pictures in place of the video. One usable frame is enough to go on; with none, the
// call fails before any request is made.
Result<Json> with_cloudflare(const std::string& job, const clips::ClipRecord& clip,
                             double duration, const CloudflareConnection& connection,
                             const std::string& prompt) {
  jobs::job_progress(job, "Tomando cuadros del momento", 20);
  // At most eight times, sorted, so the pictures and their labels reach the model in the order of
  // the clip.
  const std::vector<double> times = cloudflare_frame_times(clip.kills, duration);
  if (!ffmpeg::ffmpeg_path()) return fail(std::string(kNoFrames));
  std::vector<std::string> urls;
  std::string labels;
  for (const double t : times) {
    auto url = frame_grab_data_url(clip.path, t, kFrameWidth, ffmpeg::job_cancel_hook(job));
    if (!url && url.error() == ffmpeg::kCancelled) return fail(url.error());
    // An ffmpeg that hung on one frame would hang on the next: the frames
    // taken so far are all there will be.
    if (!url && url.error() == ffmpeg::kFfmpegTimedOut) break;
    // Any other failure costs only this frame. The label is added after the picture, so the
    // seconds listed and the images sent keep the same count and order: frames at 9.5 and 10.1
    // give "9.5, 10.1".
    if (!url) continue;
    urls.push_back(std::move(*url));
    if (!labels.empty()) labels += ", ";
    labels += fixed(t, 1);
  }
  if (urls.empty()) return fail(std::string(kNoFrames));

  // Tells the model how many pictures follow and at which second each was taken, since the prompt
  // after it is the same one Gemini gets with a whole video.
  const std::string text =
      "Recibes " + std::to_string(urls.size()) +
      " CUADROS (fotos) del video, en orden, tomados en estos segundos del clip: " + labels +
      ". No es el video completo: usa lo que se ve en esas fotos y los segundos indicados; si algo "
      "no se puede saber, no lo inventes.\n\n" +
      prompt;
  // The text comes first, then one image entry per frame in the order of the labels; changing that
  // order would tie the seconds to the wrong pictures.
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", text}});
  for (const std::string& url : urls) {
    content.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
  }
  jobs::job_progress(job, "Buscando impactos con " + connection.model + " (Cloudflare)", 60);
  auto reply = cloudflare_run(connection, content, kCloudflareTokenLimit);
  // On success the mark below names the model and the number of frames sent. It stays in the
  // answer, so it reaches both the cached file and the log line.
  if (!reply) return reply;
  (*reply)["_modelo"] =
      connection.model + " (Cloudflare, " + std::to_string(urls.size()) + " cuadros)";
  return reply;
}

// Counts for the log only. The answer comes from a model, so a member that is absent or not an
// array counts as 0.
std::size_t array_size(const Json& analysis, const char* member) {
  auto it = analysis.find(member);
  return it != analysis.end() && it->is_array() ? it->size() : 0;
}

// Gives the member as JSON text: a string keeps its quotes and an absent member reads "null".
std::string member_json(const Json& analysis, const char* member) {
  auto it = analysis.find(member);
  return it == analysis.end() ? "null" : json_compact(*it);
}

}  // namespace

// The finite check comes first because clamping a NaN gives NaN back, and converting that to an
// integer is undefined. The conversion drops the fraction, so 7.9 becomes 7 if the limits admit
// it.
std::uint32_t gemini_fps(double setting) {
  if (!std::isfinite(setting)) setting = 10;
  return static_cast<std::uint32_t>(std::clamp(setting, kGeminiFpsLow, kGeminiFpsHigh));
}

// Runs the analysis without touching the cache. The prompt is built once and shared, so a fallback
// provider gets the same question as the first.
Result<Json> clip_analysis_run(const std::string& job, const clips::ClipRecord& clip,
                               double duration) {
  const std::vector<AiProvider> providers = ai_providers();
  if (providers.empty()) return fail(std::string(kNoConnection));
  const std::string prompt = clip_analysis_prompt(clip, sibling_gamertag());
  return ai_walk(job, providers, [&](const AiProvider& provider) -> Result<Json> {
    // Anything that is not Gemini is read as Cloudflare; std::get would throw if the variant held
    // a third kind, so a new provider needs its own branch here.
    if (const auto* gemini = std::get_if<GeminiConnection>(&provider)) {
      return with_gemini(job, clip, *gemini, prompt);
    }
    return with_cloudflare(job, clip, duration, std::get<CloudflareConnection>(provider), prompt);
  });
}

// Probes the clip, runs the analysis and stores it. Success means the file is written; the single
// job and the batch both go through here.
Status clip_analysis_cached(const std::string& job, const clips::ClipRecord& clip) {
  auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(job));
  // A failed probe does not end the analysis: it goes on with a duration of 0.
  const double duration = probe ? probe->duration : 0.0;
  auto analysis = clip_analysis_run(job, clip, duration);
  // A failure leaves the earlier cache file as it was. The duration stored below becomes null when
  // it is not finite, as JSON has no form for such numbers.
  if (!analysis) return fail(analysis.error());
  (*analysis)["_duracion"] = std::isfinite(duration) ? Json(duration) : Json();
  // Written under a name of its own, then renamed: two analyses of one clip
  // finishing together leave one of them whole.
  TLV_TRY(json_write_atomic(clips::ai_cache_path(clip.id), *analysis));
  // Reached only once the file is in place. The text holds values written by the model, so it is
  // put on one line before it enters the log.
  log_line(one_line("[IA] " + clip.id + " analizado con " + member_json(*analysis, "_modelo") +
                    ": " + std::to_string(array_size(*analysis, "impactos")) + " impactos, " +
                    std::to_string(array_size(*analysis, "bajas")) + " bajas, " +
                    member_json(*analysis, "puntuacion") + "/100"));
  return {};
}

// Turns the Status into the outcome the job system expects, keeping the error text for the user.
jobs::JobOutcome clip_analysis_job(const std::string& job, const clips::ClipRecord& clip) {
  auto done = clip_analysis_cached(job, clip);
  if (!done) return jobs::JobOutcome::failure(done.error());
  return jobs::JobOutcome::success();
}

}  // namespace tlv::ai
