// Saving the edit the page posts: the posted lists are cleaned and bounded,
// compared with the automatic proposal, and the clip's edit file is replaced
// whole; the songs' credits go into their licence sidecars.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/music_files.h"
#include "base/text.h"
#include "edit/edit.h"

namespace tlv::edit {
namespace {

std::optional<EditPiece> posted_piece(const Json& item, double duration) {
  auto a = json_number(json_member(item, "a"));
  auto b = json_number(json_member(item, "b"));
  if (!a || !b) return std::nullopt;
  const Json* on = json_member(item, "on");
  // std::clamp needs its lower bound not to exceed the upper, so the duration must not be
  // negative; edit_save makes sure of that before calling.
  EditPiece piece{std::clamp(*a, 0.0, duration), std::clamp(*b, 0.0, duration),
                  on != nullptr && on->is_boolean() ? on->get<bool>() : true};
  // Measured after clamping: in a 10 s clip, a piece from 9.98 to 12 becomes 9.98–10 and is
  // dropped. Reversed ends give a negative length and are dropped too.
  if (!(piece.b - piece.a > 0.04)) return std::nullopt;
  return piece;
}

std::optional<EditSlowPart> posted_slow_part(const Json& item, double duration) {
  auto a = json_number(json_member(item, "a"));
  auto b = json_number(json_member(item, "b"));
  if (!a || !b) return std::nullopt;
  const double x = std::clamp(*a, 0.0, duration);
  const double y = std::clamp(*b, 0.0, duration);
  // Unlike pieces, a slow part with reversed ends is accepted and turned round: 5 to 3 becomes 3
  // to 5.
  const double start = std::min(x, y);
  // A part that is too long is shortened from its end, so its start stays where the user put it.
  const double end = std::min(std::max(x, y), start + kMaxSlowPart);
  // The bound sits just under 0.15 because subtraction can fall slightly short: 1.15 - 1.0 comes
  // out a little below 0.15 in a double and must still be kept.
  if (!(end - start >= 0.149999999)) return std::nullopt;
  const std::string* evento = json_text(json_member(item, "evento"));
  return EditSlowPart{evento ? first_chars(*evento, 160) : std::string(), round_ms(start),
                      round_ms(end)};
}

// Does the work of next_valid in the reading code, but hands the clip's duration to the reader so
// that posted times can be bounded.
template <class T, class F>
std::optional<T> next_posted(JsonIter& it, JsonIter end, double duration, F read) {
  while (it != end) {
    std::optional<T> value = read(*it, duration);
    ++it;
    if (value) return value;
  }
  return std::nullopt;
}

// Compares times by position, so both lists must be in the same order. Labels are left out: a part
// that differs only in its text still matches.
bool slow_parts_match(const std::vector<EditSlowPart>& x, const std::vector<EditSlowPart>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(std::abs(x[i].a - y[i].a) < kSameTime) || !(std::abs(x[i].b - y[i].b) < kSameTime)) {
      return false;
    }
  }
  return true;
}

// The start offset and volume are rounded here on their way to the file. The parts are written as
// they are, since music_part already rounded them.
Json music_item_json(const EditMusicItem& item) {
  Json parts = Json::array();
  for (const EditMusicPart& part : item.partes) {
    parts.push_back(Json{{"a", part.a}, {"b", part.b}, {"on", part.on}});
  }
  return Json{{"archivo", item.archivo},
              {"nombre", item.nombre},
              {"desde", round_ms(item.desde)},
              {"vol", round_hundredths(item.vol)},
              {"on", item.on},
              {"origen", item.origen},
              {"credito", item.credito},
              {"fundido", item.fundido},
              {"partes", std::move(parts)}};
}

// A missing or non-boolean value becomes JSON null, which keeps "not chosen" distinct from an
// explicit true or false in the stored file.
Json posted_switch(const Json& body, std::string_view key) {
  const Json* value = json_member(body, key);
  return value != nullptr && value->is_boolean() ? *value : Json();
}

}  // namespace

// Shares the calling pattern of the stored-edit parsers: the iterator moves past refused items,
// and an empty result means the list is finished.
std::optional<EditPiece> edit_pieces_from_request(JsonIter& it, JsonIter end, double duration) {
  return next_posted<EditPiece>(it, end, duration, posted_piece);
}

std::optional<EditSlowPart> edit_slow_parts_from_request(JsonIter& it, JsonIter end,
                                                         double duration) {
  return next_posted<EditSlowPart>(it, end, duration, posted_slow_part);
}

Status song_credit_write(const std::filesystem::path& song, std::string_view origen,
                         std::string_view credito) {
  const std::filesystem::path sidecar = song_sidecar_path(song, "licencia");
  // The import wrote the licence, its class, page and source here; they
  // stay, and only the two members the editor knows change, to what the
  // user left in them (a credit the user emptied stays empty).
  Json licence = Json::object();
  // A sidecar that is missing, unreadable or not an object is replaced by a new object holding
  // just the two members set below.
  if (std::optional<Json> stored = json_read_file(sidecar, kCapDocument); stored && stored->is_object()) {
    licence = std::move(*stored);
  }
  licence["origen"] = std::string(origen);
  licence["credito"] = std::string(credito);
  return json_write_atomic(sidecar, licence);
}

namespace {

// The stamp a change was made from: absent when the body names none; a
// "base" that is not text cannot be compared with anything, and a change
// made from it is refused rather than written unchecked.
Result<std::optional<std::string_view>> posted_base(const Json& body) {
  // There are three outcomes: no "base" succeeds with an empty value, a text succeeds with that
  // text, and anything else fails.
  const Json* base = json_member(body, "base");
  if (base == nullptr) return std::optional<std::string_view>();
  // The view points into the body's own string, so the body must outlive every use of the result.
  if (const std::string* text = json_text(base)) return std::optional<std::string_view>(*text);
  return fail(std::string(kBaseNotText));
}

}  // namespace

Status edit_save(const ClipRecord& clip, const Json& body, double duration,
                 const SlowMotionSettings& settings) {
  // A damaged recorder sidecar may give a length that no range can hold;
  // such a clip keeps no piece and the save says so.
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  // A body without a list of pieces is refused outright, while a missing "lentos" or "musica"
  // simply counts as empty.
  const Json* posted_pieces = json_member(body, "piezas");
  if (posted_pieces == nullptr || !posted_pieces->is_array()) return fail("faltan los pedazos");

  std::vector<EditPiece> pieces;
  JsonIter it = posted_pieces->begin();
  // The limit applies to pieces that passed the checks. Once it is reached, the rest of the posted
  // list is ignored without an error.
  while (pieces.size() < kMaxPostedItems) {
    auto piece = edit_pieces_from_request(it, posted_pieces->end(), duration);
    if (!piece) break;
    pieces.push_back(*piece);
  }
  // pieces_match compares by index, so the pieces must be in time order before they are set
  // against the proposal.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const EditPiece& x, const EditPiece& y) { return x.a < y.a; });
  double kept = 0;
  std::size_t kept_count = 0;
  for (const EditPiece& piece : pieces) {
    // Pieces switched off stay in the file but add nothing to the kept time. The half second below
    // is a total: two active pieces of 0.3 s give 0.6 and pass.
    if (!piece.on) continue;
    kept += piece.b - piece.a;
    ++kept_count;
  }
  if (kept < 0.5) return fail("Deja al menos un pedazo de medio segundo");

  std::vector<LabelledInterval> slow;
  if (const Json* lentos = json_member(body, "lentos"); lentos != nullptr && lentos->is_array()) {
    JsonIter slow_it = lentos->begin();
    while (slow.size() < kMaxPostedItems) {
      auto part = edit_slow_parts_from_request(slow_it, lentos->end(), duration);
      if (!part) break;
      slow.push_back(LabelledInterval{std::move(part->evento), part->a, part->b});
    }
  }
  // Parts are put in time order before they are merged, and the merged list is what gets compared,
  // stored and counted in the log.
  std::stable_sort(slow.begin(), slow.end(),
                   [](const LabelledInterval& x, const LabelledInterval& y) { return x.a < y.a; });
  std::vector<EditSlowPart> merged;
  for (LabelledInterval& part : intervals_merge(slow)) {
    merged.push_back(EditSlowPart{std::move(part.label), part.a, part.b});
  }

  // The proposal is worked out afresh from the same clip, duration and settings. The two flags
  // then record whether the saved lists equal it within the time tolerance.
  const EditRecord proposal = auto_slow_windows(clip, duration, settings);
  const bool lentos_auto = slow_parts_match(merged, proposal.lentos);
  const bool piezas_auto = pieces_match(pieces, proposal.piezas);

  Json piece_list = Json::array();
  for (const EditPiece& piece : pieces) {
    // Pieces are rounded only now, so the comparison and the kept total above use the exact posted
    // times.
    piece_list.push_back(
        Json{{"a", round_ms(piece.a)}, {"b", round_ms(piece.b)}, {"on", piece.on}});
  }
  Json slow_list = Json::array();
  for (const EditSlowPart& part : merged) {
    slow_list.push_back(Json{{"a", part.a}, {"b", part.b}, {"evento", part.evento}});
  }
  const Json no_music;
  const Json* posted_music = json_member(body, "musica");
  const std::vector<EditMusicItem> music =
      edit_music_parse(posted_music != nullptr ? *posted_music : no_music);
  Json music_list = Json::array();
  for (const EditMusicItem& item : music) music_list.push_back(music_item_json(item));

  Json file = Json::object();
  file["v"] = 2;
  file["clip"] = clip.id;
  file["guardado"] = local_time_text();
  file["lentos_auto"] = lentos_auto;
  file["piezas_auto"] = piezas_auto;
  file["piezas"] = std::move(piece_list);
  file["lentos"] = std::move(slow_list);
  file["microfono"] = posted_switch(body, "microfono");
  file["juego"] = posted_switch(body, "juego");
  file["musica"] = std::move(music_list);
  // The base is settled before anything is written, so a refused one leaves both the edit file and
  // the songs' sidecars untouched.
  auto base = posted_base(body);
  if (!base) return fail(std::move(base.error()));
  TLV_TRY(edit_write(clip.id, file, *base));

  for (const EditMusicItem& item : music) {
    // A song with neither origin nor credit leaves its sidecar alone. If either has text, both
    // members are written, the empty one included.
    if (item.origen.empty() && item.credito.empty()) continue;
    if (auto song = music_file(item.archivo)) {
      // The edit itself keeps the credit; the song's own copy is for its
      // next use, and the log says why it was not kept.
      if (Status kept = song_credit_write(*song, item.origen, item.credito); !kept) {
        log_line("[EDITAR] no se guardó el crédito de " + one_line(item.archivo) + ": " +
                 kept.error());
      }
    }
  }
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.1f", kept);
  log_line("[EDITAR] " + one_line(clip.id) + ": " + std::to_string(kept_count) + " pedazos (" +
           seconds + " s), " + std::to_string(merged.size()) + " cámaras lentas");
  return {};
}

// A reset accepts the same "base" as a save and hands it on to the deletion, so a malformed one is
// refused before anything is deleted.
Status edit_reset(std::string_view clip_id, const Json& body) {
  auto base = posted_base(body);
  if (!base) return fail(std::move(base.error()));
  return edit_delete(clip_id, *base);
}

}  // namespace tlv::edit
