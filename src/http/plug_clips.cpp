// Clip catalogue and edits, as the routes reach them.
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "http/plugs.h"

namespace tlv::http::plug {

namespace {

// Translates between the routes' plain Clip and the catalogue's ClipRecord. from_record copies out
// the fields that the routes read and keeps the whole record inside the Clip; functions that later
// receive the Clip get the record back through record_of and hand it to the clips, catalog or edit
// module. settings_of converts the slow-motion values on the same path. A Clip filled in by hand,
// without a record, will not work with those functions.
Clip from_record(clips::ClipRecord record) {
  Clip clip;
  clip.id = record.id;
  clip.video = record.path;
  clip.fecha = record.fecha;
  clip.hora = record.hora;
  for (const auto& kill : record.kills) clip.kill_seconds.push_back(kill.segundo);
  // The move comes last because the lines above still read the record.
  clip.record = std::move(record);
  return clip;
}

// The reference points into the clip itself and must not outlive it. any_cast throws
// std::bad_any_cast when the member is empty or holds another type.
const clips::ClipRecord& record_of(const Clip& clip) {
  return std::any_cast<const clips::ClipRecord&>(clip.record);
}

// Filled by position, so the order here must follow the members of SlowMotionSettings.
clips::SlowMotionSettings settings_of(const SlowMotion& slow) {
  return clips::SlowMotionSettings{slow.velocidad, slow.antes, slow.despues};
}

}  // namespace

std::optional<Clip> clip_by_id(const std::string& id) {
  auto record = clips::clip_by_id(id);
  if (!record) return std::nullopt;
  return from_record(std::move(*record));
}

bool clip_id_valid(const std::string& id) { return clips::clip_id_valid(id); }

std::vector<std::string> day_list(const std::filesystem::path& root) {
  return clips::day_list(root);
}

std::vector<Clip> clip_list(const std::filesystem::path& root,
                            const std::optional<std::string>& day) {
  std::vector<Clip> out;
  for (auto& record : clips::clip_list(root, day)) out.push_back(from_record(std::move(record)));
  return out;
}

void clip_prescan_start() { clips::clip_prescan_start(); }

std::vector<ListedClip> clip_list_entries(const std::filesystem::path& root,
                                          const std::optional<std::string>& day,
                                          const SlowMotion& slow) {
  std::vector<ListedClip> out;
  for (auto& entry : catalog::clip_list_entries(root, day, settings_of(slow))) {
    // Only the pointer to the text is handed over; the JSON text itself is not copied.
    out.push_back(ListedClip{std::move(entry.text), entry.puntuacion});
  }
  return out;
}

Json clip_summary_json(const Clip& clip, const SlowMotion& slow) {
  return catalog::clip_summary_json(record_of(clip), settings_of(slow));
}
Json clip_detail_json(const Clip& clip, double duration, const SlowMotion& slow) {
  return catalog::clip_detail_json(record_of(clip), duration, settings_of(slow));
}

// Known from the clip's files, else measured, else the last kill plus 5 s,
// else 15 s.
double clip_duration(const Clip& clip) { return clips::clip_duration(record_of(clip)); }

MicSource clip_mic_source(const Clip& clip) {
  MicSource out;
  auto source = clips::clip_mic_source(record_of(clip));
  // Without a track both fields stay empty, which tells the caller that the clip has no microphone
  // source.
  if (source.track) {
    out.archivo = source.track->archivo;
    out.pista = source.track->pista;
  }
  return out;
}

std::string kill_streak_caption(const Clip& clip) {
  return clips::kill_streak_caption(record_of(clip).kills);
}

Status edit_save(const Clip& clip, const Json& body, double duration, const SlowMotion& slow) {
  return edit::edit_save(record_of(clip), body, duration, settings_of(slow));
}
void edit_delete(const std::string& id) { edit::edit_delete(id); }

}  // namespace tlv::http::plug
