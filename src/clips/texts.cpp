// Ready-made titles, descriptions and hashtags for each network a video can
// go to. The AI's proposal wins when the clip has one; otherwise the texts
// come from the kills, the match and the songs the caller names.
#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "common/ascii.h"

namespace tlv::clips {
namespace {

// Title, description, context and song credits are gathered once per clip, then turned into one
// post per network with its own tags and title limit. The posts are keyed by network, and the
// destinations of one orientation later pick theirs by that key. The gathered parts point to the
// clip instead of copying it, so the clip must outlive them.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  for (const std::string& t : tags) {
    if (ascii_iequals(t, tag)) return true;
  }
  return false;
}

// The tags every network shares, before each adds its own.
std::vector<std::string> shared_tags(const ClipRecord& clip) {
  std::vector<std::string> tags = {"#warzone", "#callofduty", "#cod", "#gaming"};
  if (clip.partida) {
    if (const std::string* modo = json_text(json_member(*clip.partida, "modo"))) {
      const std::string m = utf8_lower(*modo);
      // The modes are tested in this order, so a name with both "resurg" and "br" gets the
      // resurgence tag alone. "br" matches anywhere in the lower-cased name.
      if (m.find("resurg") != std::string::npos) {
        tags.emplace_back("#resurgence");
      } else if (m.find("battle") != std::string::npos || m.find("br") != std::string::npos) {
        tags.emplace_back("#battleroyale");
      }
    }
    if (const std::string* mapa = json_text(json_member(*clip.partida, "mapa"))) {
      const std::string name = alnum_lower(*mapa);
      // A map name with nothing left after the reduction would give a bare "#", so it adds no tag.
      if (!name.empty()) tags.push_back("#" + name);
    }
  }
  if (!clip.kills.empty()) {
    if (kills_have_medal(clip.kills, "headshot")) tags.emplace_back("#headshot");
    if (clip.kills.size() >= 2) tags.emplace_back("#multikill");
  }
  const Json* ai_tags = clip.ia ? json_member(*clip.ia, "hashtags") : nullptr;
  if (ai_tags != nullptr && ai_tags->is_array()) {
    int taken = 0;
    for (const Json& item : *ai_tags) {
      if (taken == 4) break;
      if (!item.is_string()) continue;
      // The limit of four counts the strings read, not the tags added: a proposal that is already
      // in the list uses up a place. Items that are not strings do not count.
      ++taken;
      const std::string& text = item.get_ref<const std::string&>();
      std::string tag = text.starts_with('#') ? text : "#" + text;
      if (!has_tag(tags, tag)) tags.push_back(std::move(tag));
    }
  }
  return tags;
}

}  // namespace

const std::array<PublishDestination, 5>& publish_destinations() {
  static const std::array<PublishDestination, 5> table = {{
      {"tiktok", "TikTok", "vertical", "https://www.tiktok.com/tiktokstudio/upload"},
      {"shorts", "YouTube Shorts", "vertical", "https://www.youtube.com/upload"},
      {"twitch", "Twitch", "horizontal", "https://dashboard.twitch.tv/"},
      {"kick", "Kick", "horizontal", "https://kick.com/dashboard"},
      {"youtube", "YouTube (normal)", "horizontal", "https://www.youtube.com/upload"},
  }};
  return table;
}

ClipTextParts clip_text_parts(const ClipRecord& clip, const std::vector<std::string>& songs) {
  ClipTextParts parts{&clip, {}, clip_context_line(clip), {}, {}};
  const Json* ai = clip.ia ? &*clip.ia : nullptr;
  // Title and description fall back separately, so an AI title can stand beside a description made
  // from the kills.
  auto ai_title = ai ? json_trimmed(json_member(*ai, "titulo")) : std::nullopt;
  parts.title = ai_title ? *ai_title : kill_streak_caption(clip.kills);

  if (auto ai_text = ai ? json_trimmed(json_member(*ai, "descripcion")) : std::nullopt) {
    parts.description = *ai_text;
  } else {
    std::vector<std::string> per_kill;
    for (const KillRecord& kill : clip.kills) per_kill.push_back(join(kill_labels(kill), ", "));
    // Commas join the labels of one kill and dots separate the kills, as in "Tiro a la cabeza,
    // Venganza · Baja". The context follows after a bar, or stands alone when there are no kills;
    // an AI description does not get it.
    parts.description = join(per_kill, " · ");
    if (!parts.context.empty()) {
      parts.description += parts.description.empty() ? parts.context : " | " + parts.context;
    }
  }
  // Each song brings its own leading newline, so the credits can be appended to a description
  // directly and add nothing when there are no songs.
  for (const std::string& song : songs) parts.credits += "\n🎵 " + song;
  return parts;
}

Json network_post_text(const ClipTextParts& parts, std::string_view key, std::size_t limit) {
  std::vector<std::string> tags = shared_tags(*parts.clip);
  if (key == "tiktok") {
    tags.insert(tags.end(), {"#fyp", "#parati", "#warzoneclips"});
  } else if (key == "shorts") {
    tags.insert(tags.begin(), "#shorts");
  } else if ((key == "twitch" || key == "kick") && tags.size() > 6) {
    // The cut keeps the front of the list: the four fixed tags survive and at most two of the
    // clip's own follow.
    tags.resize(6);
  }
  std::vector<std::string> line;
  for (std::string& tag : tags) {
    // Drops a tag identical to the one just before it. Testing for an empty line first keeps
    // back() from being called on an empty vector.
    if (line.empty() || line.back() != tag) line.push_back(std::move(tag));
  }
  const std::string hashtags = join(line, " ");

  std::string title = parts.title;
  if (key != "tiktok" && !parts.context.empty()) title += " | " + parts.context;
  const std::string suffix = key == "shorts" ? " #Shorts" : "";
  const std::size_t suffix_length = utf8_length(suffix);
  // The title is cut before the suffix is added, so the suffix survives: a limit of 100 less the 8
  // characters of " #Shorts" leaves 92 for the title. The comparison keeps the unsigned
  // subtraction from wrapping around when the limit is smaller than the suffix.
  const std::size_t room = limit > suffix_length ? limit - suffix_length : 0;
  title = first_chars(title, room) + suffix;

  Json out = Json::object();
  out["titulo"] = std::move(title);
  out["descripcion"] = parts.description + parts.credits + "\n\n" + hashtags;
  out["hashtags"] = hashtags;
  return out;
}

// The limits apply to the titles; descriptions are not shortened. The keys must match the "clave"
// values of the destinations table, or a destination would find no text.
Json clip_texts_from_parts(const ClipTextParts& parts) {
  static constexpr std::pair<std::string_view, std::size_t> kLimits[] = {
      {"tiktok", 150}, {"shorts", 100}, {"youtube", 100}, {"twitch", 140}, {"kick", 140}};
  Json out = Json::object();
  for (const auto& [key, limit] : kLimits) {
    out[std::string(key)] = network_post_text(parts, key, limit);
  }
  return out;
}

std::vector<Json> destinations_json(std::string_view orientation, const Json& texts) {
  std::vector<Json> out;
  for (const PublishDestination& row : publish_destinations()) {
    if (row.formato != orientation) continue;
    const Json* entry = json_member(texts, row.clave);
    // Works on a copy, so the given texts stay unchanged. A destination without a text entry is
    // still listed, with just its key, name and upload address.
    Json item = entry != nullptr && entry->is_object() ? *entry : Json::object();
    item["clave"] = std::string(row.clave);
    item["nombre"] = std::string(row.nombre);
    item["subir"] = std::string(row.subir);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tlv::clips
