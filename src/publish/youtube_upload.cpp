// Publishing one finished video on the user's YouTube channel: metadata,
// resumable upload with progress and cancel, channel name, cover, log.
#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "base/log.h"
#include "common/clock.h"
#include "net/net.h"
#include "publish/internal.h"

namespace tlv::publish {

namespace {

// Whole units of 1,048,576 bytes, rounded down.
std::string mb_text(std::uint64_t bytes) { return std::to_string(bytes / 1048576); }

// The channel's name as the account's display name, when it changed.
void remember_channel(const Json& answer) {
  const Json* title = nullptr;
  if (answer.is_object() && answer.contains("snippet") && answer["snippet"].is_object() &&
      answer["snippet"].contains("channelTitle") && answer["snippet"]["channelTitle"].is_string())
    title = &answer["snippet"]["channelTitle"];
  if (!title) return;
  // Held from the load to the write, so another change made to the accounts under this lock in
  // between is not overwritten with old data.
  std::lock_guard hold(accounts_lock());
  Json accounts = redes_json_load();
  // Creates a null entry when "youtube" is missing; the next line turns it into an object.
  Json& entry = accounts["youtube"];
  if (!entry.is_object()) entry = Json::object();
  // The same name again costs no write to disk.
  if (entry.contains("cuenta") && entry["cuenta"] == *title) return;
  entry["cuenta"] = *title;
  write_told("el nombre del canal de YouTube", json_write_atomic(redes_json_path(), accounts));
}

}  // namespace

namespace {

// The checks that need no upload come first: metadata, token, then the file. Once YouTube has
// returned an id the video exists, so the steps after that no longer turn the job into a failure.
jobs::JobOutcome youtube_upload(const PublishJob& request, const std::string& job) {
  jobs::job_progress(job, "Conectando con YouTube", 1);
  auto meta = youtube_metadata(request.titulo, request.descripcion, request.privacidad);
  if (!meta) return jobs::JobOutcome::failure(meta.error());
  auto token = network_access_token("youtube");
  if (!token) return jobs::JobOutcome::failure(token.error());
  // The file is sent as it is read, never held whole.
  auto video = video_open(request.archivo);
  if (!video) return jobs::JobOutcome::failure(video.error());
  // An empty file is no video: refused before YouTube is asked for anything.
  if (video->size == 0) return jobs::JobOutcome::failure(std::string(kEmptyVideo));

  // This request sends only the metadata and the announced size. YouTube answers with the address
  // for the bytes in the "location" header.
  auto start = net::http_request_buffered(
      "POST", std::string(kYoutubeUploadApi) + "?uploadType=resumable&part=snippet,status",
      {"Authorization: Bearer " + *token, "Content-Type: application/json; charset=UTF-8",
       "X-Upload-Content-Length: " + std::to_string(video->size),
       "X-Upload-Content-Type: video/mp4"},
      json_compact(*meta), 60000);
  if (!start) return jobs::JobOutcome::failure(start.error());
  if (start->status != 200)
    return jobs::JobOutcome::failure(youtube_error_message(start->status, start->body));
  auto location = net::header_value(start->headers, "location");
  if (!location) return jobs::JobOutcome::failure("YouTube no dio dónde subir el video");

  // Started after the session is open, so the speed shown leaves out the time spent on sign-in and
  // metadata.
  const SteadyTime began = steady_now();
  auto progress = [&](std::uint64_t sent, std::uint64_t total) {
    // Returning false asks the running request to stop.
    if (jobs::job_cancel_requested(job)) return false;
    // The floor of 0.1 seconds keeps the first call from dividing by almost nothing. The rate is
    // the average since the start: 25,000,000 bytes in 10 seconds show as 20 Mbps.
    double seconds = std::max(0.1, std::chrono::duration<double>(steady_now() - began).count());
    double mbps = 8.0 * static_cast<double>(sent) / 1e6 / seconds;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", mbps);
    // The upload fills the bar from 2 to 95, so half sent gives 48.5 and the cover step at 97
    // still moves it forward.
    jobs::job_progress(job, "Subiendo a YouTube: " + mb_text(sent) + " de " + mb_text(total) +
                                " MB (" + rate + " Mbps)",
                       2.0 + 93.0 * static_cast<double>(sent) /
                                 static_cast<double>(total == 0 ? 1 : total));
    return true;
  };
  // The upload address gets the file only, never the bearer token.
  std::string answer_body;
  auto upload = net::http_request_streamed("PUT", *location, {"Content-Type: video/mp4"},
                                           video_body(*video, 0, video->size), 600000, progress,
                                           net::body_collect(answer_body));
  // When the local file could not be read, that reason replaces the network error it caused.
  if (!upload) return jobs::JobOutcome::failure(video_request_error(*video, upload.error()));
  if (upload->status != 200 && upload->status != 201)
    return jobs::JobOutcome::failure(youtube_error_message(upload->status, answer_body));
  Json answer = json_parse(answer_body).value_or(Json());
  // The id is needed for the cover, the link and the edit page, so an answer without a text id is
  // a failure even with a good status.
  if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string())
    return jobs::JobOutcome::failure("YouTube no devolvió el video");
  const std::string id = answer["id"];
  remember_channel(answer);

  if (request.portada) {
    // The cover is an extra: a picture that cannot be read is skipped and YouTube's answer to it
    // is ignored, because the video is already uploaded.
    if (auto cover = read_file_bytes(*request.portada); cover) {
      jobs::job_progress(job, "Poniendo la portada", 97);
      (void)net::http_request_buffered(
          "POST", std::string(kYoutubeThumbnailApi) + "?videoId=" + id,
          {"Authorization: Bearer " + *token, "Content-Type: image/jpeg"}, *cover, 60000);
    }
  }
  // Starts as the privacy asked for and gives way to the one YouTube reports. It is used only in
  // the log line below.
  std::string privacy = (*meta)["status"]["privacyStatus"];
  if (answer.contains("status") && answer["status"].is_object() &&
      answer["status"].contains("privacyStatus") && answer["status"]["privacyStatus"].is_string())
    privacy = answer["status"]["privacyStatus"];
  log_line("[REDES] YouTube: subido " + path_to_utf8(request.archivo) + " → " + id + " (" +
           privacy + ")");
  // The log keeps the short link to the video, while the job's result is the address of its edit
  // page in YouTube Studio.
  return published_log_append(request.archivo, "youtube",
                              std::string(kYoutubeShortLink) + "/" + id,
                              std::string(kYoutubeStudio) + "/video/" + id + "/edit");
}

}  // namespace

// Only the exact text "youtube" leads to YouTube; every other value of `red` goes to TikTok.
jobs::JobOutcome publish_upload(const PublishJob& request, const std::string& job) {
  if (request.red == "youtube") return youtube_upload(request, job);
  return tiktok_upload(request, job);
}

}  // namespace tlv::publish
