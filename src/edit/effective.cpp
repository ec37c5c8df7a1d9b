// The cut a render takes from a clip: the saved edit where there is one
// (following the automatic proposal where the edit says so), else the plan;
// and what a render needs of the edit besides (microphone, songs, credits).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "base/json_read.h"
#include "base/music_files.h"
#include "edit/edit.h"

namespace tlv::edit {
namespace {

using Window = std::pair<double, double>;

bool inside_any(double t, const std::vector<Window>& kept) {
  return std::any_of(kept.begin(), kept.end(),
                     [t](const Window& w) { return w.first <= t && t <= w.second; });
}

}  // namespace

// Lays out the edit as given: clip_effective_edit has by then put in the current proposal where
// the edit follows it.
EditTimeline edit_timeline(const ClipRecord& clip, double duration,
                           const SlowMotionSettings& settings, const EditRecord& edit) {
  std::vector<Window> kept;
  for (const EditPiece& piece : edit.piezas) {
    if (!piece.on) continue;
    const double start = std::max(piece.a, 0.0);
    const double end = std::min(piece.b, duration);
    // Clamping can leave next to nothing: in a 60 s clip a piece from 59.97 to 65 shrinks to 0.03
    // s and is dropped, as is one wholly past the end, whose length turns negative.
    if (end - start > 0.05) kept.emplace_back(start, end);
  }
  // slow_spans plays pieces in the order given, and front() and back() below are read as the start
  // and end of the cut, so both rest on this sort.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Window& x, const Window& y) { return x.first < y.first; });
  std::vector<Window> slow;
  for (const EditSlowPart& part : edit.lentos) {
    const double start = std::max(part.a, 0.0);
    const double end = std::min(part.b, duration);
    if (end - start >= kStoredSlowShortest) slow.emplace_back(start, end);
  }

  EditTimeline out;
  // The limit has to be passed: the default one lies just over 0.15 s and would play a stored part
  // of exactly 0.15 s at normal speed.
  SlowSpans spans = slow_spans(kept, slow, settings.velocidad_lenta, kStoredSlowShortest);
  out.tramos = std::move(spans.tramos);
  out.lentos = std::move(spans.lentos);
  for (const RenderSegment& s : out.tramos) out.salida += (s.b - s.a) / s.velocidad;
  out.inicio = kept.empty() ? 0.0 : kept.front().first;
  out.fin = kept.empty() ? duration : kept.back().second;

  const std::vector<clips::ClipEvent> events = clips::clip_events(clip);
  // The whole plan is computed here just for its cover. When no kept piece contains it, the first
  // event inside one takes its place, and failing that the start of the cut.
  const double plan_cover = clip_auto_plan(clip, duration, settings).portada;
  if (inside_any(plan_cover, kept)) {
    out.portada = plan_cover;
  } else {
    out.portada = out.inicio;
    for (const clips::ClipEvent& event : events) {
      if (inside_any(event.t, kept)) {
        out.portada = event.t;
        break;
      }
    }
  }
  for (const clips::ClipEvent& event : events) {
    if (inside_any(event.t, kept)) out.momentos.push_back(Moment{event.t, event.texto});
  }
  return out;
}

EffectiveEdit clip_effective_edit(const ClipRecord& clip, double duration,
                                  const SlowMotionSettings& settings) {
  return clip_effective_edit(clip, duration, settings, edit_read(clip.id));
}

EffectiveEdit clip_effective_edit(const ClipRecord& clip, double duration,
                                  const SlowMotionSettings& settings, const StoredEdit& stored) {
  const std::optional<Json>& file = stored.file;
  std::optional<EditRecord> edit = edit_of(stored);
  if (!edit) return {clip_auto_plan(clip, duration, settings), std::nullopt};

  bool slow_follow = false;
  if (auto flag = json_bool(json_member(*file, "lentos_auto"))) {
    slow_follow = *flag;
  } else {
    // Without the flag, slow parts follow when every one carries an event label; a single
    // unlabelled part keeps the list as stored. all_of is true for an empty list, so without the
    // first check an edit with no slow parts would get the proposal's.
    slow_follow = !edit->lentos.empty() &&
                  std::all_of(edit->lentos.begin(), edit->lentos.end(),
                              [](const EditSlowPart& p) { return !p.evento.empty(); });
  }
  bool pieces_follow = false;
  if (auto flag = json_bool(json_member(*file, "piezas_auto"))) {
    pieces_follow = *flag;
  } else {
    // Edits saved before the flag existed: the proposal of the clip without
    // any downs (what older versions proposed), then the current one.
    ClipRecord without_downs = clip;
    without_downs.downs.clear();
    without_downs.size = std::numeric_limits<std::uint64_t>::max();
    pieces_follow =
        pieces_match(edit->piezas, auto_slow_windows(without_downs, duration, settings).piezas) ||
        pieces_match(edit->piezas, auto_slow_windows(clip, duration, settings).piezas);
  }
  // Pieces and slow parts follow independently, so one may be replaced while the other stays as
  // stored. Songs and the sound switches are left alone.
  if (slow_follow || pieces_follow) {
    EditRecord proposal = auto_slow_windows(clip, duration, settings);
    if (slow_follow) edit->lentos = std::move(proposal.lentos);
    if (pieces_follow) edit->piezas = std::move(proposal.piezas);
  }
  // none_of is also true for an empty list, so an edit without pieces falls back to the plan like
  // one with all of them off.
  if (std::none_of(edit->piezas.begin(), edit->piezas.end(),
                   [](const EditPiece& p) { return p.on; })) {
    return {clip_auto_plan(clip, duration, settings), std::nullopt};
  }
  EditTimeline timeline = edit_timeline(clip, duration, settings, *edit);
  return {std::move(timeline), std::move(edit)};
}

std::optional<clips::MicTrack> edit_mic_track(const ClipRecord& clip) {
  return edit_mic_track(clip, edit_read(clip.id));
}

std::optional<clips::MicTrack> edit_mic_track(const ClipRecord& clip, const StoredEdit& stored) {
  clips::MicSource source = clips::clip_mic_source(clip);
  if (!source.track) return std::nullopt;
  std::optional<EditRecord> edit = edit_of(stored);
  // An absent switch does not equal false, so it keeps the microphone, as does a clip without a
  // usable edit.
  if (edit && edit->microfono == false) return std::nullopt;
  return source.track;
}

std::vector<MusicTrack> edit_music_export(std::string_view clip_id) {
  return edit_music_export(edit_read(clip_id));
}

std::vector<MusicTrack> edit_music_export(const StoredEdit& stored) {
  std::vector<MusicTrack> out;
  std::optional<EditRecord> edit = edit_of(stored);
  if (!edit) return out;
  for (const EditMusicItem& item : edit->musica) {
    // The negated test skips a NaN volume too.
    if (!item.on || !(item.vol > 0)) continue;
    const bool any_on = std::any_of(item.partes.begin(), item.partes.end(),
                                    [](const EditMusicPart& p) { return p.on; });
    // A song without parts is exported with an empty `partes`. One whose parts are all off would
    // end up with the same empty list, so it has to be left out here.
    if (!item.partes.empty() && !any_on) continue;
    std::optional<std::filesystem::path> song = music_file(item.archivo);
    if (!song) continue;
    MusicTrack track{*song, {}, item.desde, item.vol, item.fundido};
    for (const EditMusicPart& part : item.partes) {
      if (part.on) track.partes.emplace_back(part.a, part.b);
    }
    out.push_back(std::move(track));
  }
  return out;
}

std::vector<std::string> edit_music_names(std::string_view clip_id) {
  return edit_music_names(edit_read(clip_id));
}

std::vector<std::string> edit_music_names(const StoredEdit& stored) {
  std::vector<std::string> out;
  std::optional<EditRecord> edit = edit_of(stored);
  if (!edit) return out;
  for (const EditMusicItem& item : edit->musica) {
    if (!item.on || item.credito.empty()) continue;
    // Compares with the last credit added: A, A, B, A gives A, B, A.
    if (!out.empty() && out.back() == item.credito) continue;
    out.push_back(item.credito);
  }
  return out;
}

}  // namespace tlv::edit
