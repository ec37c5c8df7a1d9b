// A clip's saved edit: its file in the data folder, how it is read leniently
// (a damaged item costs only that item), and the stamp that names it.
#include <algorithm>

#include "common/file_name.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/unicode.h"
#include "edit/edit.h"
#include "os/entry_kind.h"
#include "upd/sha.h"

namespace fs = std::filesystem;

namespace tlv::edit {
namespace {

// Other bytes are dropped, not replaced, and the limit counts kept bytes: "You-Tube 2" with a
// limit of 20 gives "YouTube2". The test uses literal ASCII ranges, so accented letters go too.
std::string ascii_alnum(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Both ends must be numbers, or the part is refused and next_valid moves on to the following one.
// A missing or non-boolean "on" counts as true.
std::optional<EditMusicPart> music_part(const Json& item) {
  auto a = json_number(json_member(item, "a"));
  auto b = json_number(json_member(item, "b"));
  if (!a || !b) return std::nullopt;
  // Clamping comes before the length test, so a part from -5 to 0.05 shrinks to 0–0.05 and is
  // refused, and one that lies wholly past 36000 ends up with no length.
  const double start = std::clamp(*a, 0.0, 36000.0);
  const double end = std::clamp(*b, 0.0, 36000.0);
  // Written as a negation so that a NaN difference is refused as well. A part whose end comes
  // before its start gives a negative length and is dropped, not swapped.
  if (!(end - start >= 0.1)) return std::nullopt;
  return EditMusicPart{round_ms(start), round_ms(end),
                       json_bool(json_member(item, "on")).value_or(true)};
}

std::optional<EditMusicItem> music_item(const Json& item) {
  // The file name is the one member a song cannot do without: if it is absent, not text or fails
  // the folder check, the whole item is refused. The other members fall back to defaults or are
  // brought into range.
  const std::string* archivo = json_text(json_member(item, "archivo"));
  if (archivo == nullptr || !name_stays_in_folder(*archivo)) return std::nullopt;
  EditMusicItem out;
  out.archivo = *archivo;
  const std::string* nombre = json_text(json_member(item, "nombre"));
  // The file name stands in only when "nombre" is absent or not text; an empty text is kept as the
  // name.
  out.nombre = first_chars(nombre ? *nombre : *archivo, 120);
  out.desde = std::clamp(json_number(json_member(item, "desde")).value_or(0.0), 0.0, 36000.0);
  out.vol = std::clamp(json_number(json_member(item, "vol")).value_or(1.0), 0.0, 2.0);
  out.on = json_bool(json_member(item, "on")).value_or(true);
  if (const std::string* origen = json_text(json_member(item, "origen"))) {
    out.origen = ascii_alnum(*origen, 20);
  }
  if (const std::string* credito = json_text(json_member(item, "credito"))) {
    // The text is trimmed before it is cut, so blanks at the front do not use up the 300
    // characters.
    out.credito = first_chars(unicode::trim(one_line(*credito)), 300);
  }
  const Json* partes = json_member(item, "partes");
  if (partes != nullptr && partes->is_array()) {
    JsonIter it = partes->begin();
    // The limit counts accepted parts, so refused ones take no place. The parser moves the
    // iterator itself, and an empty result means the list has ended.
    while (out.partes.size() < kMaxMusicParts) {
      auto part = edit_music_part_parse(it, partes->end());
      if (!part) break;
      out.partes.push_back(*part);
    }
    // Parts with the same start keep their stored order. Overlapping parts are not joined here.
    std::stable_sort(out.partes.begin(), out.partes.end(),
                     [](const EditMusicPart& x, const EditMusicPart& y) { return x.a < y.a; });
  }
  out.fundido = json_bool(json_member(item, "fundido")).value_or(false);
  return out;
}

// Times are taken as stored, with no clamping and no minimum length, because the clip's duration
// is not known here. posted_piece applies those bounds when an edit is saved.
std::optional<EditPiece> stored_piece(const Json& item) {
  auto a = json_number(json_member(item, "a"));
  auto b = json_number(json_member(item, "b"));
  if (!a || !b) return std::nullopt;
  return EditPiece{*a, *b, json_bool(json_member(item, "on")).value_or(true)};
}

// Either {"a", "b", "evento"} or the older event form {"t", "tipo", "texto", "on"}.
std::optional<EditSlowPart> stored_slow_part(const Json& item) {
  auto a = json_number(json_member(item, "a"));
  auto b = json_number(json_member(item, "b"));
  // When both numbers are present this form wins, even if the item also has "t", and its "on" is
  // not looked at.
  if (a && b) {
    const std::string* evento = json_text(json_member(item, "evento"));
    return EditSlowPart{evento ? *evento : std::string(), *a, *b};
  }
  auto t = json_number(json_member(item, "t"));
  // The result has no on/off member, so an event that was switched off is expressed by leaving it
  // out.
  if (!t || !json_bool(json_member(item, "on")).value_or(true)) return std::nullopt;
  const std::string* tipo = json_text(json_member(item, "tipo"));
  const std::string kind = tipo ? *tipo : "manual";
  // The stored event holds a single moment, so its range comes from the window for its kind. A
  // window that starts before the clip, say at -0.5, is cut to 0 on return; its end is left alone.
  const auto [start, end] = clips::event_window(kind, *t);
  const std::string* texto = json_text(json_member(item, "texto"));
  // A manual mark gets an empty label even when it carries text.
  std::string evento = kind != "manual" && texto ? *texto : std::string();
  return EditSlowPart{std::move(evento), std::max(start, 0.0), end};
}

// Runs `read` on list items from `it` until one gives a value.
template <class T, class F>
std::optional<T> next_valid(JsonIter& it, JsonIter end, F read) {
  while (it != end) {
    std::optional<T> value = read(*it);
    // The iterator moves on before the value is returned, so the caller's next call starts at the
    // following item. Without this a loop over the list would receive the same item forever.
    ++it;
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace

// Meant to be called in a loop with the same iterator: each call gives the next readable piece and
// passes over damaged ones, and an empty result means the end was reached. The three parsers below
// work the same way.
std::optional<EditPiece> edit_pieces_parse(JsonIter& it, JsonIter end) {
  return next_valid<EditPiece>(it, end, stored_piece);
}
std::optional<EditSlowPart> edit_slow_parts_parse(JsonIter& it, JsonIter end) {
  return next_valid<EditSlowPart>(it, end, stored_slow_part);
}
std::optional<EditMusicItem> edit_music_item_parse(JsonIter& it, JsonIter end) {
  return next_valid<EditMusicItem>(it, end, music_item);
}
std::optional<EditMusicPart> edit_music_part_parse(JsonIter& it, JsonIter end) {
  return next_valid<EditMusicPart>(it, end, music_part);
}

namespace {

// Keeps the first 8 of the digest's 32 bytes. The text serves both as part of a file name and as
// an edit's stamp, so changing its length or hash would stop clips from finding edits saved under
// their own name.
std::string digest16(std::string_view bytes) {
  const auto digest = upd::sha256(bytes);
  return upd::hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

// The clip an edit file says it belongs to; none for one that names none
// (damaged, not JSON, or written without it).
std::optional<std::string> stored_clip(std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::nullopt;
  std::optional<Json> value = json_parse(bytes);
  if (!value) return std::nullopt;
  const std::string* clip = json_text(json_member(*value, "clip"));
  if (clip == nullptr) return std::nullopt;
  return *clip;
}

// Whatever is not reported missing counts as there, including an entry that cannot be read as a
// file. This is what separates "no edit" from "an edit that cannot be read".
bool file_there(const fs::path& path) {
  return os::entry_kind(path) != os::EntryKind::missing;
}

struct FoundEdit {
  fs::path path;
  std::optional<std::string> bytes;  // absent: no file, or one that cannot be read
};

// Ids that differ only in characters the file name turns into "_" share
// one name. The first clip saved keeps it; another clip whose name is held
// by that edit keeps its own under the name with a digest of its whole id,
// which no other id gives and every load finds again. A file that names no
// clip (damaged, or from before edits named theirs) counts as this clip's,
// as it always did.
FoundEdit edit_file_find(std::string_view clip_id) {
  // Repeated endings are all removed, so "a.mp4.mp4" gives the stem "a". The comparison is
  // case-sensitive, and the digest below still covers the whole id with its endings.
  std::string_view stem = clip_id;
  while (stem.ends_with(".mp4")) stem.remove_suffix(4);
  const fs::path folder = data_dir() / "ediciones";
  const std::string slug = file_slug(stem);
  const fs::path shared = folder / path_from_utf8(slug + ".json");
  const fs::path own = folder / path_from_utf8(slug + "." + digest16(clip_id) + ".json");
  // The clip's own name is tried before the shared one, so a clip that once received its own file
  // goes on finding it whatever happens to the shared file.
  if (clips::file_may_exist(own)) {
    auto bytes = read_file_bytes(own, kCapDocument);
    if (bytes) return {own, std::move(*bytes)};
    // A file that exists but cannot be read still settles the path. Falling through to the shared
    // name would hide it and might show another edit instead.
    if (file_there(own)) return {own, std::nullopt};
  }
  if (!clips::file_may_exist(shared)) return {shared, std::nullopt};
  auto bytes = read_file_bytes(shared, kCapDocument);
  if (!bytes) return {shared, std::nullopt};
  const std::optional<std::string> owner = stored_clip(*bytes);
  // No file was found under the own name above, so this result means the clip has no edit yet and
  // tells the caller where one belongs.
  if (owner && *owner != clip_id) return {own, std::nullopt};
  return {shared, std::move(*bytes)};
}

}  // namespace

fs::path edit_path(std::string_view clip_id) { return edit_file_find(clip_id).path; }

// The result tells three cases apart: no file, a file without usable JSON, and a parsed document.
// The stamp is taken from the raw bytes before any parsing, so a damaged file has one too, while
// an unreadable file leaves it at its default.
StoredEdit edit_read(std::string_view clip_id) {
  FoundEdit found = edit_file_find(clip_id);
  StoredEdit out;
  out.there = file_there(found.path);
  if (!found.bytes) return out;
  out.stamp = edit_stamp_of(*found.bytes);
  if (utf8_valid(*found.bytes)) out.file = json_parse(*found.bytes);
  return out;
}

std::optional<EditRecord> edit_of(const StoredEdit& stored) {
  if (!stored.file) return std::nullopt;
  return edit_parse(*stored.file);
}

std::vector<EditMusicItem> edit_music_parse(const Json& value) {
  std::vector<EditMusicItem> out;
  if (!value.is_array()) return out;
  JsonIter it = value.begin();
  while (out.size() < kMaxMusic) {
    auto item = edit_music_item_parse(it, value.end());
    if (!item) break;
    out.push_back(std::move(*item));
  }
  return out;
}

// Only the "piezas" list is required, and an empty one is accepted. Damaged entries are skipped
// one by one, and the other members may be missing without failing the record.
std::optional<EditRecord> edit_parse(const Json& value) {
  const Json* piezas = json_member(value, "piezas");
  if (piezas == nullptr || !piezas->is_array()) return std::nullopt;
  EditRecord edit;
  JsonIter it = piezas->begin();
  while (auto piece = edit_pieces_parse(it, piezas->end())) edit.piezas.push_back(*piece);
  if (const Json* lentos = json_member(value, "lentos"); lentos != nullptr && lentos->is_array()) {
    JsonIter slow = lentos->begin();
    while (auto part = edit_slow_parts_parse(slow, lentos->end())) {
      edit.lentos.push_back(std::move(*part));
    }
  }
  // Both switches stay unset when they hold no boolean, so the reader picks the default; edit_view
  // takes unset as true for both.
  edit.microfono = json_bool(json_member(value, "microfono"));
  edit.juego = json_bool(json_member(value, "juego"));
  if (const Json* musica = json_member(value, "musica")) edit.musica = edit_music_parse(*musica);
  return edit;
}

std::optional<EditRecord> edit_load(std::string_view clip_id) { return edit_of(edit_read(clip_id)); }

std::optional<std::string> edit_damage(std::string_view clip_id) {
  const StoredEdit stored = edit_read(clip_id);
  // An absent file is normal and gives no message. The text is for a file that exists but yields
  // no record, whether it could not be read, is not JSON or has no "piezas" list.
  if (!stored.there || edit_of(stored)) return std::nullopt;
  return "Tu edición guardada de este clip no se puede leer (el archivo está dañado): se usa la "
         "propuesta de Tolvana, y el archivo se quedó como estaba en " +
         path_to_utf8(edit_path(clip_id));
}

std::string edit_stamp_of(std::string_view bytes) { return digest16(bytes); }

// Reads the file again on each call, so the answer reflects what is stored now and not an earlier
// read.
std::string edit_stamp(std::string_view clip_id) { return edit_read(clip_id).stamp; }

}  // namespace tlv::edit
