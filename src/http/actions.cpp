// The POST actions. The frame has checked the token and parsed the body;
// each action checks its members in a fixed order, and the first check that
// fails gives the reply, before anything starts or is written.
#include <algorithm>

#include "ai/ai.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/unicode.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "director/director.h"
#include "edit/edit.h"
#include "exporting/jobs.h"
#include "ffmpeg/download.h"
#include "ffmpeg/ffmpeg.h"
#include "handlers/handlers.h"
#include "http/routes.h"
#include "jobs/jobs.h"
#include "music/music.h"
#include "publish/publish.h"
#include "rife/rife.h"
#include "self_update/self_update.h"
#include "os/background.h"

namespace tlv::http {

namespace {

using clips::ClipRecord;

const Json kNotFound = {{"ok", false}, {"msg", "clip no encontrado"}};
// Of the refusals built here, only this one carries a member besides "ok" and "msg", so a caller
// can tell a missing ffmpeg from other failures without reading the text.
const Json kNoFfmpeg = {
    {"ok", false}, {"msg", "Primero descarga ffmpeg (Ajustes)"}, {"falta_ffmpeg", true}};
const Json kBadNetwork = {{"ok", false}, {"msg", "red desconocida"}};
const Json kNoVideo = {{"ok", false}, {"msg", "No encuentro ese video (¿lo moviste o borraste?)"}};

// Absent both when "id" is missing or not text and when no clip has that id; the callers answer
// either case with kNotFound.
std::optional<ClipRecord> clip_of(const Json& body) {
  auto id = json_text_member(body, "id");
  if (!id) return std::nullopt;
  return clips::clip_by_id(*id);
}

// The match is exact, so "TikTok" or an absent value fails. Callers dereference `red` only after
// this has returned true.
bool is_network(const std::optional<std::string>& red) {
  return red && (*red == "tiktok" || *red == "youtube");
}

// The clip is looked up before ffmpeg, so an unknown id gets kNotFound even when ffmpeg is missing
// too. The key joins the format and the clip id; which edit is rendered goes into `what` instead.
Json export_action(const Json& body) {
  std::string format = render_format(body);
  auto clip = clip_of(body);
  if (!clip) return kNotFound;
  if (!ffmpeg::ffmpeg_path()) return kNoFfmpeg;
  std::string key = export_job_key(format, clip->id);
  std::string title = export_job_title(format, clips::kill_streak_caption(clip->kills));
  // Key, title and id are taken out first because the next statement moves the whole record away;
  // `clip` must not be read after that.
  std::string id = clip->id;
  // Read once, here: the job is known by the edit it renders, and renders it.
  exporting::ClipToRender to_render = exporting::clip_to_render(std::move(*clip));
  // The identity is worked out from `to_render` while it still holds the clip: the lambda below
  // moves it into the job.
  jobs::JobWhat what{{id}, format, exporting::edits_identity({to_render})};
  auto work = [to_render = std::move(to_render), format](const std::string& job) {
    return exporting::export_clip_job(job, to_render, format);
  };
  return jobs::job_launch(jobs::kKindExport, key, title, id, std::move(work), std::move(what));
}

// Entries of "ids" that are not text or match no clip are dropped without an error, and a repeated
// id adds its clip again. The minimum of two counts what is left: three ids of which two are
// unknown leave one record, and the request is refused.
Json montage_action(const Json& body) {
  std::string format = render_format(body);
  std::vector<ClipRecord> records;
  const Json& ids = json_member_or_null(body, "ids");
  if (ids.is_array())
    for (const auto& id : ids)
      if (id.is_string())
        if (auto clip = clips::clip_by_id(id.get<std::string>()))
          records.push_back(std::move(*clip));
  // Clips play in order of `fecha`, then `hora`, whatever order the page sent. The sort is stable,
  // so clips equal in both keep the order of "ids".
  std::stable_sort(records.begin(), records.end(), [](const ClipRecord& a, const ClipRecord& b) {
    return std::tie(a.fecha, a.hora) < std::tie(b.fecha, b.hora);
  });
  if (records.size() < 2)
    return Json{{"ok", false}, {"msg", "Elige al menos 2 clips para el montaje"}};
  if (!ffmpeg::ffmpeg_path()) return kNoFfmpeg;
  std::string title = montage_job_title(records.size(), format);
  // Each clip's edit is read once, here: the montage is known by the edits
  // it renders, and renders them whatever is saved while it runs.
  std::vector<exporting::ClipToRender> clips;
  // This empties the records one by one, so the title, which needs their count, is made before;
  // from here on only `clips` is used.
  for (ClipRecord& r : records) clips.push_back(exporting::clip_to_render(std::move(r)));
  jobs::JobWhat what{{}, format, exporting::edits_identity(clips)};
  for (const exporting::ClipToRender& c : clips) what.clips.push_back(c.clip.id);
  // A montage has no single clip id to be known by, so its key carries a digest of kind, title and
  // `what`. The digest must come after the loop that fills what.clips, or the ids would be missing
  // from it, and before `what` is moved into the launch.
  std::string key = montage_job_key(format, jobs::job_what_digest(jobs::kKindMontage, title, what));
  auto work = [clips = std::move(clips), format](const std::string& job) {
    return exporting::montage_job(job, clips, format);
  };
  return jobs::job_launch(jobs::kKindMontage, key, title, std::nullopt, std::move(work),
                          std::move(what));
}

// Here `what` names just the clip, with no format and no edit identity: unlike an export, the
// analysis job is handed the plain record and not a clip joined with its edit.
Json ai_action(const Json& body) {
  auto clip = clip_of(body);
  if (!clip) return kNotFound;
  if (!ffmpeg::ffmpeg_path()) return kNoFfmpeg;
  std::string key = ai_job_key(clip->id);
  std::string title = ai_job_title(clips::kill_streak_caption(clip->kills));
  std::string id = clip->id;
  jobs::JobWhat what{{id}, {}, {}};
  // The record moves into the job, which may outlive this request; key, title and id were copied
  // out of it beforehand.
  auto work = [record = std::move(*clip)](const std::string& job) {
    return ai::clip_analysis_job(job, record);
  };
  return jobs::job_launch(jobs::kKindAi, key, title, id, std::move(work), std::move(what));
}

// The recipe is not checked here: a missing "receta" goes on as null to the title, the digest and
// the job.
Json director_create_action(const Json& body) {
  if (!ffmpeg::ffmpeg_path()) return kNoFfmpeg;
  Json recipe = json_member_or_null(body, "receta");
  std::string title = director_job_title(recipe_title(recipe));
  jobs::JobWhat what = director::director_job_what(recipe);
  // Title, `what` and key are all derived from the recipe, so they come before the lambda that
  // moves it into the job.
  std::string key = director_job_key(jobs::job_what_digest(jobs::kKindDirector, title, what));
  auto work = [recipe = std::move(recipe)](const std::string& job) {
    return director::director_create(job, recipe);
  };
  return jobs::job_launch(jobs::kKindDirector, key, title, std::nullopt, std::move(work),
                          std::move(what));
}

// Ids are checked for their form only; no clip is looked up before the launch, and ffmpeg is not
// asked for.
Json director_analyse_action(const Json& body) {
  std::vector<std::string> ids;
  const Json& list = json_member_or_null(body, "ids");
  if (list.is_array()) {
    for (const auto& id : list) {
      // The limit counts accepted ids, not entries read: in a list of 45 whose first 5 are
      // malformed, the other 40 are all taken. Anything after the fortieth accepted id is ignored.
      if (ids.size() == 40) break;
      if (id.is_string() && clips::clip_id_valid(id.get<std::string>()))
        ids.push_back(id.get<std::string>());
    }
  }
  if (ids.empty()) return Json{{"ok", false}, {"msg", "No hay clips por analizar"}};
  std::string title = director_ai_job_title(ids.size());
  jobs::JobWhat what{ids, {}, {}};
  auto work = [ids = std::move(ids)](const std::string& job) {
    return ai::clip_analysis_batch(ids, job);
  };
  // The key is the same constant for every batch, so batches differ only in their title and in the
  // ids held by `what`.
  return jobs::job_launch(jobs::kKindDirectorAi, kDirectorAiKey, title, std::nullopt,
                          std::move(work), std::move(what));
}

// The video is checked before the network, so a request wrong in both gets kNoVideo. A missing
// "archivo" and a name that output_file does not resolve get the same reply. Missing texts become
// empty and a missing privacy becomes "public".
Json publish_action(const Json& body) {
  auto archivo = json_text_member(body, "archivo");
  auto video = archivo ? output_file(*archivo) : std::nullopt;
  if (!video) return kNoVideo;
  auto red = json_text_member(body, "red");
  if (!is_network(red)) return kBadNetwork;
  publish::PublishJob request;
  request.red = *red;
  request.archivo = *video;
  request.titulo = json_text_or(body, "titulo", "");
  request.descripcion = json_text_or(body, "descripcion", "");
  request.privacidad = json_text_or(body, "privacidad", "public");
  std::string video_text = path_to_utf8(*video);
  // A video without "_vertical" in its path gets a cover path beside it: "a.mp4" gives "a.jpg",
  // while "a_vertical.mp4" leaves `portada` absent. Only the path is derived here; whether the
  // image exists is not looked up.
  if (video_text.find("_vertical") == std::string::npos) {
    auto cover = *video;
    cover.replace_extension("jpg");
    request.portada = cover;
  }
  std::string title = publish_job_title(*red, path_to_utf8(video->filename()));
  std::string key = publish_job_key(*red, video_text);
  // The same video on another network, or with other texts, is another
  // upload.
  Json sent = Json::array({request.red, video_text, request.titulo, request.descripcion,
                           request.privacidad,
                           request.portada ? Json(path_to_utf8(*request.portada)) : Json()});
  // The fields are kept as a JSON array because plain joining would blur them: title "a" with
  // description "bc" would read the same as "ab" with "c". The key holds just network and path, so
  // changed texts show only here.
  jobs::JobWhat what{{}, {}, json_compact(sent)};
  auto work = [request = std::move(request)](const std::string& job) {
    return publish::publish_upload(request, job);
  };
  return jobs::job_launch(jobs::kKindPublish, key, title, std::nullopt, std::move(work),
                          std::move(what));
}

// Cancelling is tried first, and only a refusal leads to the question whether the job still runs.
// The last reply covers whatever remains, a request without a text "id" included.
Json cancel_action(const Json& body) {
  auto id = json_text_member(body, "id");
  if (id && jobs::job_cancel(*id)) return Json{{"ok", true}, {"msg", "Cancelando…"}};
  // Still running, but its video is being recorded: it ends finished.
  if (id && jobs::job_is_running(*id)) {
    return Json{{"ok", false}, {"msg", "Ya no se puede cancelar: el video ya se está guardando"}};
  }
  return Json{{"ok", false}, {"msg", "Ese trabajo ya terminó"}};
}

// A save ends in one of three ways: stored, refused with a message, or refused as stale. The stale
// case is told by comparing the error with edit::kStaleEdit, and it alone adds "conflicto" and the
// stored detail.
Json edit_action(const Json& body) {
  auto clip = clip_of(body);
  if (!clip) return kNotFound;
  double duration = clips::clip_duration(*clip);
  auto slow = clips::slow_motion_defaults();
  if (auto saved = edit::edit_save(*clip, body, duration, slow); !saved) {
    if (saved.error() != edit::kStaleEdit) return Json{{"ok", false}, {"msg", saved.error()}};
    // The page asks the user which edit to keep: it gets the stored one.
    return Json{{"ok", false}, {"msg", saved.error()}, {"conflicto", true},
                {"detalle", catalog::clip_detail_json(*clip, duration, slow)}};
  }
  // The clip is read again so that the reply shows it as it stands after the save; if it can no
  // longer be found, the record read at the start serves instead.
  auto again = clips::clip_by_id(clip->id);
  const ClipRecord& shown = again ? *again : *clip;
  return Json{{"ok", true}, {"detalle", catalog::clip_detail_json(shown, duration, slow)}};
}

Json edit_delete_action(const Json& body) {
  auto clip = clip_of(body);
  if (!clip) return kNotFound;
  // The reset runs before any detail is built, so the detail in the reply reflects its outcome.
  // The body goes along because a reset, like a save, can be refused as stale.
  auto reset = edit::edit_reset(clip->id, body);
  double duration = clips::clip_duration(*clip);
  auto slow = clips::slow_motion_defaults();
  if (!reset && reset.error() == edit::kStaleEdit) {
    // As a refused save: the page asks which edit stays, from the stored one.
    return Json{{"ok", false}, {"msg", reset.error()}, {"conflicto", true},
                {"detalle", catalog::clip_detail_json(*clip, duration, slow)}};
  }
  if (!reset) return Json{{"ok", false}, {"msg", reset.error()}};
  return Json{{"ok", true}, {"detalle", catalog::clip_detail_json(*clip, duration, slow)}};
}

// Only the form of the id is checked, so a stored analysis can be deleted without its clip being
// found.
Json ai_delete_action(const Json& body) {
  auto id = json_text_member(body, "id");
  if (!id || !clips::clip_id_valid(*id)) return kNotFound;
  if (Status removed = ai::ai_cache_delete(*id); !removed) {
    return Json{{"ok", false}, {"msg", removed.error()}};
  }
  return Json{{"ok", true}};
}

// An unknown clip is not refused here: the handler gets the id with an absent path and decides.
// "on" counts as true unless it is a boolean, so only an explicit false asks for the opposite.
Json archive_action(const Json& body) {
  const Json& on = json_member_or_null(body, "on");
  const std::string id = json_text_or(body, "id", "");
  const std::optional<ClipRecord> clip = clips::clip_by_id(id);
  return handlers::clip_archive(id, clip ? std::optional(clip->path) : std::nullopt,
                                on.is_boolean() ? on.get<bool>() : true);
}

Json genre_action(const Json& body) {
  // Trimming comes before the cut, so blanks in front do not use up the 60 characters: three
  // spaces and 70 letters keep the first 60 letters.
  std::string genre = first_chars(trim(json_text_or(body, "genero", "")), 60);
  if (Status saved = music::song_genre_save(json_text_or(body, "archivo", ""), genre, {}, 0, "tu");
      !saved) {
    return Json{{"ok", false}, {"msg", saved.error()}};
  }
  return Json{{"ok", true}};
}

// A text member that is not blank, used as sent; else the stored value.
// Blank as the key tests judge it: Unicode white space, a no-break space too.
std::string sent_or_stored(const Json& body, const char* name, const std::string& stored) {
  auto sent = json_text_member(body, name);
  if (sent && !unicode::trim(*sent).empty()) return *sent;
  return stored;
}

// A key just typed can be tried before it is saved: nothing is stored here, and the settings only
// fill in when the page sends none.
Json test_gemini_action(const Json& body) {
  Settings settings = settings_load();
  std::string key = sent_or_stored(body, "clave", setting_get(settings, "ia", "clave_gemini"));
  auto models = ai::gemini_models(key);
  if (!models) return Json{{"ok", false}, {"msg", models.error()}};
  Json names = Json::array();
  for (const auto& name : *models) names.push_back(name);
  return Json{{"ok", true},
              {"msg", "Clave válida · " + std::to_string(models->size()) +
                          " modelos de Gemini disponibles"},
              {"modelos", std::move(names)}};
}

// Account and token fall back separately: a typed token with a blank account is tested against the
// stored account.
Json test_cloudflare_action(const Json& body) {
  Settings settings = settings_load();
  std::string account =
      sent_or_stored(body, "cuenta", setting_get(settings, "ia", "cloudflare_cuenta"));
  std::string token =
      sent_or_stored(body, "token", setting_get(settings, "ia", "cloudflare_token"));
  auto result = ai::cloudflare_test(account, token);
  if (!result) return Json{{"ok", false}, {"msg", result.error()}};
  return Json{{"ok", true}, {"msg", *result}};
}

Json plan_action(const Json& body) {
  return Json{{"ok", true},
              {"plan", director::director_plan_route(json_member_or_null(body, "receta"))}};
}

// The request text becomes a recipe first, then goes through the same planning call as
// plan_action, so both replies carry "plan" from one source.
Json understand_action(const Json& body) {
  auto recipe = director::director_understand(json_text_or(body, "pedido", ""));
  if (!recipe) return Json{{"ok", false}, {"msg", recipe.error()}};
  return Json{{"ok", true}, {"plan", director::director_plan_route(*recipe)}};
}

// Both refusals, no update state and an action that yields no value, give a bare "ok": false
// without a message.
Json update_action(const Json& body) {
  auto state = self_update::update_state_get();
  if (!state) return Json{{"ok", false}};
  return self_update::update_action(state, body).value_or(Json{{"ok", false}});
}

}  // namespace

// Paths are compared whole and without their query, which the frame has cut off. Each branch fills
// `reply` and the single respond_json at the end sends it; a branch that answers by itself must
// return, or the request would be answered twice.
void route_post(Request& request, const std::string& path, const Json& body,
                const WebContext& context) {
  Json reply;
  if (path == "/api/exportar")
    reply = export_action(body);
  else if (path == "/api/montaje")
    reply = montage_action(body);
  else if (path == "/api/ia")
    reply = ai_action(body);
  else if (path == "/api/director/crear")
    reply = director_create_action(body);
  else if (path == "/api/director/analizar")
    reply = director_analyse_action(body);
  else if (path == "/api/director/escuchar")
    reply = jobs::job_launch(jobs::kKindDirectorMusic, music::kListenJobKey,
                             music::kListenJobTitle,
                             std::nullopt, music::library_listen_job);
  else if (path == "/api/publicar")
    reply = publish_action(body);
  else if (path == "/api/rife")
    reply = jobs::job_launch(jobs::kKindRife, kRifeKey, kRifeTitle, std::nullopt,
                             rife::rife_download_job);
  else if (path == "/api/ffmpeg")
    reply = jobs::job_launch(jobs::kKindFfmpeg, kFfmpegKey, kFfmpegTitle, std::nullopt,
                             ffmpeg::ffmpeg_download_job);
  else if (path == "/api/cancelar")
    reply = cancel_action(body);
  else if (path == "/api/salir") {
    // The reply goes out before quitting starts, since the process could otherwise end before the
    // page has its answer.
    respond_json(request, Json{{"ok", true}});
    // The lambda takes its own copy of the function, which may be empty; both ways of quitting
    // test it before the call.
    auto quit = context.quit;
    // No thread: quit from here; the reply has already gone out.
    if (!os::start_background("salir", [quit] { if (quit) quit(); }) && quit) quit();
    return;
  } else if (path == "/api/abrir")
    reply = handlers::open_action(body);
  else if (path == "/api/ajustes")
    reply = handlers::settings_save(body);
  else if (path == "/api/archivar")
    reply = archive_action(body);
  else if (path == "/api/musica/descargas")
    reply = music::music_from_downloads(json_text_or(body, "nombre", ""));
  else if (path == "/api/musica/buscar") {
    // Missing or not a boolean means false here, the reverse of "on" in archive_action.
    const Json& ia = json_member_or_null(body, "ia");
    reply =
        music::music_search(json_text_or(body, "texto", ""), ia.is_boolean() && ia.get<bool>());
  } else if (path == "/api/musica/importar")
    reply = music::song_download_import(json_member_or_null(body, "cancion"));
  else if (path == "/api/musica/genero")
    reply = genre_action(body);
  else if (path == "/api/edicion")
    reply = edit_action(body);
  else if (path == "/api/edicion/borrar")
    reply = edit_delete_action(body);
  else if (path == "/api/ia/borrar")
    reply = ai_delete_action(body);
  else if (path == "/api/probar_ia")
    reply = test_gemini_action(body);
  else if (path == "/api/probar_cloudflare")
    reply = test_cloudflare_action(body);
  else if (path == "/api/update")
    reply = update_action(body);
  else if (path == "/api/director/plan")
    reply = plan_action(body);
  else if (path == "/api/director/entender")
    reply = understand_action(body);
  else if (path == "/api/redes/conectar" || path == "/api/redes/desconectar") {
    // Both sign-in actions share one network check. Connecting also needs the port the server
    // really bound, which server_port gives.
    auto red = json_text_member(body, "red");
    if (!is_network(red))
      reply = kBadNetwork;
    else if (path == "/api/redes/conectar")
      reply = publish::network_connect(*red, server_port());
    else
      reply = publish::network_disconnect(*red);
  } else
    reply = Json{{"ok", false}, {"msg", "acción desconocida"}};
  respond_json(request, reply);
}

}  // namespace tlv::http
