// The plan of a recipe: kills chosen by period, filters, order and count,
// their effects and cuts, the song, and the notices that explain shortfalls.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>

#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "director/internal.h"
#include "director/text_format.h"

namespace tlv::director {
namespace {

// std::from_chars takes no leading plus, so it is removed first. The whole piece must be a number
// that fits: "07" gives 7, while "7a", an empty piece and an overflow give none.
std::optional<std::int64_t> signed_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Counts calendar days, not hours. "semana" keeps today and the six days before it, and "mes"
// today and the thirty before. A clip dated after today has a negative difference and passes both.
// An unknown period keeps everything.
bool period_keeps(std::string_view periodo, std::int64_t clip_day, std::int64_t today) {
  const std::int64_t diff = today - clip_day;
  if (periodo == "hoy") return diff == 0;
  if (periodo == "ayer") return diff == 1;
  if (periodo == "semana") return diff < 7;
  if (periodo == "mes") return diff < 31;
  return true;
}

std::size_t recipe_count(const Json& recipe) {
  const Json& n = json_member_or_null(recipe, "cantidad");
  // Numbers can be stored unsigned or signed, so both forms are read. A normalised recipe already
  // holds 1 to 20; the 5 is the same default that normalisation uses.
  if (n.is_number_unsigned()) return static_cast<std::size_t>(n.get<std::uint64_t>());
  if (n.is_number_integer() && n.get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(n.get<std::int64_t>());
  }
  return 5;
}

// Kills ordered and counted: the best or the newest first, then the kept
// ones back in time order.
void order_and_count(std::vector<PlanKill>& kills, const Json& recipe, std::size_t count) {
  if (json_member_or_null(recipe, "orden") == "mejores") {
    std::ranges::stable_sort(kills, [](const PlanKill& a, const PlanKill& b) {
      // std::strong_order is a total order even for floating-point values that include NaN, where
      // a plain "greater than" would break the sort's contract. Equal scores fall back to the
      // newer kill.
      const std::strong_ordering score = std::strong_order(a.puntuacion, b.puntuacion);
      if (score != 0) return score > 0;
      return a.fecha_hora > b.fecha_hora;
    });
  } else {
    std::ranges::stable_sort(
        kills, [](const PlanKill& a, const PlanKill& b) { return a.fecha_hora > b.fecha_hora; });
  }
  if (kills.size() > count) kills.resize(count);
  // With kills at 10:00, 11:00 and 12:00 and a count of 2, the newest-first sort keeps 12:00 and
  // 11:00, and this one returns 11:00, 12:00. The front is now the oldest kept kill, which
  // pending_ids relies on.
  std::ranges::stable_sort(
      kills, [](const PlanKill& a, const PlanKill& b) { return a.fecha_hora < b.fecha_hora; });
}

// Lists the clips still to be analysed that might change the choice. Needs the chosen kills in
// time order.
Json pending_ids(std::vector<PendingClip> pending, const std::vector<PlanKill>& chosen,
                 std::size_t count) {
  std::ranges::stable_sort(pending, [](const PendingClip& a, const PendingClip& b) {
    return a.fecha_hora > b.fecha_hora;
  });
  Json ids = Json::array();
  for (const PendingClip& clip : pending) {
    // The clips are sorted newest first, so the limit drops the oldest.
    if (ids.size() == 30) break;
    // While kills are missing, each pending clip is of interest; once the count is full, only
    // those newer than the oldest chosen kill. The count is at least 1, so an empty choice stops
    // at the first test and front() is not reached.
    if (chosen.size() < count || clip.fecha_hora > chosen.front().fecha_hora)
      ids.push_back(clip.id);
  }
  return ids;
}

double montage_length(const std::vector<PlanSegment>& segments) {
  double total = 0;
  for (const PlanSegment& segment : segments) total += segment.timeline.salida;
  // Rounded to tenths of the unit after summing, so the segments' rounding errors do not add up:
  // 12.34 becomes 123 tenths, then 12.3. No segments give 0.
  return std::round(total * 10) / 10;
}

}  // namespace

// Days since 1970-01-01 in the Gregorian calendar, so that two dates can be subtracted. Needs
// three numbers parted by dashes; a missing or unreadable one gives none.
std::optional<std::int64_t> date_to_day_number(std::string_view text) {
  std::int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dash = text.find('-');
    // Only the third piece may lack a dash after it.
    if (dash == std::string_view::npos && i < 2) return std::nullopt;
    auto value = signed_piece(text.substr(0, dash));
    if (!value) return std::nullopt;
    parts[i] = *value;
    text = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
  }
  // Wide arithmetic: any 64-bit year, month and day, and a result that does
  // not fit gives none.
  __extension__ typedef __int128 Wide;
  const Wide month = parts[1];
  // The year is counted from March, which puts the leap day at its end, so January and February
  // belong to the year before. For 1970-01-01 that makes y 1969, era 4, yoe 369 and doy 306, and
  // the sum below comes to 0.
  const Wide y = month <= 2 ? Wide(parts[0]) - 1 : Wide(parts[0]);
  // Division truncates toward zero; taking 399 off a negative year makes it round down, which
  // keeps yoe between 0 and 399.
  const Wide era = (y >= 0 ? y : y - 399) / 400;
  const Wide yoe = y - 400 * era;
  const Wide doy = (153 * ((month + 9) % 12) + 2) / 5 + parts[2] - 1;
  const Wide days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + doy - 719468;
  if (days < INT64_MIN || days > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(days);
}

namespace {

// The text elements of an array, in order; anything else gives none.
std::vector<std::string> json_string_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

PlanResult director_plan_over(const Json& posted, std::vector<clips::ClipRecord> all,
                              std::string_view today, const std::function<bool()>& cancel) {
  PlanResult result;
  Json recipe = recipe_normalize(posted);

  const Json& period = json_member_or_null(recipe, "periodo");
  const std::string periodo = period.is_string() ? period.get<std::string>() : "todo";
  const std::optional<std::int64_t> day = date_to_day_number(today);
  // Indexes into result.clips are used from the candidates to the final JSON, so the list is
  // completed here and must not be reordered or shortened later.
  for (clips::ClipRecord& clip : all) {
    const std::optional<std::int64_t> clip_day = date_to_day_number(clip.fecha);
    // The period can only exclude a clip when both dates are readable; a clip with an unreadable
    // date stays in.
    if (!clip_day || !day || period_keeps(periodo, *clip_day, *day)) {
      result.clips.push_back(std::move(clip));
    }
  }

  CandidateFilter filter;
  filter.excluir = json_string_list(json_member_or_null(recipe, "excluir"));
  filter.requiere = json_string_list(json_member_or_null(recipe, "requiere"));
  const Json& weapon = json_member_or_null(recipe, "arma");
  // A null weapon leaves the filter without one.
  if (weapon.is_string()) filter.arma = weapon.get<std::string>();
  std::vector<PendingClip> pending;
  std::vector<PlanKill> chosen = plan_kill_candidates(result.clips, filter, pending);

  const std::size_t count = recipe_count(recipe);
  order_and_count(chosen, recipe, count);
  // Taken before kills past the clip's end are dropped: those have notices of their own and must
  // not also be reported as kills that were not found.
  const std::size_t n = chosen.size();
  Json pendientes = pending_ids(std::move(pending), chosen, count);
  const std::size_t m = pendientes.size();

  plan_kills_time(chosen, result.clips);
  // Before the effects: "primera" and "ultima" are the kills that stay.
  const std::vector<double> lengths = plan_clip_lengths(chosen, result.clips);
  std::vector<std::string> left_out = plan_kills_past_end_drop(chosen, result.clips, lengths);
  plan_effects(chosen, result.clips, json_member_or_null(recipe, "efectos"));
  // Only a JSON false turns slow motion off.
  result.segments = plan_segments(chosen, result.clips, lengths,
                                  json_member_or_null(recipe, "camara_lenta") != false,
                                  clips::slow_motion_defaults(), cancel);

  MusicChoice music = plan_music(recipe, music::music_library_list());
  result.song = std::move(music.song);
  // The kills left out come first: when none stays, the montage fails with
  // the reason.
  std::vector<std::string> notices = std::move(left_out);
  for (std::string& notice : music.avisos) notices.push_back(std::move(notice));
  // Goes in front of the notices gathered so far, since it explains why the montage is empty.
  // Pending clips get their own text because analysing them may turn up kills.
  if (n == 0 && m > 0) {
    notices.insert(notices.begin(),
                   format_text("No encontré bajas que cumplan el pedido entre los clips "
                               "analizados. Hay {} clip(s) sin analizar con IA: analízalos para "
                               "saber con qué arma fueron.",
                               {std::to_string(m)}));
  } else if (n == 0) {
    notices.insert(notices.begin(),
                   "No encontré bajas que cumplan el pedido. Prueba con otro periodo o sin "
                   "filtros.");
  }
  // With none found, the notice above has already said so.
  if (n > 0 && n < count) {
    notices.push_back(format_text("Pediste {} bajas y solo encontré {}.",
                                  {std::to_string(count), std::to_string(n)}));
  }
  if (n > 0 && m > 0) {
    notices.push_back(format_text(
        "{} clip(s) con bajas no están analizados con IA, así que no sé con qué arma fueron: "
        "analízalos para que entren si son con {}.",
        {std::to_string(m), filter.arma.value_or("esa arma")}));
  }

  Json plan = Json::object();
  // The recipe is moved away here, so references into it, such as period and weapon, must not be
  // read from this point on. The period and weapon texts used above are copies.
  plan["receta"] = std::move(recipe);
  plan["bajas"] = plan_kills_json(result.segments, result.clips);
  // The number of segments in the montage, not of clips that passed the period.
  plan["clips"] = static_cast<std::uint64_t>(result.segments.size());
  plan["duracion"] = montage_length(result.segments);
  plan["musica"] = std::move(music.musica);
  plan["pendientes"] = std::move(pendientes);
  plan["sin_genero"] = static_cast<std::uint64_t>(music.sin_genero);
  plan["canciones"] = static_cast<std::uint64_t>(music.canciones);
  Json avisos = Json::array();
  for (std::string& notice : notices) avisos.push_back(std::move(notice));
  plan["avisos"] = std::move(avisos);
  result.plan = std::move(plan);
  return result;
}

// Takes the first ten characters of the local time as today's date. The clips are listed anew on
// each call.
PlanResult director_plan(const Json& recipe, const std::function<bool()>& cancel) {
  const std::string today = local_time_text().substr(0, 10);
  return director_plan_over(recipe, clips::clip_list(clips_folder(), std::nullopt), today,
                            cancel);
}

// Returns only the JSON; the segments, clips and song of the result are discarded.
Json director_plan_route(const Json& recipe) { return director_plan(recipe).plan; }

}  // namespace tlv::director
