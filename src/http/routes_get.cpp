// The GET routes: the page, the JSON state, media, embedded assets and the
// OAuth returns. GET requests carry no token and their body is never read.
#include <chrono>
#include <system_error>

#include "assets/assets.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/identity.h"
#include "base/text.h"
#include "http/plugs.h"
#include "http/routes.h"
#include "http/thumbs.h"

namespace tlv::http {

namespace {

// A reply this large (a clip list of about a thousand clips) leaves
// megabytes of freed working memory behind.
constexpr std::size_t kLargeReply = 1 << 20;

void respond_not_found_json(Request& request) {
  respond_body(request, R"({"error":"no encontrado"})", "application/json", 404);
}

void respond_plain_404(Request& request, std::string_view text) {
  respond_body(request, text, "text/plain", 404);
}

void respond_emblem(Request& request) {
  respond_asset(request, assets::asset_bytes(assets::Asset::Emblem), "image/png");
}

std::optional<std::string> day_filter(const std::optional<std::string>& value) {
  if (!value || *value == "todos") return std::nullopt;
  return value;
}

void page_or_oauth(Request& request, const std::string& url, const std::string& network,
                   bool oauth) {
  if (oauth) {
    std::string html = plug::oauth_callback(network, query_param(url, "code"),
                                            query_param(url, "state"), query_param(url, "error"));
    respond_body(request, html, "text/html; charset=utf-8", 200);
  }
}

void clips_route(Request& request, const std::string& url) {
  auto day = day_filter(query_param(url, "dia"));
  auto slow = plug::slow_motion_defaults();
  auto root = clips_folder();
  auto entries = plug::clip_list_entries(root, day, slow);
  plug::clip_prescan_start();
  std::string reply = clip_list_reply(std::move(entries), path_to_utf8(root));
  const bool large = reply.size() >= kLargeReply;
  respond_body(request, reply, "application/json; charset=utf-8", 200);
  reply = std::string();
  // The listing's working memory is free now; hand it back rather than let
  // this worker's pool keep it.
  if (large) memory_give_back_when_quiet();
}

void clip_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? plug::clip_by_id(*id) : std::nullopt;
  if (!clip) {
    respond_json(request, Json{{"error", "clip no encontrado (¿Mirvo ya lo borró?)"}});
    return;
  }
  double duration = plug::clip_duration(*clip);
  auto slow = plug::slow_motion_defaults();
  respond_json(request, plug::clip_detail_json(*clip, duration, slow));
}

void redes_route(Request& request) {
  Json accounts = plug::redes_json_load();
  auto errors = plug::network_errors();
  Json reply = Json::object();
  reply["youtube"] = plug::network_status(accounts, errors, "youtube");
  reply["tiktok"] = plug::network_status(accounts, errors, "tiktok");
  reply["puerto"] = server_port();
  respond_json(request, reply);
}

void exportados_route(Request& request) {
  auto index = plug::published_log_index();
  Json list = plug::exported_list();
  if (list.is_array()) {
    for (auto& entry : list) {
      if (!entry.is_object()) continue;
      std::string archivo;
      if (auto it = entry.find("archivo"); it != entry.end() && it->is_string())
        archivo = it->get<std::string>();
      Json published = Json::array();
      if (auto it = index.find(archivo); it != index.end())
        for (const auto& record : it->second) published.push_back(record);
      entry["publicado"] = std::move(published);
    }
  }
  respond_json(request, list);
}

void textos_route(Request& request, const std::string& url) {
  auto f = query_param(url, "f");
  auto video = f ? plug::path_in_output(*f) : std::nullopt;
  auto texts =
      video ? plug::publish_texts(*video, query_param(url, "red").value_or("")) : std::nullopt;
  if (!texts) {
    respond_json(request, Json{{"error", "video no encontrado"}});
    return;
  }
  respond_json(request, *texts);
}

void thumb_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? plug::clip_by_id(*id) : std::nullopt;
  if (!clip) return respond_emblem(request);
  auto t = thumb_time_param(query_param(url, "t"));
  double seconds = t ? *t : (clip->kill_seconds.empty() ? 2.0 : clip->kill_seconds.front());
  auto cache = data_dir() / "miniaturas" /
               path_from_utf8(clip_file_key(clip->id) + "_" + thumb_time_key(seconds) + ".jpg");
  std::error_code ec;
  if (std::filesystem::is_regular_file(cache, ec))
    return respond_file(request, cache, "image/jpeg");
  auto ffmpeg = plug::ffmpeg_path();
  if (!ffmpeg) return respond_emblem(request);
  if (render_thumbnail(*ffmpeg, clip->video, seconds, cache))
    return respond_file(request, cache, "image/jpeg");
  respond_emblem(request);
}

void wave_route(Request& request, const std::string& url) {
  std::filesystem::path input;
  std::uint32_t stream = 0;
  std::string colour;
  std::filesystem::path cache;
  auto ondas = data_dir() / "ondas";
  if (auto musica = query_param(url, "musica")) {
    auto song = plug::music_file(*musica);
    if (!song) return respond_plain_404(request, "sin audio");
    input = *song;
    colour = "0xB455FF";
    cache = ondas / path_from_utf8("musica_" + file_slug(*musica) + ".png");
  } else {
    auto id = query_param(url, "id");
    auto clip = id ? plug::clip_by_id(*id) : std::nullopt;
    if (!clip) return respond_plain_404(request, "sin audio");
    std::string kind;
    if (query_param(url, "src") == std::optional<std::string>("mic")) {
      auto mic = plug::clip_mic_source(*clip);
      if (mic.archivo) {
        input = *mic.archivo;
      } else if (mic.pista) {
        input = clip->video;
        stream = *mic.pista;
      } else {
        return respond_plain_404(request, "sin audio");
      }
      colour = "0xFFD84A";
      kind = "mic";
    } else {
      input = clip->video;
      colour = "0x6BF59A";
      kind = "juego";
    }
    cache = ondas / path_from_utf8(clip_file_key(clip->id) + "_" + kind + ".png");
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(cache, ec) &&
      !plug::waveform_png(input, stream, colour, cache))
    return respond_plain_404(request, "sin audio");
  respond_file(request, cache, "image/png");
}

void media_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? plug::clip_by_id(*id) : std::nullopt;
  if (clip) {
    if (!query_param(url, "mic")) return respond_file(request, clip->video, "video/mp4");
    auto mic = plug::clip_mic_source(*clip);
    if (!mic.archivo) return respond_plain_404(request, "no encontrado");
    std::string ext = path_to_utf8(mic.archivo->extension());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return respond_file(request, *mic.archivo, mic_content_type(ext));
  }
  auto f = query_param(url, "f");
  auto file = f ? plug::path_in_output(*f) : std::nullopt;
  if (!file) return respond_plain_404(request, "no encontrado");
  respond_file(request, *file, file->extension() == ".jpg" ? "image/jpeg" : "video/mp4");
}

void musica_route(Request& request, const std::string& url) {
  auto f = query_param(url, "f");
  auto song = f ? plug::music_file(*f) : std::nullopt;
  if (!song) return respond_plain_404(request, "no encontrado");
  respond_file(request, *song, plug::audio_mime(*song));
}

}  // namespace

bool is_oauth_return(const std::string& path, const std::string& url) {
  if (path == "/") return query_param(url, "state").has_value();
  return path == "/oauth/tiktok" || path == "/oauth/tiktok/";
}

void route_get(Request& request, const std::string& path, const std::string& url,
               const WebContext& context) {
  if (path == "/") {
    if (query_param(url, "state")) return page_or_oauth(request, url, "youtube", true);
    return respond_body(request, context.page, "text/html; charset=utf-8", 200);
  }
  if (path == "/index.html")
    return respond_body(request, context.page, "text/html; charset=utf-8", 200);
  if (path == "/api/version")
    return respond_json(request, Json{{"version", kAppVersion}, {"app", kAppId}});
  if (path == "/api/show") {
    plug::app_window_open_async();
    return respond_json(request, Json{{"ok", true}});
  }
  if (path == "/api/estado") return respond_json(request, status_json());
  if (path == "/api/ajustes") {
    if (auto view = plug::settings_json()) return respond_json(request, *view);
    return respond_not_found_json(request);
  }
  if (path == "/api/trabajos") return respond_json(request, plug::job_list_json());
  if (path == "/api/update") return respond_json(request, plug::update_status().value_or(nullptr));
  if (path == "/api/manual") {
    if (auto reply = plug::manual_json(query_param(url, "lang").value_or("")))
      return respond_json(request, *reply);
    return respond_not_found_json(request);
  }
  if (path == "/manual/imprimir") {
    if (auto page = plug::manual_print_page(query_param(url, "lang").value_or("")))
      return respond_body(request, *page, "text/html; charset=utf-8", 200);
    return respond_not_found_json(request);
  }
  if (path == "/api/dias") {
    Json days = Json::array();
    for (const auto& day : plug::day_list(clips_folder())) days.push_back(day);
    return respond_json(request, days);
  }
  if (path == "/api/clips") return clips_route(request, url);
  if (path == "/api/clip") return clip_route(request, url);
  if (path == "/api/redes") return redes_route(request);
  if (path == "/api/musica") {
    if (auto listing = plug::music_listing()) return respond_json(request, *listing);
    return respond_not_found_json(request);
  }
  if (path == "/api/exportados") return exportados_route(request);
  if (path == "/api/publicar/textos") return textos_route(request, url);
  if (path == "/thumb") return thumb_route(request, url);
  if (path == "/wave") return wave_route(request, url);
  if (path == "/media") return media_route(request, url);
  if (path == "/musica") return musica_route(request, url);
  if (path == "/oauth/tiktok" || path == "/oauth/tiktok/")
    return page_or_oauth(request, url, "tiktok", true);
  if (auto asset = assets::asset_for_path(path))
    return respond_asset(request, assets::asset_bytes(asset->asset), asset->content_type);
  respond_not_found_json(request);
}

}  // namespace tlv::http
