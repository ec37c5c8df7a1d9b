// What TikTok's inbox upload is told about a video, and its refusals as
// texts for the user.
#include "base/json_read.h"
#include "base/text.h"
#include "publish/internal.h"
#include "os/utf8_lossy.h"

namespace tlv::publish {

namespace {

// A video of exactly this size still goes up in one piece.
constexpr std::uint64_t kOneChunkLimit = 67'108'864;
constexpr std::uint64_t kChunk = 10'000'000;

}  // namespace

// The division rounds down and the last chunk takes the remainder. For 75,000,000 bytes the plan
// is 7 chunks of 10,000,000, and the last one carries 15,000,000. An empty file would give one
// chunk of size 0; tiktok_upload refuses it before asking for a plan.
TiktokChunkPlan tiktok_chunk_plan(std::uint64_t size) {
  if (size <= kOneChunkLimit) return {size, 1};
  return {kChunk, size / kChunk};
}

// Returns the first byte and the length, not the end. With 75,000,000 bytes and 7 chunks, index 6
// starts at 60,000,000 and runs to the end of the file, so its length is 15,000,000. `index` must
// be below `plan.count`.
std::pair<std::uint64_t, std::uint64_t> tiktok_chunk_range(const TiktokChunkPlan& plan,
                                                           std::uint64_t size,
                                                           std::uint64_t index) {
  const std::uint64_t first = index * plan.chunk_size;
  const std::uint64_t end = index + 1 >= plan.count ? size : first + plan.chunk_size;
  return {first, end - first};
}

// The plan announced here must be the one the chunks are cut by; upload_chunks computes it again
// from the same size.
std::string tiktok_init_body(std::uint64_t size, const TiktokChunkPlan& plan) {
  Json info = Json::object();
  info["source"] = "FILE_UPLOAD";
  info["video_size"] = size;
  info["chunk_size"] = plan.chunk_size;
  info["total_chunk_count"] = plan.count;
  Json body = Json::object();
  body["source_info"] = std::move(info);
  return json_compact(body);
}

// An answer without an error code gives an empty `code`, which matches none of the known cases and
// ends in the general text with the HTTP status.
std::string tiktok_error_message(std::uint32_t status, const Json& answer) {
  const std::string code = json_text_at(answer, {"error", "code"}).value_or("");
  if (code == "spam_risk_too_many_pending_share")
    return "Ya tienes 5 borradores pendientes en TikTok: publica o borra alguno y vuelve a "
           "intentar";
  if (code == "scope_not_authorized")
    return "Tu app de TikTok no tiene el permiso video.upload (agrega Content Posting API y vuelve "
           "a conectar)";
  if (code == "access_token_invalid")
    return "El permiso de TikTok venció: Ajustes → Redes → Conectar otra vez";
  if (code == "spam_risk_user_banned_from_posting")
    return "TikTok no deja publicar a esta cuenta por ahora";
  return "TikTok respondió " + std::to_string(status) + " " + code + ": " +
         first_chars(json_text_at(answer, {"error", "message"}).value_or(""), 200);
}

// The body is shown as it came, not read as JSON, so broken UTF-8 is replaced before it is cut to
// 200 characters.
std::string tiktok_chunk_error(std::uint32_t status, std::string_view body) {
  return "TikTok rechazó la subida (" + std::to_string(status) +
         "): " + first_chars(core::utf8_lossy(body), 200);
}

std::pair<std::string, double> tiktok_progress_stage(std::uint64_t done, std::uint64_t size) {
  std::string stage = "Subiendo a TikTok: " + std::to_string(done / 1048576) + " de " +
                      std::to_string(size / 1048576) + " MB";
  // The upload fills the bar from 2 to 90, below the 92 set while TikTok processes the video. Half
  // sent gives 46. A size of 0 divides by 1 instead.
  const double pct =
      2.0 + 88.0 * static_cast<double>(done) / static_cast<double>(size == 0 ? 1 : size);
  return {std::move(stage), pct};
}

}  // namespace tlv::publish
