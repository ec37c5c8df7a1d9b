// The clip list served from memory. One listing scans each folder it needs
// once (the day and category folders, and the data folder's "marcas", "ia"
// and "ediciones"), takes one stamp (size, write time, identity) of every
// file that exists, and rebuilds a clip's record and list entry only when a
// stamp it was built from changed; a file that is not in its folder's scan
// costs no failed open. The parsed statistics are kept the same way.
#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "common/file_name.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "base/sweep.h"
#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "os/file_stamp.h"
#include "os/folder_list.h"

namespace fs = std::filesystem;

namespace tlv::clips {
namespace {

using os::FileStamp;

constexpr std::string_view kCategories[] = {"Bajas", "Muertes", "Manual"};

// Names of one folder's entries, lower-cased: a file system that ignores
// letter case may open a name that differs in case, so such a name must not
// count as missing (an extra open that fails costs only time).
using FolderNames = std::unordered_set<std::string>;

std::string name_key(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string key(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  return utf8_lower(utf8_lossy(name));
}

struct ScannedEntry {
  fs::path path;     // as the listing gave it: the folder joined with the name
  std::string name;  // the name as UTF-8 text
};

struct ScannedFolder {
  fs::path path;
  FolderNames names;
  std::vector<ScannedEntry> entries;  // in the order the listing returned them
};

// Says once per folder and process that a folder could not be read: every
// listing scans it again.
void tell_unreadable_once(const std::string& why) {
  static std::mutex lock;
  static std::unordered_set<std::string> told;
  {
    std::lock_guard hold(lock);
    if (told.size() >= 256) told.clear();
    if (!told.insert(why).second) return;
  }
  log_line("[CLIPS] No se pudo leer la carpeta " + why);
}

ScannedFolder scan_folder(const fs::path& folder) {
  ScannedFolder out;
  out.path = folder;
  auto listed = os::folder_list(folder);
  if (!listed) {
    // A category folder that is missing is no fault; one that is there and
    // cannot be read is told, or its clips would vanish without a word.
    if (os::entry_kind(folder) != os::EntryKind::missing) tell_unreadable_once(listed.error());
    return out;
  }
  for (os::FolderEntry& entry : *listed) {
    std::string name = path_to_utf8(entry.path.filename());
    // A save beside the clips that a crash cut short leaves its temporary.
    if (is_own_temporary_name(name) && remove_if_stale_temporary(entry)) continue;
    out.names.insert(name_key(name));
    out.entries.push_back(ScannedEntry{std::move(entry.path), std::move(name)});
  }
  return out;
}

// The recorder's settings file as one listing saw it. Finding the file may
// mean a look at the running processes, so it happens only for a clip whose
// microphone source depends on it, and once per listing.
struct RecorderSettings {
  FileStamp stamp;
  std::string mic;  // [audio] "microfono"
  bool known = false;
};

// What the listing under way knows of the folders it scanned, by the
// folder's path as the listing formed it.
struct ListingScope {
  std::unordered_map<fs::path::string_type, const ScannedFolder*> folders;
  RecorderSettings recorder;
  void add(const ScannedFolder& folder) { folders.emplace(folder.path.native(), &folder); }
};
thread_local ListingScope* t_scope = nullptr;

struct ScopeGuard {
  explicit ScopeGuard(ListingScope& scope) : previous(t_scope) { t_scope = &scope; }
  ~ScopeGuard() { t_scope = previous; }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ListingScope* previous;
};

const RecorderSettings& recorder_settings(ListingScope& scope);

FileStamp stamp_of(const fs::path& path) {
  if (!file_may_exist(path)) return {};
  return os::file_stamp(path);
}

// The stamp of the file `name` in a scanned folder; no query for a name the
// scan did not see.
FileStamp stamp_in(const ScannedFolder& folder, const std::string& name) {
  if (!folder.names.contains(name_key(name))) return {};
  return os::file_stamp(folder.path / path_from_utf8(name));
}

// The listing's name test: the name, lower-cased, ends in ".mp4". Only the
// ASCII letters M and P lower-case to "m" and "p", so the last four bytes
// decide.
bool listed_as_video(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'p' && tail[3] == '4';
}

// The name of a clip's own files in the data folder "ia" and "ediciones":
// the id without its trailing ".mp4" endings, file-name safe. Its flash
// cache in "marcas" has a name of its own (flash_cache_name).
std::string data_file_name(std::string_view id) {
  while (id.ends_with(".mp4")) id.remove_suffix(4);
  return file_slug(id) + ".json";
}

// The recorder's sidecar names beside a clip: ".mp4" (lower case only) gives
// way to the extension.
std::string beside_name(std::string_view name, std::string_view extension) {
  if (name.ends_with(".mp4")) name.remove_suffix(4);
  return std::string(name) + std::string(extension);
}

// ---- process-wide memory, behind one lock ------------------------------------

struct StatsMemory {
  fs::path file;
  FileStamp stamp;
  std::shared_ptr<const ClipStats> stats;
  std::uint64_t generation = 0;
};

// What a list entry was computed with besides the clip's own files.
struct SharedInputs {
  double velocidad_lenta = 0, segundos_antes = 0, segundos_despues = 0;
  bool operator==(const SharedInputs&) const = default;
};

struct ClipMemory {
  FileStamp clip, sidecar, analysis, ia;
  std::uint64_t stats_generation = 0;
  std::size_t stats_print = 0;
  std::shared_ptr<const ClipRecord> record;  // null: the file is no clip
  std::vector<FileStamp> entry_inputs;       // edit, flash cache, microphone files
  std::uint64_t shared_generation = 0;
  std::shared_ptr<const std::string> entry;  // null until an entry was asked for
  std::int64_t puntuacion = 0;
  std::uint64_t seen = 0;
};

struct Memory {
  std::mutex mutex;
  StatsMemory stats;
  SharedInputs shared;
  std::uint64_t shared_generation = 0;
  std::uint64_t listings = 0;
  FileStamp recorder_stamp;
  std::string recorder_mic;
  bool recorder_known = false;
  fs::path root;
  std::unordered_map<std::string, ClipMemory> clips;  // by clip id, under `root`
};

Memory& memory() {
  static Memory m;
  return m;
}

// A clip's lines of the statistics and the match lines they name, as one
// number: a record rebuilt only when its own lines changed, not whenever the
// recorder adds a line for another clip.
std::size_t stats_print(const ClipStats& stats, const std::string& id) {
  auto found = stats.por_clip.find(id);
  if (found == stats.por_clip.end()) return 0;
  Json printed = Json::array();
  for (const Json& line : found->second) {
    printed.push_back(line);
    if (const std::string* match = json_text(json_member(line, "partida"))) {
      auto it = stats.partidas.find(*match);
      if (it != stats.partidas.end()) printed.push_back(it->second);
    }
  }
  return std::hash<std::string>{}(json_compact(printed)) | 1;
}

// The files the microphone source may look at: beside the clip, and the
// recorder's settings.
void mic_inputs(const ClipRecord& clip, std::vector<FileStamp>& out) {
  const std::string* mode = json_text(json_member(clip.audio, "microfono"));
  if (mode != nullptr && (*mode == "integrado" || *mode == "no")) return;
  if (t_scope != nullptr) out.push_back(recorder_settings(*t_scope).stamp);
  fs::path folder = clip.path.parent_path();
  if (const std::string* file = json_text(json_member(clip.audio, "archivo_microfono"))) {
    if (name_stays_in_folder(*file)) {
      out.push_back(stamp_of(folder / path_from_utf8(*file)));
    }
  }
  std::string stem = path_to_utf8(clip.path.stem());
  for (const char* extension : {"m4a", "wav", "aac", "opus", "mp3"}) {
    out.push_back(stamp_of(folder / path_from_utf8(stem + "_mic." + extension)));
  }
}

// One clip of the walk with the stamps of its record's files.
struct Candidate {
  std::string id;
  fs::path path;
  std::string name;        // the file name
  std::string data_name;   // its files' name in the data folder
  const ScannedFolder* folder = nullptr;
  FileStamp clip, sidecar, analysis, ia;
  std::shared_ptr<const ClipRecord> record;
  std::shared_ptr<const std::string> entry;
  std::vector<FileStamp> entry_inputs;
  std::int64_t puntuacion = 0;
  std::size_t print = 0;
  bool record_valid = false;
};

struct Walk {
  fs::path root;
  std::shared_ptr<const ClipStats> stats;
  std::uint64_t stats_generation = 0;
  std::uint64_t listing = 0;
  std::uint64_t shared_generation = 0;
  std::vector<std::unique_ptr<ScannedFolder>> folders;
  ScannedFolder ia, marcas, ediciones;
  std::vector<Candidate> candidates;
  const EntryBuilder* entry_of = nullptr;  // set when the listing makes entries
};

std::pair<std::shared_ptr<const ClipStats>, std::uint64_t> stats_now(const fs::path& root) {
  const fs::path file = root / "estadisticas.jsonl";
  const FileStamp stamp = os::file_stamp(file);
  Memory& m = memory();
  {
    std::lock_guard lock(m.mutex);
    if (m.stats.stats && m.stats.file == file && m.stats.stamp == stamp) {
      return {m.stats.stats, m.stats.generation};
    }
  }
  auto parsed = std::make_shared<const ClipStats>(clip_stats_load(root));
  std::lock_guard lock(m.mutex);
  m.stats.file = file;
  m.stats.stamp = stamp;
  m.stats.stats = parsed;
  ++m.stats.generation;
  return {parsed, m.stats.generation};
}

// The recorder's settings, read again only when their file changed.
const RecorderSettings& recorder_settings(ListingScope& scope) {
  if (scope.recorder.known) return scope.recorder;
  scope.recorder.known = true;
  scope.recorder.stamp = os::file_stamp(sibling_folder() / "data" / "mirvo.ini");
  Memory& m = memory();
  {
    std::lock_guard lock(m.mutex);
    if (m.recorder_known && m.recorder_stamp == scope.recorder.stamp) {
      scope.recorder.mic = m.recorder_mic;
      return scope.recorder;
    }
  }
  if (scope.recorder.stamp.exists) {
    scope.recorder.mic = setting_get(sibling_settings(), "audio", "microfono");
  }
  std::lock_guard lock(m.mutex);
  m.recorder_known = true;
  m.recorder_stamp = scope.recorder.stamp;
  m.recorder_mic = scope.recorder.mic;
  return scope.recorder;
}

// The clips of the listing in walk order (days newest first, then Bajas,
// Muertes, Manual, then directory order). The folders are read in parallel
// with the data folders the listing needs (`more`).
void walk(const std::optional<std::string>& day, Walk& w,
          const std::vector<std::pair<fs::path, ScannedFolder*>>& more) {
  std::vector<std::string> days = day_folders(w.root);
  std::sort(days.begin(), days.end(), std::greater<>());
  struct Place {
    std::string day;
    std::string_view category;
  };
  std::vector<Place> places;
  for (const std::string& d : days) {
    if (day && *day != d) continue;
    for (std::string_view category : kCategories) places.push_back(Place{d, category});
  }
  w.folders.resize(places.size());
  // Starting threads costs more than a few days' folders take to read.
  const std::size_t threads = places.size() >= 12 ? parallel_file_threads() : 1;
  parallel_for(places.size() + more.size(), threads, [&](std::size_t i) {
    if (i >= places.size()) {
      *more[i - places.size()].second = scan_folder(more[i - places.size()].first);
      return;
    }
    w.folders[i] = std::make_unique<ScannedFolder>(
        scan_folder(w.root / path_from_utf8(places[i].day) / path_from_utf8(places[i].category)));
  });
  for (std::size_t i = 0; i < places.size(); ++i) {
    const ScannedFolder& folder = *w.folders[i];
    for (const ScannedEntry& entry : folder.entries) {
      if (!listed_as_video(entry.name)) continue;
      Candidate c;
      if (utf8_valid(entry.name)) {
        c.name = entry.name;
        c.path = entry.path;
      } else {
        c.name = utf8_lossy(entry.name);
        c.path = folder.path / path_from_utf8(c.name);
      }
      c.id = places[i].day + "/" + std::string(places[i].category) + "/" + c.name;
      c.data_name = data_file_name(c.id);
      c.folder = &folder;
      w.candidates.push_back(std::move(c));
    }
  }
}

// The stamps of every candidate's files, a folder's clips at a time: one
// folder lookup for its clips and sidecars and one for their AI caches.
void stamp_candidates(Walk& w) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, last) of one folder
  for (std::size_t i = 0; i < w.candidates.size();) {
    std::size_t j = i;
    while (j < w.candidates.size() && w.candidates[j].folder == w.candidates[i].folder) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  const std::size_t threads = w.candidates.size() >= 400 ? parallel_file_threads() : 1;
  parallel_for(runs.size(), threads, [&](std::size_t r) {
    const auto [first, last] = runs[r];
    const ScannedFolder& folder = *w.candidates[first].folder;
    std::vector<fs::path> names;
    std::vector<FileStamp*> slots;
    std::vector<fs::path> ia_names;
    std::vector<FileStamp*> ia_slots;
    auto wanted = [](const ScannedFolder& in, const std::string& name, FileStamp& slot,
                     std::vector<fs::path>& to, std::vector<FileStamp*>& at) {
      if (!in.names.contains(name_key(name))) return;  // no query for a name not seen
      to.push_back(path_from_utf8(name));
      at.push_back(&slot);
    };
    for (std::size_t i = first; i < last; ++i) {
      Candidate& c = w.candidates[i];
      names.push_back(c.path.filename());
      slots.push_back(&c.clip);
      wanted(folder, beside_name(c.name, ".json"), c.sidecar, names, slots);
      wanted(folder, beside_name(c.name, ".analisis.json"), c.analysis, names, slots);
      wanted(w.ia, c.data_name, c.ia, ia_names, ia_slots);
    }
    const std::vector<FileStamp> stamps = os::file_stamps_in(folder.path, names);
    for (std::size_t k = 0; k < stamps.size(); ++k) *slots[k] = stamps[k];
    if (!ia_names.empty()) {
      const std::vector<FileStamp> ia = os::file_stamps_in(w.ia.path, ia_names);
      for (std::size_t k = 0; k < ia.size(); ++k) *ia_slots[k] = ia[k];
    }
    // A clip that is gone has no files of its own to trust.
    for (std::size_t i = first; i < last; ++i) {
      Candidate& c = w.candidates[i];
      if (!c.clip.exists) c.sidecar = c.analysis = c.ia = FileStamp{};
    }
  });
}

// Takes the records and entries that memory still holds for unchanged files.
void recall(Walk& w, bool entries, const SharedInputs& shared) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  if (entries && !(m.shared == shared)) {
    m.shared = shared;
    ++m.shared_generation;
  }
  w.shared_generation = m.shared_generation;
  w.listing = ++m.listings;
  if (m.root != w.root) {
    m.root = w.root;
    m.clips.clear();
  }
  for (Candidate& c : w.candidates) {
    auto it = m.clips.find(c.id);
    if (it == m.clips.end()) continue;
    ClipMemory& held = it->second;
    held.seen = w.listing;
    if (!(held.clip == c.clip && held.sidecar == c.sidecar && held.analysis == c.analysis &&
          held.ia == c.ia)) {
      continue;
    }
    if (held.stats_generation != w.stats_generation) {
      // The statistics file changed: the record stays when this clip's own
      // lines did not.
      c.print = stats_print(*w.stats, c.id);
      if (held.stats_print != c.print) continue;
      held.stats_generation = w.stats_generation;
    }
    c.record = held.record;
    c.record_valid = true;
    if (entries && held.entry && held.shared_generation == w.shared_generation) {
      c.entry = held.entry;
      c.entry_inputs = held.entry_inputs;
      c.puntuacion = held.puntuacion;
    }
  }
}

// Builds what memory did not hold, outside the lock, and keeps it.
void build(Walk& w, bool entries, const SlowMotionSettings& settings) {
  Memory& m = memory();
  for (Candidate& c : w.candidates) {
    if (!c.clip.exists) continue;
    const bool record_built = !c.record_valid;
    if (record_built) {
      auto record = clip_record_load(w.root, c.id, *w.stats);
      c.record = record ? std::make_shared<const ClipRecord>(std::move(*record)) : nullptr;
      if (!c.print) c.print = stats_print(*w.stats, c.id);
      c.entry = nullptr;
    }
    bool entry_built = false;
    if (entries && c.record) {
      std::vector<FileStamp> inputs = {stamp_in(w.ediciones, c.data_name),
                                       stamp_in(w.marcas, flash_cache_name(c.id))};
      mic_inputs(*c.record, inputs);
      if (!c.entry || inputs != c.entry_inputs) {
        Json summary = (*w.entry_of)(*c.record, settings);
        c.puntuacion = json_int(json_member(summary, "puntuacion")).value_or(0);
        c.entry = std::make_shared<const std::string>(json_compact(summary));
        c.entry_inputs = std::move(inputs);
        entry_built = true;
      }
    }
    if (!record_built && !entry_built) continue;
    std::lock_guard lock(m.mutex);
    if (m.root != w.root) continue;  // another clips root took memory meanwhile
    ClipMemory& held = m.clips[c.id];
    held.seen = w.listing;
    if (record_built) {
      held.clip = c.clip;
      held.sidecar = c.sidecar;
      held.analysis = c.analysis;
      held.ia = c.ia;
      held.stats_generation = w.stats_generation;
      held.stats_print = c.print;
      held.record = c.record;
      held.entry = nullptr;
    }
    if (entry_built) {
      held.entry_inputs = c.entry_inputs;
      held.shared_generation = w.shared_generation;
      held.entry = c.entry;
      held.puntuacion = c.puntuacion;
    }
  }
}

// Clips that an all-days listing no longer found leave memory.
void forget_unseen(const Walk& w) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.clips, [&](const auto& item) { return item.second.seen < w.listing; });
}

std::vector<Candidate*> listed(const fs::path& root, const std::optional<std::string>& day,
                               bool entries, const SlowMotionSettings& settings, Walk& w) {
  w.root = root;
  std::tie(w.stats, w.stats_generation) = stats_now(root);
  const fs::path data = data_dir();
  std::vector<std::pair<fs::path, ScannedFolder*>> data_folders = {{data / "ia", &w.ia}};
  if (entries) {
    data_folders.emplace_back(data / "marcas", &w.marcas);
    data_folders.emplace_back(data / "ediciones", &w.ediciones);
  }
  walk(day, w, data_folders);

  ListingScope scope;
  scope.add(w.ia);
  if (entries) {
    scope.add(w.marcas);
    scope.add(w.ediciones);
  }
  for (const auto& folder : w.folders) scope.add(*folder);
  ScopeGuard guard(scope);
  stamp_candidates(w);

  SharedInputs shared;
  if (entries) shared = {settings.velocidad_lenta, settings.segundos_antes, settings.segundos_despues};
  recall(w, entries, shared);
  build(w, entries, settings);
  if (!day) forget_unseen(w);

  std::vector<Candidate*> out;
  for (Candidate& c : w.candidates) {
    if (c.record) out.push_back(&c);
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate* a, const Candidate* b) {
    return std::tie(a->record->fecha, a->record->hora) >
           std::tie(b->record->fecha, b->record->hora);
  });
  return out;
}

}  // namespace

bool file_may_exist(const fs::path& path) {
  const ListingScope* scope = t_scope;
  if (scope == nullptr) return true;
  auto it = scope->folders.find(path.parent_path().native());
  if (it == scope->folders.end()) return true;
  return it->second->names.contains(name_key(path_to_utf8(path.filename())));
}

std::optional<Json> json_read_listed(const fs::path& path, std::size_t max_bytes) {
  if (!file_may_exist(path)) return std::nullopt;
  return json_read_file(path, max_bytes);
}

std::string recorder_mic_setting() {
  if (t_scope != nullptr) return recorder_settings(*t_scope).mic;
  return setting_get(sibling_settings(), "audio", "microfono");
}

std::shared_ptr<const ClipStats> clip_stats_current(const fs::path& clips_root) {
  return stats_now(clips_root).first;
}

std::vector<ClipRecord> clip_list(const fs::path& clips_root,
                                  const std::optional<std::string>& day) {
  Walk w;
  std::vector<ClipRecord> out;
  for (Candidate* c : listed(clips_root, day, false, {}, w)) out.push_back(*c->record);
  return out;
}

std::vector<ListedEntry> clip_list_entries_with(const fs::path& clips_root,
                                                const std::optional<std::string>& day,
                                                const SlowMotionSettings& settings,
                                                const EntryBuilder& entry_of) {
  Walk w;
  w.entry_of = &entry_of;
  std::vector<ListedEntry> out;
  for (Candidate* c : listed(clips_root, day, true, settings, w)) {
    out.push_back(ListedEntry{c->entry, c->puntuacion});
  }
  return out;
}

}  // namespace tlv::clips
