// The object the page's clip editor works on: the edit (or the automatic
// proposal), the clip's events with their suggested windows, the microphone,
// the songs and the editor's limits.
#include <algorithm>

#include "base/files.h"
#include "base/music_files.h"
#include "edit/edit.h"

namespace tlv::edit {

Json edit_view(const ClipRecord& clip, double duration, const SlowMotionSettings& settings,
               const std::optional<EditRecord>& edit) {
  // A stored edit is shown whole or not at all: its pieces, slow parts and songs are not mixed
  // with the proposal's. The proposal is computed only when no edit was passed in.
  const EditRecord shown = edit ? *edit : auto_slow_windows(clip, duration, settings);
  const clips::MicSource mic = clips::clip_mic_source(clip);

  Json pieces = Json::array();
  for (const EditPiece& piece : shown.piezas) {
    // Stored pieces are not range-checked on loading, so a number that is not finite is turned
    // into null here.
    pieces.push_back(Json{{"a", json_number_or_null(piece.a)},
                          {"b", json_number_or_null(piece.b)},
                          {"on", piece.on}});
  }
  Json slow = Json::array();
  for (const EditSlowPart& part : shown.lentos) {
    slow.push_back(Json{{"a", json_number_or_null(part.a)},
                        {"b", json_number_or_null(part.b)},
                        {"evento", part.evento}});
  }
  Json events = Json::array();
  for (const clips::ClipEvent& event : clips::clip_events(clip)) {
    // The suggested window is cut to the clip on both sides when it is written: in a 10 s clip, a
    // window from 8 to 11 is given as 8 to 10.
    const auto [start, end] = clips::event_window(event.tipo, event.t);
    events.push_back(
        Json{{"t", json_number_or_null(event.t)},
             {"tipo", event.tipo},
             {"texto", event.texto},
             {"ventana", Json::array({json_number_or_null(std::max(start, 0.0)),
                                      json_number_or_null(std::min(end, duration))})}});
  }

  Json microphone = Json::object();
  microphone["modo"] = mic.modo;
  // Just the file's name is given, without its folder. A microphone source may have a file, a
  // track number, both or neither, and whatever is absent becomes null.
  microphone["archivo"] =
      mic.track && mic.track->archivo ? Json(path_to_utf8(mic.track->archivo->filename())) : Json();
  microphone["pista"] = mic.track && mic.track->pista ? Json(*mic.track->pista) : Json();
  // An unset switch is shown as on, so a clip whose edit says nothing about the microphone
  // includes it.
  microphone["incluir"] = shown.microfono.value_or(true);
  microphone["desfase"] = mic.track ? json_number_or_null(mic.track->desfase) : Json(0.0);

  Json music = Json::array();
  for (const EditMusicItem& item : shown.musica) {
    Json parts = Json::array();
    for (const EditMusicPart& part : item.partes) {
      parts.push_back(Json{
          {"a", json_number_or_null(part.a)}, {"b", json_number_or_null(part.b)}, {"on", part.on}});
    }
    // Unlike the stored form, this one adds "existe", looked up at the time of the view. A song
    // whose file cannot be found stays in the list, so the page can still show it.
    music.push_back(Json{{"archivo", item.archivo},
                         {"nombre", item.nombre},
                         {"desde", json_number_or_null(item.desde)},
                         {"vol", json_number_or_null(item.vol)},
                         {"on", item.on},
                         {"origen", item.origen},
                         {"credito", item.credito},
                         {"existe", music_file(item.archivo).has_value()},
                         {"fundido", item.fundido},
                         {"partes", std::move(parts)}});
  }

  Json view = Json::object();
  // Taken from the argument and not from the shown record, which has a value in either case and
  // could not tell an edit from a proposal.
  view["editado"] = edit.has_value();
  view["piezas"] = std::move(pieces);
  view["lentos"] = std::move(slow);
  view["eventos"] = std::move(events);
  view["microfono"] = std::move(microphone);
  view["juego"] = shown.juego.value_or(true);
  view["musica"] = std::move(music);
  // The limits come from the constants that parsing and saving use, so the page does not need
  // copies of its own.
  view["max_musica"] = kMaxMusic;
  view["velocidad"] = json_number_or_null(settings.velocidad_lenta);
  view["min_lento"] = kMinSlowPart;
  view["max_lento"] = kMaxSlowPart;
  // What the page's saves name as the stored edit they were made from.
  view["sello"] = edit_stamp(clip.id);
  return view;
}

}  // namespace tlv::edit
