#pragma once
// The module's own pieces, shared by its files and reached by its tests;
// other modules use publish.h.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "jobs/jobs.h"
#include "net/net.h"
#include "publish/publish.h"

namespace tlv::publish {

// Held around every load-change-write of "redes.json".
std::mutex& accounts_lock();
void errors_reset();
void token_cache_reset();
void pending_reset();

// ---- network accounts ---------------------------------------------------------

// "redes.json" in the data folder.
std::filesystem::path redes_json_path();
// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);
// The bytes of hex text of any case; absent for an odd length or a bad digit.
std::optional<std::string> hex_bytes(std::string_view hex);

// Protects the refresh token and stores the network's account: "token",
// "conectado", the `extras` in order, then each member named in `keep`
// copied from the account stored before (null when absent). The whole
// load-change-write runs under the accounts lock. A failed protection or a
// failed write is an error and leaves the stored file as it was.
[[nodiscard]] Status network_token_save(const std::string& network, const std::string& refresh_token,
                          const Json& extras, const std::vector<std::string>& keep = {});
// Changes the stored account of a network under the accounts lock (the
// change sees the entry, or null) and writes the file; used for display data.
[[nodiscard]] Status network_account_update(const std::string& network, const std::function<void(Json&)>& change);

struct ClientCredentials {
  std::string id;      // client_id (YouTube) or client_key (TikTok), trimmed
  std::string secret;  // client_secret, trimmed
};
ClientCredentials network_client_credentials(const std::string& network);

// "YouTube" for "youtube", "TikTok" for any other key.
std::string network_display_name(const std::string& network);

// The last connection or refresh failure of each network.
void network_error_set(const std::string& network, std::optional<std::string> text);

// ---- access-token cache ---------------------------------------------------------

// The lifetime of a new access token from the reply's "expires_in".
std::chrono::seconds token_lifetime(const Json& expires_in);
void access_token_store(const std::string& network, const std::string& token,
                        const Json& expires_in);
std::optional<std::string> access_token_cached(const std::string& network);
void access_token_forget(const std::string& network);

// ---- OAuth connection -----------------------------------------------------------

// The peers' addresses.
inline constexpr std::string_view kGoogleAuthorize = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleToken = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kYoutubeUploadScope =
    "https://www.googleapis.com/auth/youtube.upload";
inline constexpr std::string_view kTiktokAuthorize = "https://www.tiktok.com/v2/auth/authorize/";
inline constexpr std::string_view kTiktokToken = "https://open.tiktokapis.com/v2/oauth/token/";
inline constexpr std::string_view kTiktokUserInfo =
    "https://open.tiktokapis.com/v2/user/info/?fields=display_name";

// RFC 3986 percent-encoding of every byte but the unreserved ones.
std::string percent_encode(std::string_view text);
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The PKCE challenge of a verifier: hex of its SHA-256 for TikTok, unpadded
// base64url for YouTube.
std::string pkce_challenge(const std::string& network, std::string_view verifier);
std::string base64url(std::string_view bytes);
std::string redirect_address(const std::string& network, std::uint16_t port);

std::string oauth_result_page(bool success, const std::string& message);

// Test seam: what opens the consent address (the system browser by default).
void set_browser_open_for_tests(std::function<bool(const std::string&)> open);
// Test seam: forget every pending authorisation, cached token and error.
void publish_reset_for_tests();

// ---- YouTube metadata -----------------------------------------------------------

// The text without "<" and ">", cut to `limit` characters, then trimmed.
std::string text_strip_angle_brackets(std::string_view text, std::size_t limit);
// The first 15 "#words" of a description, without their "#".
std::vector<std::string> description_tags(std::string_view description);
// {"snippet":{title,description,tags,categoryId},"status":{...}}.
Result<Json> youtube_metadata(const std::string& titulo, const std::string& descripcion,
                              const std::string& privacidad);
// A refused request as a text for the user.
std::string youtube_error_message(std::uint32_t status, std::string_view body);

// ---- uploads ----------------------------------------------------------------------

inline constexpr std::string_view kYoutubeUploadApi =
    "https://www.googleapis.com/upload/youtube/v3/videos";
inline constexpr std::string_view kYoutubeThumbnailApi =
    "https://www.googleapis.com/upload/youtube/v3/thumbnails/set";
inline constexpr std::string_view kYoutubeShortLink = "https://youtu.be";
inline constexpr std::string_view kYoutubeStudio = "https://studio.youtube.com";

jobs::JobOutcome tiktok_upload(const PublishJob& request, const std::string& job);

// An empty file is no video: refused before any request.
inline constexpr std::string_view kEmptyVideo = "El video está vacío: vuelve a exportarlo";

// A video opened for an upload: read piece by piece, never held whole.
struct VideoFile;
struct OpenVideo {
  std::shared_ptr<VideoFile> file;
  std::uint64_t size = 0;
};
// Fails with "no se pudo leer el video ({})" and the system's reason.
Result<OpenVideo> video_open(const std::filesystem::path& path);
// The bytes [first, first + length) of the video as a request body.
net::BodySource video_body(const OpenVideo& video, std::uint64_t first, std::uint64_t length);
// The error text for a request that failed while sending the video: the
// reading fault when the file could not be read, else the request's text.
std::string video_request_error(const OpenVideo& video, const std::string& request_error);

// ---- TikTok upload ----------------------------------------------------------------

inline constexpr std::string_view kTiktokInit =
    "https://open.tiktokapis.com/v2/post/publish/inbox/video/init/";
inline constexpr std::string_view kTiktokStatus =
    "https://open.tiktokapis.com/v2/post/publish/status/fetch/";

// How a file of `size` bytes is cut into chunks: up to 64 MiB one chunk of
// the whole size, else chunks of 10,000,000 bytes of which the last one runs
// to the end of the file.
struct TiktokChunkPlan {
  std::uint64_t chunk_size = 0;
  std::uint64_t count = 0;
};
TiktokChunkPlan tiktok_chunk_plan(std::uint64_t size);
// The first byte and the length of chunk `index`.
std::pair<std::uint64_t, std::uint64_t> tiktok_chunk_range(const TiktokChunkPlan& plan,
                                                           std::uint64_t size,
                                                           std::uint64_t index);
// {"source_info":{"source":"FILE_UPLOAD","video_size",...}} as sent.
std::string tiktok_init_body(std::uint64_t size, const TiktokChunkPlan& plan);
// A refused initialisation as a text for the user.
std::string tiktok_error_message(std::uint32_t status, const Json& answer);
// A refused chunk, with the first 200 characters of the answer.
std::string tiktok_chunk_error(std::uint32_t status, std::string_view body);
// "Subiendo a TikTok: {} de {} MB" and 2 + 88 × done / size.
std::pair<std::string, double> tiktok_progress_stage(std::uint64_t done, std::uint64_t size);

// ---- publish log ------------------------------------------------------------------

// Appends one record to "publicados.jsonl" in the output folder. The
// publication itself stands either way; a record that could not be written
// leaves the log as it was and turns the success into one with kNotListed.
jobs::JobOutcome published_log_append(const std::filesystem::path& video,
                                      const std::string& network, const std::string& link,
                                      std::optional<std::string> result = std::nullopt);
// What the stage says of a publication whose record could not be written.
inline constexpr std::string_view kNotListed =
    "Se subió, pero no se pudo agregar a la lista de publicados";

// ---- access tokens ----------------------------------------------------------------

// A valid access token for the network, refreshed when the cached one expired;
// two callers never refresh the same network at once.
Result<std::string> network_access_token(const std::string& network);

}  // namespace tlv::publish
