// The GET routes: the page, the JSON state, media, embedded assets and the
// OAuth returns. GET requests carry no token and their body is never read.
#include <chrono>
#include <system_error>

#include "appwin/appwin.h"
#include "assets/assets.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/music_files.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "common/identity.h"
#include "exporting/outputs.h"
#include "ffmpeg/ffmpeg.h"
#include "handlers/handlers.h"
#include "http/routes.h"
#include "http/thumbs.h"
#include "jobs/jobs.h"
#include "manual/manual.h"
#include "music/music.h"
#include "os/entry_kind.h"
#include "publish/publish.h"
#include "self_update/self_update.h"
#include "os/background.h"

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

// The clip's microphone track; nothing when it has none.
clips::MicTrack mic_track(const clips::ClipRecord& clip) {
  auto source = clips::clip_mic_source(clip);
  return source.track ? *source.track : clips::MicTrack{};
}

// Opens or raises the app window on a thread of its own.
void app_window_open_async() {
  (void)os::start_background("ventana", [] { appwin::app_window_open(); });
}

void page_or_oauth(Request& request, const std::string& url, const std::string& network,
                   bool oauth) {
  if (oauth) {
    // The sign-in's outcome shows only in the HTML: a return that carries "error" instead of
    // "code" is answered with status 200 as well.
    std::string html = publish::oauth_callback(
        network, query_param(url, "code"), query_param(url, "state"), query_param(url, "error"));
    respond_body(request, html, "text/html; charset=utf-8", 200);
  }
}

void clips_route(Request& request, const std::string& url) {
  auto day = clip_day_filter(query_param(url, "dia"));
  auto slow = clips::slow_motion_defaults();
  auto root = clips_folder();
  auto entries = catalog::clip_list_entries(root, day, slow);
  clips::clip_prescan_start();
  std::string reply = clip_list_reply(std::move(entries), path_to_utf8(root));
  // Measured before the reply is emptied below, since afterwards its size would be 0.
  const bool large = reply.size() >= kLargeReply;
  respond_body(request, reply, "application/json; charset=utf-8", 200);
  // Assigning a new string drops the buffer, where clear() would keep its capacity; it has to
  // happen before the memory is given back.
  reply = std::string();
  // The listing's working memory is free now; hand it back rather than let
  // this worker's pool keep it.
  if (large) memory_give_back_when_quiet();
}

void clip_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? clips::clip_by_id(*id) : std::nullopt;
  if (!clip) {
    // respond_json sends status 200, so the page recognises this failure by the "error" key and
    // not by the status. A request without an id ends here too.
    respond_json(request, Json{{"error", "clip no encontrado (¿Mirvo ya lo borró?)"}});
    return;
  }
  double duration = clips::clip_duration(*clip);
  auto slow = clips::slow_motion_defaults();
  respond_json(request, catalog::clip_detail_json(*clip, duration, slow));
}

// What a page polls to learn that the clip it shows was edited elsewhere: the
// stamp of the stored edit only, cheap enough to ask every few seconds.
void edit_stamp_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  // Only the id itself is checked; no clip is looked up and no duration is measured, which
  // clip_route does and which would cost more on every poll.
  if (!id || !clips::clip_id_valid(*id)) {
    respond_json(request, Json{{"error", "clip no encontrado (¿Mirvo ya lo borró?)"}});
    return;
  }
  respond_json(request, Json{{"sello", edit::edit_stamp(*id)}});
}

void redes_route(Request& request) {
  // Accounts and errors are read once and shared by both networks, so one reply does not mix two
  // readings.
  Json accounts = publish::redes_json_load();
  auto errors = publish::network_errors();
  Json reply = Json::object();
  reply["youtube"] = publish::network_status(accounts, errors, "youtube");
  reply["tiktok"] = publish::network_status(accounts, errors, "tiktok");
  reply["puerto"] = server_port();
  respond_json(request, reply);
}

void exportados_route(Request& request) {
  // Read once for the whole list and looked up by "archivo" for each entry, rather than reading
  // the log again for every video.
  auto index = publish::published_log_index();
  Json list = exporting::exported_list();
  if (list.is_array()) {
    // Entries are changed in place through the reference. An entry that is not an object passes
    // unchanged; one without a text "archivo" is looked up under the empty name.
    for (auto& entry : list) {
      if (!entry.is_object()) continue;
      std::string archivo;
      if (auto it = entry.find("archivo"); it != entry.end() && it->is_string())
        archivo = it->get<std::string>();
      Json published = Json::array();
      if (auto it = index.find(archivo); it != index.end())
        for (const auto& record : it->second) published.push_back(record);
      // Set even when nothing was found: a video that was never published gets an empty array, so
      // the page can read the key without testing for it.
      entry["publicado"] = std::move(published);
    }
  }
  respond_json(request, list);
}

void textos_route(Request& request, const std::string& url) {
  auto f = query_param(url, "f");
  // A missing "f" and a path that output_file refuses end in the same reply, and publish_texts
  // runs only with an accepted path.
  auto video = f ? output_file(*f) : std::nullopt;
  if (!video) {
    respond_json(request, Json{{"error", "video no encontrado"}});
    return;
  }
  respond_json(request,
               handlers::publish_texts(path_to_utf8(*video), query_param(url, "red").value_or("")));
}

void thumb_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? clips::clip_by_id(*id) : std::nullopt;
  // An unknown clip, a missing ffmpeg and a failed render are all answered with the emblem and
  // status 200, so the page has a picture to show in place of a 404.
  if (!clip) return respond_emblem(request);
  auto t = thumb_time_param(query_param(url, "t"));
  // The wanted time is "t" when it is a finite number, else the clip's first kill, else two
  // seconds in.
  double seconds = t ? *t : (clip->kills.empty() ? 2.0 : clip->kills.front().segundo);
  // The time counts in tenths of a second: 12.34 becomes "123", and so does 12.3, so both share
  // the picture that was rendered first. The default of 2.0 gives "20".
  auto cache = data_dir() / "miniaturas" /
               path_from_utf8(clip_file_key(clip->id) + "_" + thumb_time_key(seconds) + ".jpg");
  std::error_code ec;
  if (std::filesystem::is_regular_file(cache, ec))
    return respond_file(request, cache, "image/jpeg");
  // Asked only after the cache, so pictures made earlier are still served when ffmpeg is gone.
  if (!ffmpeg::ffmpeg_path()) return respond_emblem(request);
  if (render_thumbnail(clip->path, seconds, cache))
    return respond_file(request, cache, "image/jpeg");
  respond_emblem(request);
}

void wave_route(Request& request, const std::string& url) {
  std::filesystem::path input;
  // Stays 0 for a song, for the game sound and for a microphone file of its own; only a microphone
  // track inside the clip picks another stream.
  std::uint32_t stream = 0;
  std::string colour;
  // For a song `before` stays empty and `seconds` absent: there is no older picture to remove and
  // no clip whose length the drawing should match.
  std::filesystem::path cache, before;
  std::optional<double> seconds;
  auto ondas = data_dir() / "ondas";
  // "musica" goes first: when it is present, "id" and "src" are not looked at, and an unknown song
  // is a 404 even beside a valid id.
  if (auto musica = query_param(url, "musica")) {
    auto song = music_file(*musica);
    if (!song) return respond_plain_404(request, "sin audio");
    input = *song;
    colour = "0xB455FF";
    cache = ondas / path_from_utf8("musica_" + file_slug(*musica) + ".png");
  } else {
    auto id = query_param(url, "id");
    auto clip = id ? clips::clip_by_id(*id) : std::nullopt;
    if (!clip) return respond_plain_404(request, "sin audio");
    std::string kind;
    // An absent "src" compares unequal to "mic", so no value and any other value both mean the
    // game sound.
    if (query_param(url, "src") == std::optional<std::string>("mic")) {
      auto mic = mic_track(*clip);
      // A file of its own wins over a track inside the clip when the record names both.
      if (mic.archivo) {
        input = *mic.archivo;
      } else if (mic.pista) {
        input = clip->path;
        stream = *mic.pista;
      } else {
        return respond_plain_404(request, "sin audio");
      }
      colour = "0xFFD84A";
      kind = "mic";
    } else {
      input = clip->path;
      colour = "0x6BF59A";
      kind = "juego";
    }
    // Drawn on the clip's clock and as long as its picture, as the track
    // shows it. Pictures that older builds drew from the sound's first
    // sample had the name without "_reloj": each is removed once its
    // replacement is drawn.
    cache = ondas / path_from_utf8(clip_file_key(clip->id) + "_" + kind + "_reloj.png");
    before = ondas / path_from_utf8(clip_file_key(clip->id) + "_" + kind + ".png");
    seconds = clips::clip_duration(*clip);
  }
  std::error_code ec;
  // A picture already in the cache is served as it is, without comparing it with its input; the
  // name alone decides, so whatever changes the drawing has to change the name too.
  if (!std::filesystem::is_regular_file(cache, ec)) {
    // Returning here leaves the older picture in place, because its replacement was not drawn.
    if (!ffmpeg::waveform_png(input, stream, colour, cache, seconds))
      return respond_plain_404(request, "sin audio");
    // Only a picture of an older build goes, never what else stands there.
    if (!before.empty() &&
        os::entry_kind(before) == os::EntryKind::file)
      std::filesystem::remove(before, ec);
  }
  respond_file(request, cache, "image/png");
}

void media_route(Request& request, const std::string& url) {
  auto id = query_param(url, "id");
  auto clip = id ? clips::clip_by_id(*id) : std::nullopt;
  // The clip comes first; "f" is read only when "id" is absent or names no clip.
  if (clip) {
    // Only the presence of "mic" counts, not its value.
    if (!query_param(url, "mic")) return respond_file(request, clip->path, "video/mp4");
    auto mic = mic_track(*clip);
    // A microphone track inside the clip has no file to send, so it gets a 404 here although
    // wave_route can draw it.
    if (!mic.archivo) return respond_plain_404(request, "no encontrado");
    std::string ext = path_to_utf8(mic.archivo->extension());
    // extension() includes the dot and mic_content_type is given the name without it: ".wav"
    // becomes "wav".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return respond_file(request, *mic.archivo, mic_content_type(ext));
  }
  auto f = query_param(url, "f");
  auto file = f ? output_file(*f) : std::nullopt;
  if (!file) return respond_plain_404(request, "no encontrado");
  respond_file(request, *file, file->extension() == ".jpg" ? "image/jpeg" : "video/mp4");
}

void musica_route(Request& request, const std::string& url) {
  auto f = query_param(url, "f");
  auto song = f ? music_file(*f) : std::nullopt;
  if (!song) return respond_plain_404(request, "no encontrado");
  respond_file(request, *song, music::audio_mime(*song));
}

// This run of the program, told apart from every other run of the same
// installation: a page left open notices by it that the program at its
// address was started anew, even when no request failed in between. Drawn
// apart from the token, which only this run's page carries.
const std::string& run_id() {
  // Drawn at the first call and kept until the program ends; the language makes this first call
  // happen once even when several threads arrive together.
  static const std::string id = random_id().substr(0, 16);
  return id;
}

}  // namespace

std::optional<std::string> clip_day_filter(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "todos") return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> output_file(const std::string& text) {
  // The path is built from the text that path_in_output gives back, not from the one the page
  // sent, so the path used is the one that was accepted.
  const std::optional<std::string> accepted = handlers::path_in_output(text);
  if (!accepted) return std::nullopt;
  return path_from_utf8(*accepted);
}

Json update_status_or_null() {
  auto state = self_update::update_state_get();
  if (!state) return nullptr;
  return self_update::update_status(*state);
}

// route_get tests these same paths and the "state" value by itself; a change to one has to be made
// in the other as well.
bool is_oauth_return(const std::string& path, const std::string& url) {
  if (path == "/") return query_param(url, "state").has_value();
  return path == "/oauth/tiktok" || path == "/oauth/tiktok/";
}

// Paths are compared exactly and the first match replies and returns, so a request gets one reply.
// A new route belongs above the asset lookup, which takes the paths no route claimed; what is left
// gets the JSON 404.
void route_get(Request& request, const std::string& path, const std::string& url,
               const WebContext& context) {
  if (path == "/") {
    // Must come before the page reply: the YouTube return arrives at the same "/" and differs only
    // by its "state".
    if (query_param(url, "state")) return page_or_oauth(request, url, "youtube", true);
    return respond_body(request, context.page, "text/html; charset=utf-8", 200);
  }
  if (path == "/index.html")
    return respond_body(request, context.page, "text/html; charset=utf-8", 200);
  if (path == "/api/version")
    return respond_json(request, Json{{"version", kAppVersion}, {"app", kAppId}, {"instalacion", installation_id()}, {"ejecucion", run_id()}});
  if (path == "/api/show") {
    // The reply does not wait for the window: "ok" says that the request was taken, not that a
    // window opened.
    app_window_open_async();
    return respond_json(request, Json{{"ok", true}});
  }
  if (path == "/api/estado") return respond_json(request, status_json());
  if (path == "/api/ajustes") return respond_json(request, handlers::settings_json());
  if (path == "/api/trabajos") return respond_json(request, jobs::job_list_json());
  if (path == "/api/update") return respond_json(request, update_status_or_null());
  if (path == "/api/manual")
    return respond_json(request, manual::manual_json(query_param(url, "lang").value_or("")));
  if (path == "/manual/imprimir")
    return respond_body(request, manual::manual_print_page(query_param(url, "lang").value_or("")),
                        "text/html; charset=utf-8", 200);
  if (path == "/api/dias") {
    Json days = Json::array();
    for (const auto& day : clips::day_list(clips_folder())) days.push_back(day);
    return respond_json(request, days);
  }
  if (path == "/api/clips") return clips_route(request, url);
  if (path == "/api/clip") return clip_route(request, url);
  if (path == "/api/edicion/sello") return edit_stamp_route(request, url);
  if (path == "/api/redes") return redes_route(request);
  if (path == "/api/musica")
    return respond_json(request, Json{{"canciones", music::music_songs_json()},
                                      {"descargas", music::downloads_audio_json()}});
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
