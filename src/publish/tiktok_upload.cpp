// Sending one finished video to the inbox of the user's TikTok account:
// announce it, upload it in chunks with progress and cancel, wait while
// TikTok processes it, log it. The user finishes the post in the app, so no
// text goes with the video.
#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "common/clock.h"
#include "publish/internal.h"

namespace tlv::publish {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(4);
constexpr auto kPollLimit = std::chrono::seconds(180);

std::vector<std::string> api_headers(const std::string& token) {
  return {"Authorization: Bearer " + token, "Content-Type: application/json; charset=UTF-8"};
}

jobs::JobOutcome published(const PublishJob& request) {
  return published_log_append(request.archivo, "tiktok", "bandeja");
}

// Uploads every chunk in order; an error text when one fails.
std::optional<std::string> upload_chunks(const OpenVideo& video, const std::string& upload_url,
                                         const std::string& job) {
  const TiktokChunkPlan plan = tiktok_chunk_plan(video.size);
  for (std::uint64_t i = 0; i < plan.count; ++i) {
    if (jobs::job_cancel_requested(job)) return std::string(jobs::kStageCancelled);
    const auto [first, length] = tiktok_chunk_range(plan, video.size, i);
    auto progress = [&, first = first](std::uint64_t sent, std::uint64_t) {
      auto [stage, pct] = tiktok_progress_stage(first + sent, video.size);
      jobs::job_progress(job, stage, pct);
      return !jobs::job_cancel_requested(job);
    };
    std::string answer;
    const std::string range = "Content-Range: bytes " + std::to_string(first) + "-" +
                              std::to_string(first + length - 1) + "/" + std::to_string(video.size);
    // The upload address gets the bytes only, never the bearer token.
    auto reply = net::http_request_streamed("PUT", upload_url, {"Content-Type: video/mp4", range},
                                            video_body(video, first, length), 600000, progress,
                                            net::body_collect(answer));
    if (!reply) return video_request_error(video, reply.error());
    if (reply->status != 200 && reply->status != 201 && reply->status != 206)
      return tiktok_chunk_error(reply->status, answer);
  }
  return std::nullopt;
}

}  // namespace

jobs::JobOutcome tiktok_upload(const PublishJob& request, const std::string& job) {
  jobs::job_progress(job, "Conectando con TikTok", 1);
  auto token = network_access_token("tiktok");
  if (!token) return jobs::JobOutcome::failure(token.error());
  // The file is sent as it is read, never held whole.
  auto video = video_open(request.archivo);
  if (!video) return jobs::JobOutcome::failure(video.error());
  // An empty file is no video: refused before TikTok is asked for anything.
  if (video->size == 0) return jobs::JobOutcome::failure(std::string(kEmptyVideo));

  const TiktokChunkPlan plan = tiktok_chunk_plan(video->size);
  auto init = net::http_request_buffered("POST", kTiktokInit, api_headers(*token),
                                         tiktok_init_body(video->size, plan), 60000);
  if (!init) return jobs::JobOutcome::failure(init.error());
  const Json answer = json_parse(init->body).value_or(Json());
  const Json* code = json_at(answer, {"error", "code"});
  const bool accepted = init->status == 200 && (!code || !code->is_string() || *code == "ok");
  if (!accepted) return jobs::JobOutcome::failure(tiktok_error_message(init->status, answer));
  const auto upload_url = json_text_at(answer, {"data", "upload_url"});
  if (!upload_url) return jobs::JobOutcome::failure("TikTok no dio dónde subir el video");
  const std::string publish_id = json_text_at(answer, {"data", "publish_id"}).value_or("");

  if (auto failed = upload_chunks(*video, *upload_url, job))
    return jobs::JobOutcome::failure(*failed);

  jobs::job_progress(job, "TikTok está procesando el video", 92);
  const SteadyTime uploaded = steady_now();
  if (publish_id.empty()) return published(request);
  const std::string status_body = json_compact(Json{{"publish_id", publish_id}});
  for (;;) {
    // Running out of time is no failure: the video did reach the inbox.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(steady_now() - uploaded);
    if (waited >= kPollLimit) return published(request);
    sleep_for(kPollEvery);
    auto status =
        net::http_request_buffered("POST", kTiktokStatus, api_headers(*token), status_body, 30000);
    if (!status) return jobs::JobOutcome::failure(status.error());
    const Json reply = json_parse(status->body).value_or(Json());
    const std::string state = json_text_at(reply, {"data", "status"}).value_or("");
    if (state == "FAILED") {
      return jobs::JobOutcome::failure(
          "TikTok no aceptó el video: " +
          json_text_at(reply, {"data", "fail_reason"}).value_or("sin motivo"));
    }
    if (state == "PUBLISH_COMPLETE" || state == "SEND_TO_USER_INBOX") {
      log_line("[REDES] TikTok: " + path_to_utf8(request.archivo) + " enviado a la bandeja (" +
               one_line(publish_id) + ")");
      return published(request);
    }
  }
}

}  // namespace tlv::publish
