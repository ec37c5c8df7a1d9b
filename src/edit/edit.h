#pragma once
// A clip's cut: the automatic plan with its slow-motion stretches and speed
// ramps, the user's saved edit (one JSON file per clip in "ediciones"), the
// effective edit that combines both into the timeline a render plays, saving
// an edit posted by the page and the edit view the page's editor works on.
// Nothing is cached: every call reads the edit file and recomputes the plan.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clips/clips.h"
#include "common/json.h"
#include "common/result.h"
#include "ffmpeg/segments.h"

namespace tlv::edit {

using clips::ClipRecord;
using clips::SlowMotionSettings;

// ---- render timeline records ----------------------------------------------

// The stretches and songs a render plays are the render's own records.
using ffmpeg::MusicTrack;
using ffmpeg::RenderSegment;

struct Moment {
  double segundo = 0;
  std::string texto;
};

struct EditTimeline {
  std::vector<std::pair<double, double>> lentos;  // slow windows, clip seconds
  std::vector<RenderSegment> tramos;              // in playing order
  std::vector<Moment> momentos;
  double inicio = 0;   // first kept second
  double fin = 0;      // last kept second
  double salida = 0;   // output length: sum of (b - a) / velocidad
  double portada = 0;  // cover second on the clip's time line
};

// ---- the edit record -------------------------------------------------------

struct EditPiece {
  double a = 0;
  double b = 0;
  bool on = true;
};

struct EditSlowPart {
  std::string evento;
  double a = 0;
  double b = 0;
};

struct EditMusicPart {
  double a = 0;
  double b = 0;
  bool on = true;
};

struct EditMusicItem {
  std::string archivo;
  std::string nombre;
  std::string origen;
  std::string credito;
  std::vector<EditMusicPart> partes;
  double desde = 0;
  double vol = 1;
  bool on = true;
  bool fundido = false;
};

struct EditRecord {
  std::vector<EditPiece> piezas;
  std::vector<EditSlowPart> lentos;
  std::vector<EditMusicItem> musica;  // at most kMaxMusic
  std::optional<bool> microfono;      // absent: include
  std::optional<bool> juego;          // absent: include
};

inline constexpr std::size_t kMaxMusic = 4;
inline constexpr std::size_t kMaxMusicParts = 60;
// Pieces and slow parts taken from one posted edit; the page sends a few
// dozen, and a bound keeps sorting and label merging small.
inline constexpr std::size_t kMaxPostedItems = 400;
inline constexpr double kMinSlowPart = 0.15;
inline constexpr double kMaxSlowPart = 12.0;

// The clip's edit file: data/ediciones/<slug of the id without its ".mp4"
// endings>.json; when that name is held by another clip's edit (ids that
// differ only in characters the slug turns into "_"), "<slug>.<16 hex
// digits of the id's digest>.json", the clip's own name. Reads the file at
// the shared name to know whose it is.
std::filesystem::path edit_path(std::string_view clip_id);
std::optional<EditRecord> edit_load(std::string_view clip_id);
// A clip's stored edit as read at one moment: the stamp that names it and
// the file's value, from one reading of its bytes. A render job reads the
// edits it renders once, when it is asked for: its identity names these
// stamps, and it renders these edits whatever is saved meanwhile.
struct StoredEdit {
  std::string stamp;         // edit_stamp of the bytes read; empty: no edit
  std::optional<Json> file;  // the file's value; absent: none, or not JSON
  bool there = false;        // a file stands at the clip's edit name
};
StoredEdit edit_read(std::string_view clip_id);
// The edit in a stored value, as edit_load reads it.
std::optional<EditRecord> edit_of(const StoredEdit& stored);
// None unless "piezas" is a list.
std::optional<EditRecord> edit_parse(const Json& value);
// When the clip has an edit file that does not read as an edit (torn by a
// crash, not JSON, damaged by hand): what the user is told. The clip then
// follows the automatic proposal; the file stays as it is, and a change of
// the edit first keeps it aside as "<name>.dañada.json" in its folder.
std::optional<std::string> edit_damage(std::string_view clip_id);
// Names the stored edit as it stands now: 16 hex digits of a digest of its
// file, empty when the clip has none. Another edit stored gives another
// stamp; only the very same bytes give the same one.
std::string edit_stamp(std::string_view clip_id);
// The stamp that an edit file of these bytes has.
std::string edit_stamp_of(std::string_view bytes);
// The only ways the stored edit changes. Each compares and changes in one
// turn that every copy of the program over this data folder honours: with
// `base` (the `edit_stamp` the caller's edit was made from, empty for "no
// edit") the change is refused with kStaleEdit when the stored edit is no
// longer that one; without it the change goes ahead whatever is stored.
// A change whose result is already what is stored (a removal with no edit
// stored) is done, whatever `base` says: nothing newer is lost by it.
// Writing replaces the whole file; deleting a missing edit is no fault.
[[nodiscard]] Status edit_write(std::string_view clip_id, const Json& file,
                  std::optional<std::string_view> base = std::nullopt);
[[nodiscard]] Status edit_delete(std::string_view clip_id, std::optional<std::string_view> base = std::nullopt);
// At most four valid items of a list; anything else gives none.
std::vector<EditMusicItem> edit_music_parse(const Json& value);

// Each advances `it` over a JSON list to just past the next valid item and
// answers it; none at the end.
using JsonIter = Json::const_iterator;
std::optional<EditPiece> edit_pieces_parse(JsonIter& it, JsonIter end);
std::optional<EditSlowPart> edit_slow_parts_parse(JsonIter& it, JsonIter end);
std::optional<EditMusicItem> edit_music_item_parse(JsonIter& it, JsonIter end);
std::optional<EditMusicPart> edit_music_part_parse(JsonIter& it, JsonIter end);

// ---- automatic plan --------------------------------------------------------

struct LabelledInterval {
  std::string label;
  double a = 0;
  double b = 0;
};
// Merges a list sorted by start: overlapping or touching intervals become
// one, their labels joined with " + ".
std::vector<LabelledInterval> intervals_merge(const std::vector<LabelledInterval>& list);

struct SlowSpans {
  std::vector<RenderSegment> tramos;
  std::vector<std::pair<double, double>> lentos;
};
// Kept pieces (played in the given order) and slow intervals (any order)
// into segments with speeds: ramps before and after each slow stretch. A
// stretch clipped to a piece is played slow when at least `shortest` long:
// the plan's own windows when longer than 0.15 s, a stored slow part from
// 0.15 s on (its ends as stored, whatever their binary rounding).
inline constexpr double kPlanSlowShortest = 0.150000001;
inline constexpr double kStoredSlowShortest = 0.149999999;
SlowSpans slow_spans(const std::vector<std::pair<double, double>>& pieces,
                     const std::vector<std::pair<double, double>>& intervals, double speed,
                     double shortest = kPlanSlowShortest);

EditTimeline clip_auto_plan(const ClipRecord& clip, double duration,
                            const SlowMotionSettings& settings);
// The plan as an edit: up to three pieces and slow parts around the clip's
// important events.
EditRecord auto_slow_windows(const ClipRecord& clip, double duration,
                             const SlowMotionSettings& settings);

// ---- effective edit and render timeline ------------------------------------

struct EffectiveEdit {
  EditTimeline timeline;
  std::optional<EditRecord> edit;  // present when the saved edit is used
};
EffectiveEdit clip_effective_edit(const ClipRecord& clip, double duration,
                                  const SlowMotionSettings& settings);
// The same from an edit read before (a render job's).
EffectiveEdit clip_effective_edit(const ClipRecord& clip, double duration,
                                  const SlowMotionSettings& settings, const StoredEdit& stored);
EditTimeline edit_timeline(const ClipRecord& clip, double duration,
                           const SlowMotionSettings& settings, const EditRecord& edit);
std::optional<clips::MicTrack> edit_mic_track(const ClipRecord& clip);
std::optional<clips::MicTrack> edit_mic_track(const ClipRecord& clip, const StoredEdit& stored);
std::vector<MusicTrack> edit_music_export(std::string_view clip_id);
std::vector<MusicTrack> edit_music_export(const StoredEdit& stored);
std::vector<std::string> edit_music_names(std::string_view clip_id);
std::vector<std::string> edit_music_names(const StoredEdit& stored);

// ---- saving ----------------------------------------------------------------

// Validates the posted edit, compares it with the automatic proposal,
// writes the clip's edit file and the songs' credits, logs one line.
// A body whose text "base" names the stored edit it was made from (its
// `edit_stamp`) is refused with kStaleEdit when the stored edit has changed
// since, so that an edit kept by a page never replaces a newer one; without
// "base" the save replaces whatever is stored.
inline constexpr std::string_view kStaleEdit =
    "Este clip tiene una edición guardada más nueva que la tuya";
// A "base" that is not text: the change is refused, nothing is written.
inline constexpr std::string_view kBaseNotText =
    "No se guardó: la versión de la que partió el cambio («base») no es texto; vuelve a abrir el clip";
[[nodiscard]] Status edit_save(const ClipRecord& clip, const Json& body, double duration,
                 const SlowMotionSettings& settings);
// Deletes the clip's edit, so that it follows the automatic proposal again.
// A body's text "base" is checked as a save's is: a reset made from an older
// edit than the stored one is refused with kStaleEdit and deletes nothing;
// a reset when no edit is stored is done, whatever edit it was made from.
[[nodiscard]] Status edit_reset(std::string_view clip_id, const Json& body);
std::optional<EditPiece> edit_pieces_from_request(JsonIter& it, JsonIter end, double duration);
std::optional<EditSlowPart> edit_slow_parts_from_request(JsonIter& it, JsonIter end,
                                                         double duration);
// Sets "origen" and "credito" in a song's licence sidecar as given, empty
// ones included, keeping every other member.
[[nodiscard]] Status song_credit_write(const std::filesystem::path& song, std::string_view origen,
                         std::string_view credito);

// ---- edit view -------------------------------------------------------------

Json edit_view(const ClipRecord& clip, double duration, const SlowMotionSettings& settings,
               const std::optional<EditRecord>& edit);

// ---- small shared helpers ----------------------------------------------------

// Half away from zero to 1/1000 and 1/100.
double round_ms(double value);
double round_hundredths(double value);
// A number, or null when not finite.
Json json_number_or_null(double value);
// Times closer than this count as the same when an edit is compared with
// the automatic proposal.
inline constexpr double kSameTime = 0.02;
// Same count and, in order, same switch and ends within kSameTime.
bool pieces_match(const std::vector<EditPiece>& x, const std::vector<EditPiece>& y);

}  // namespace tlv::edit
