// Putting a local file where Gemini can see it (the resumable upload, then
// waiting until the service has made it ready) and removing it again.
#include <chrono>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/files.h"
#include "base/unicode.h"
#include "common/clock.h"
#include "net/net.h"

namespace tlv::ai {
namespace {

constexpr std::uint32_t kStartTimeoutMs = 60'000;
// Covers the whole transfer of the file in one request, hence far longer than the limits for the
// small requests.
constexpr std::uint32_t kTransferTimeoutMs = 300'000;
constexpr std::uint32_t kStatusTimeoutMs = 30'000;
constexpr std::uint32_t kDeleteTimeoutMs = 20'000;
constexpr auto kPollPause = std::chrono::seconds(2);
// Checked between polls, so the wait can exceed it by the pause and one slow status request.
constexpr auto kReadyLimit = std::chrono::seconds(300);

// Polls the file's state until it is ACTIVE, FAILED or the limit passed.
Status wait_until_ready(const std::string& key_header, const std::string& name) {
  const SteadyTime started = steady_now();
  const std::string url = std::string(kGeminiRoot) + "/v1beta/" + name;
  for (;;) {
    auto reply = net::http_request_buffered("GET", url, {key_header}, "", kStatusTimeoutMs);
    // A request that gets no reply ends the wait at once; it is not retried.
    if (!reply) return fail(reply.error());
    // A reply without a readable state matches neither word below, so it counts as still
    // processing and polling goes on until the limit.
    const Json state = json_at(peer_json_parse(reply->body).value_or(Json()), "/state");
    if (state == "ACTIVE") return {};
    if (state == "FAILED") return fail("Gemini no pudo procesar el video");
    if (steady_now() - started > kReadyLimit) {
      return fail("Gemini tardó demasiado en procesar el video");
    }
    sleep_for(kPollPause);
  }
}

}  // namespace

// Three steps: announce the file and receive an address for it, send the bytes there, then wait
// until the service has processed them. On success the caller owns the remote file and must call
// gemini_file_delete.
Result<GeminiFile> gemini_upload(const std::string& job, const std::filesystem::path& path,
                                 const std::string& key, std::string_view mime,
                                 std::string_view display_name) {
  const std::string clean_key(unicode::trim(key));
  if (!header_value_safe(clean_key)) return fail(std::string(kGeminiKeyUnsafe));
  // The whole file is held in memory: its exact size is announced first, and the same bytes are
  // then sent in one piece.
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("no se pudo leer la copia (" + bytes.error() + ")");
  jobs::job_progress(job,
                     "Subiendo a Gemini (" +
                         fixed(static_cast<double>(bytes->size()) / 1048576.0, 1) + " MB)",
                     20);

  const std::string key_header = "x-goog-api-key: " + clean_key;
  // Announces the size and type of the bytes to come; the body of this request holds only the
  // display name.
  const std::vector<std::string> start_headers = {
      key_header,
      "X-Goog-Upload-Protocol: resumable",
      "X-Goog-Upload-Command: start",
      "X-Goog-Upload-Header-Content-Length: " + std::to_string(bytes->size()),
      "X-Goog-Upload-Header-Content-Type: " + std::string(mime),
      "Content-Type: application/json",
  };
  const std::string start_body =
      json_compact(Json{{"file", Json{{"display_name", std::string(display_name)}}}});
  auto start = net::http_request_buffered("POST", std::string(kGeminiRoot) + "/upload/v1beta/files",
                                          start_headers, start_body, kStartTimeoutMs);
  if (!start) return fail(start.error());
  if (start->status != 200) return fail(gemini_error_text(start->status, start->body));
  // The address for the bytes comes in a reply header, not in the body, and without it there is
  // nowhere to send them.
  const auto upload_url = net::header_value(start->headers, "x-goog-upload-url");
  if (!upload_url || upload_url->empty()) return fail("Gemini no dio dónde subir el clip");

  // Starts at offset 0 and finalizes in the same request, so the upload is never resumed in parts.
  // The key header is not sent to this address.
  auto sent = net::http_request_buffered(
      "POST", *upload_url, {"X-Goog-Upload-Offset: 0", "X-Goog-Upload-Command: upload, finalize"},
      *bytes, kTransferTimeoutMs);
  if (!sent) return fail(sent.error());
  if (sent->status != 200) return fail(gemini_error_text(sent->status, sent->body));
  const auto parsed = peer_json_parse(sent->body);
  if (!parsed) return fail("respuesta rara al subir el clip");
  // The name identifies the file in status and delete requests, while the uri is what the prompt's
  // fileData refers to; both are needed.
  const Json name = json_at(*parsed, "/file/name");
  const Json uri = json_at(*parsed, "/file/uri");
  // The name goes into request paths: only a plain resource name is used.
  if (!name.is_string() || !uri.is_string() || !path_name_safe(name.get<std::string>())) {
    return fail("Gemini no devolvió el archivo");
  }
  GeminiFile file{name.get<std::string>(), uri.get<std::string>()};

  jobs::job_progress(job, "Google está procesando el video", 40);
  // The file is ready for use only after this wait; a prompt that named it earlier could be
  // refused.
  if (auto ready = wait_until_ready(key_header, file.name); !ready) {
    // The service holds the file already: it must not stay there.
    gemini_file_delete(clean_key, file.name);
    return fail(ready.error());
  }
  return file;
}

// Best effort: the reply is dropped, so a failed delete never replaces the answer or the error
// that the caller is about to return.
void gemini_file_delete(const std::string& key, const std::string& name) {
  const std::string clean_key(unicode::trim(key));
  // Returns silently, since there is no caller to tell; the name is checked again because it
  // becomes part of the address.
  if (!header_value_safe(clean_key) || !path_name_safe(name)) return;
  (void)net::http_request_buffered("DELETE", std::string(kGeminiRoot) + "/v1beta/" + name,
                                   {"x-goog-api-key: " + clean_key}, "", kDeleteTimeoutMs);
}

}  // namespace tlv::ai
