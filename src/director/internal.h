#pragma once
// The director's pieces as its own files and its tests reach them; other
// modules use director.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clips/clips.h"
#include "common/json.h"
#include "common/result.h"
#include "director/director.h"
#include "edit/edit.h"
#include "ffmpeg/join.h"
#include "ffmpeg/options.h"
#include "jobs/jobs.h"
#include "music/music.h"

namespace tlv::director {

// The closed lists a recipe may name, each in its fixed order.
inline constexpr std::string_view kOrders[] = {"recientes", "mejores"};
inline constexpr std::string_view kPeriods[] = {"hoy", "ayer", "semana", "mes", "todo"};
inline constexpr std::string_view kWeapons[] = {
    "francotirador", "tirador", "fusil",    "subfusil",       "ametralladora",
    "escopeta",      "pistola", "lanzador", "cuerpo_a_cuerpo"};
inline constexpr std::string_view kRequirements[] = {"headshot", "larga_distancia",
                                                     "multibaja"};
inline constexpr std::string_view kFormats[] = {"vertical", "horizontal"};
inline constexpr std::string_view kWhens[] = {"baja",      "headshot", "larga_distancia",
                                              "multibaja", "primera",  "ultima"};
inline constexpr std::string_view kSounds[] = {"explosion", "explosion_fuerte", "fuegos",
                                               "whoosh", "golpe"};
inline constexpr std::string_view kVisuals[] = {"destello", "sacudida", "zoom"};
inline constexpr std::string_view kSyncs[] = {"primer_impacto", "mejor_impacto", "inicio"};

// Fireworks are only heard for now; the picture gets a flash and a zoom.
inline constexpr std::string_view kFireworksNotice =
    "Los fuegos artificiales EN PANTALLA llegan en la fase 2; por ahora van destello + zoom "
    "(el sonido de fuegos sí va).";

// One value of a closed list: a text trimmed and lower-cased that equals one
// of `allowed`, else `fallback`.
std::string allowed_value_pick(const Json& value, std::span<const std::string_view> allowed,
                               std::string_view fallback);
// Names of a closed list from one text or an array of texts: trimmed,
// lower-cased, no repeats, at most `max`, in order of first appearance.
std::vector<std::string> allowed_names_filter(const Json& value,
                                              std::span<const std::string_view> allowed,
                                              std::size_t max);

// The complete recipe (every key, in its fixed order) from any JSON value:
// what is understood is kept, what is out of range clamped, the rest takes
// its default. Never fails; a song is kept only when it is in the library.
Json recipe_normalize(const Json& input);

// ---- effects and cuts of the chosen kills ------------------------------------

struct EffectSound {
  std::string nombre;
  double volumen = 1.0;
};

struct EffectVisual {
  std::string nombre;
  bool fuerte = false;  // the strong variant
};

// One chosen kill of the plan.
struct PlanKill {
  std::string key;         // clip id, "#", second with one decimal
  std::string fecha_hora;  // date, time and zero-padded second: orders by bytes
  std::size_t clip = 0;    // into the plan's clips
  std::size_t kill = 0;    // into that clip's kills
  double disparo = 0;      // where the shot is placed, clip seconds
  double puntuacion = 0;
  bool impacto = false;  // disparo came from an AI impact
  bool headshot = false;
  bool larga = false;
  std::vector<EffectSound> sonidos;    // no two of one name
  std::vector<EffectVisual> visuales;  // no two of one name
  std::vector<std::string> reglas;     // one label per matched rule
};

// The next rule from `from` whose specific "cuando" matches kill `i` of the
// time-ordered chosen kills; "baja" and unknown texts never match here.
std::optional<std::size_t> effect_when_parse(const Json& rules, std::size_t from,
                                             std::span<const PlanKill> chosen, std::size_t i,
                                             std::span<const clips::ClipRecord> clips);
// The label a matched rule leaves on the kill.
std::string_view effect_rule_label(const Json& cuando);
// Fills sounds, visuals and labels of every chosen kill (time order) from the
// recipe's rules; kills no specific rule took get the "baja" rules.
void plan_effects(std::vector<PlanKill>& chosen, std::span<const clips::ClipRecord> clips,
                  const Json& rules);

// Kills of one clip less than this apart share one cut.
inline constexpr double kCutJoinGap = 9.0;
// [first, last) runs of the chosen kills that become one cut each.
std::vector<std::pair<std::size_t, std::size_t>> kill_groups(std::span<const PlanKill> chosen);

struct CutBounds {
  double start = 0;
  double end = 0;
};
// Where a cut starts and ends on its clip: shortly before the first shot,
// shortly after the last kill, never into a later killcam or downing.
// `first_window_start` is the start of the first kill's window; `last_second`
// the last kill's recorded second.
CutBounds cut_bounds(const clips::ClipRecord& clip, double duration, double first_disparo,
                     double first_window_start, double last_second);
// The slow parts of a cut: each kill's window (around an AI impact, else
// `windows[k]`), clipped to the cut, kept from 0.15 s, merged in kill order.
std::vector<edit::LabelledInterval> cut_slow_parts(
    std::span<const PlanKill> group, std::span<const std::pair<double, double>> windows,
    CutBounds bounds);

// One cut of the montage.
struct PlanSegment {
  edit::EditTimeline timeline;
  std::vector<PlanKill> kills;  // time order, with their effects
  std::size_t clip = 0;         // into the plan's clips
};
// The cut of one group of kills of `clip`, whose length is `duration`: one
// kept piece and, when `slow` is on, the kills' slow parts.
PlanSegment plan_segment_build(const clips::ClipRecord& clip, std::size_t clip_index,
                               double duration, std::vector<PlanKill> group, bool slow,
                               const clips::SlowMotionSettings& settings);
// The length of each clip the chosen kills use (recorded, probed, else
// 20 s), by clip index; -1 for the other clips.
std::vector<double> plan_clip_lengths(std::span<const PlanKill> chosen,
                                      std::span<const clips::ClipRecord> clips);
// Leaves out the kills recorded at or past their clip's length, one notice
// for each.
std::vector<std::string> plan_kills_past_end_drop(std::vector<PlanKill>& chosen,
                                                  std::span<const clips::ClipRecord> clips,
                                                  std::span<const double> lengths);
// Every cut of the chosen kills (time order). Makes sure each cut's clip has
// its flash cache first (a scan that `cancel` stops leaves none); `lengths`
// from plan_clip_lengths (a clip without one is measured here).
std::vector<PlanSegment> plan_segments(const std::vector<PlanKill>& chosen,
                                       std::span<const clips::ClipRecord> clips,
                                       std::span<const double> lengths, bool slow,
                                       const clips::SlowMotionSettings& settings,
                                       const std::function<bool()>& cancel);

// ---- the plan ----------------------------------------------------------------

// Days since 1970-01-01 of "year-month-day" (proleptic Gregorian, month and
// day not range-checked); none unless the first three "-" pieces are
// integers.
std::optional<std::int64_t> date_to_day_number(std::string_view text);

// A clip that cannot be judged for the weapon filter (no AI analysis).
struct PendingClip {
  std::string fecha_hora;  // "fecha hora"
  std::string id;
};
struct CandidateFilter {
  std::vector<std::string> excluir;
  std::vector<std::string> requiere;
  std::optional<std::string> arma;
};
// Every kill of `clips` that passes the filters, clip by clip, with its key,
// tags and score; clips skipped for the weapon filter go to `pending`.
std::vector<PlanKill> plan_kill_candidates(std::span<const clips::ClipRecord> clips,
                                           const CandidateFilter& filter,
                                           std::vector<PendingClip>& pending);
// Where each kill's shot is placed: by the clip's downs and flashes when the
// recorder marked its kills, else by the AI's nearest impact. The selection
// does not depend on it, so only the chosen kills are timed.
void plan_kills_time(std::vector<PlanKill>& kills, std::span<const clips::ClipRecord> clips);

// What a plan is made of; only `plan` goes to the page.
struct PlanResult {
  Json plan;
  std::vector<clips::ClipRecord> clips;  // those that passed the period filter
  std::vector<PlanSegment> segments;     // montage order
  std::optional<music::SongRecord> song;
};
// The plan of a recipe over the whole catalogue, today. Never fails: what it
// cannot do becomes a notice. `cancel` is the job's, asked while a clip's
// flashes are scanned (none for the page's own plan).
PlanResult director_plan(const Json& recipe, const std::function<bool()>& cancel = {});
// The same over the clips of a listing (newest first) on the day `today`
// ("2026-12-04").
PlanResult director_plan_over(const Json& recipe, std::vector<clips::ClipRecord> all,
                              std::string_view today, const std::function<bool()>& cancel = {});

// "/thumb?id=…&t=…" with the id percent-encoded byte by byte.
std::string plan_thumb_link(std::string_view clip_id, double disparo);
// One object per chosen kill, cut by cut, as the page shows it.
Json plan_kills_json(std::span<const PlanSegment> segments,
                     std::span<const clips::ClipRecord> clips);

// ---- music -------------------------------------------------------------------

// Lower case, common Spanish accents dropped, every character that is no
// letter or digit a blank.
std::string match_text_normalize(std::string_view text);
// Request words (with their synonyms, sorted, unique) of a genre text.
std::vector<std::string> music_request_words(std::string_view genero);
// How many request words the song's genre, tags and name match.
std::size_t song_match_count(std::span<const std::string> words, const music::SongRecord& song);
// The best matching song of the library (index), or none.
std::optional<std::size_t> plan_song_choose(std::span<const std::string> words,
                                            std::span<const music::SongRecord> songs);

struct SongEnergy {
  double drop = 0;       // seconds into the song where its strongest part starts
  double dur = 0;        // seconds analysed
  bool measured = true;  // false when ffmpeg could not run: the length is unknown
};
// The strongest moment of mono samples at 4000 per second.
double energy_drop(std::span<const float> samples);
// From the song's ".energia" sidecar, else measured with ffmpeg and kept. A
// measurement that could not run is not kept.
SongEnergy song_energy_get(const music::SongRecord& song);

struct MusicChoice {
  std::optional<music::SongRecord> song;
  Json musica;  // null or the plan's music object
  std::size_t canciones = 0;
  std::size_t sin_genero = 0;
  std::vector<std::string> avisos;
};
// The song of a normalised recipe from the library (sorted by name). A song
// whose measured length is 0 (ffmpeg cannot decode it) is passed over with a
// notice for the next one.
MusicChoice plan_music(const Json& recipe, const std::vector<music::SongRecord>& songs);

// ---- understanding -------------------------------------------------------------

inline constexpr std::string_view kRequestTooShort =
    "Escribe qué video quieres (por ejemplo: «mis últimas 5 bajas con francotirador con rock "
    "pesado»).";
// The question for the AI: today's date, the request and the library list
// (compact JSON).
std::string understand_prompt(std::string_view today, std::string_view request,
                              std::string_view library_json);

// ---- effects and sound of the render ----------------------------------------

// One kill on the joined video.
struct KillMoment {
  double t = 0;  // seconds from the start of the joined video
  bool headshot = false;
};
// The output second of clip second `moment` in a part cut into `segments`:
// a moment before the first piece gives 0, one in a gap the later piece's
// start, one after every piece the whole length.
double part_output_time(std::span<const edit::RenderSegment> segments, double moment);
// The visual effects drawn on one part, at their kills' output seconds.
std::vector<ffmpeg::VideoEffect> part_effects(const PlanSegment& segment);

struct EffectSoundSpec {
  std::string_view name;
  double gain;
  double lead;  // seconds from the kill to the sound's start
  std::string_view graph;
};
const EffectSoundSpec* effect_sound_spec(std::string_view name);
// "sfx" in the data folder: the made effect sounds, kept for good.
std::filesystem::path effect_sound_folder();
// The effect's WAV, made by ffmpeg on first use; none when it cannot be made.
std::optional<std::filesystem::path> effect_sound_file(std::string_view name);
// One sound record per effect sound of each kill (with its moment) that
// could be made, in kill order.
std::vector<ffmpeg::RemixSound> effect_sound_records(std::span<const PlanKill> kills,
                                                     std::span<const KillMoment> moments);
// The song of the plan placed so that its drop sounds at the synced kill.
std::optional<ffmpeg::RemixSong> recipe_music_options(
    const Json& plan, const Json& recipe, std::span<const KillMoment> moments,
    const std::optional<music::SongRecord>& song);

// ---- the render job ------------------------------------------------------------

// The clip id of each cut, in montage order.
std::vector<std::string> plan_clip_names(std::span<const PlanSegment> segments,
                                         std::span<const clips::ClipRecord> clips);
// "TLV_<date>_director_<hh-mm-ss>_<format>.mp4" from a local time text.
std::string director_file_name(std::string_view local_time, std::string_view format);
// The first clip's texts made for the montage: title, summary with the song's
// credit, hashtags with the weapon's.
Json director_texts(const Json& first_texts, const Json& recipe, std::size_t kills,
                    const std::string& credit);

}  // namespace tlv::director
