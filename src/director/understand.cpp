// A request in words becomes a recipe: one question to the AI with today's
// date, the request and the music library, the answer normalised.

#include "ai/ai.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "director/internal.h"
#include "director/text_format.h"

namespace tlv::director {
namespace {

// format_text fills the three empty brace pairs in order: date, request, library. Braces of the
// JSON examples are doubled so that they come out single. The keys and values named here are a
// contract with the code that reads the recipe: a sound name that kEffectSounds lacks, for
// example, is skipped when the montage is mixed. A line of the prompt ends only where \n is
// written, not where a literal ends.
constexpr std::string_view kPromptTemplate =
    "Eres el asistente de Tolvana, una app que arma videos para redes con los clips de Call of "
    "Duty: Warzone del\n"
    "jugador. Convierte su pedido en una RECETA. No inventes nada que no pida. Hoy es {}.\n"
    "\n"
    "Pedido del jugador: «{}»\n"
    "\n"
    "Su biblioteca de música (elige \"archivo\" solo si alguna encaja con lo que pide; si no hay "
    "género o no encaja, null):\n"
    "{}\n"
    "\n"
    "Reglas para llenar la receta:\n"
    "- cantidad: cuántas BAJAS (kills) junta (1–20). Si no dice número: 5.\n"
    "- orden: \"recientes\" (últimas, recientes, de hoy) o \"mejores\" (mejores, top, las más "
    "épicas).\n"
    "- periodo: \"hoy\", \"ayer\", \"semana\", \"mes\" o \"todo\".\n"
    "- arma: solo si pide un tipo de arma: francotirador (sniper, franco), tirador (DMR, "
    "marksman), fusil (rifle de asalto, AR),\n"
    "  subfusil (SMG, sub), ametralladora (LMG), escopeta (shotgun), pistola, lanzador (RPG, "
    "explosivos), cuerpo_a_cuerpo\n"
    "  (cuchillo, melee). Si no lo pide: null.\n"
    "- requiere: filtros que DEBEN cumplir todas las bajas: \"headshot\" (solo tiros a la "
    "cabeza), \"larga_distancia\",\n"
    "  \"multibaja\" (dobles/triples). OJO: «si es headshot haz X» NO es filtro, es un efecto con "
    "cuando \"headshot\".\n"
    "- formato: \"vertical\" (TikTok, Shorts, Reels; por defecto) u \"horizontal\" (YouTube "
    "normal, Twitch, Kick, 16:9).\n"
    "- camara_lenta: true salvo que pida sin cámara lenta.\n"
    "- efectos: lista de reglas. cuando: \"baja\" (en cada baja / balazo final / tiro definitivo "
    "/ cuando lo mata),\n"
    "  \"headshot\" (si es tiro a la cabeza: reemplaza a la regla de \"baja\" en esas bajas), "
    "\"larga_distancia\", \"multibaja\",\n"
    "  \"primera\" (la primera baja), \"ultima\" (la última baja / el gran final).\n"
    "  sonidos (0 a 3): \"explosion\" (explosión pequeña), \"explosion_fuerte\" (explosión "
    "grande/fuerte), \"fuegos\" (fuegos\n"
    "  artificiales), \"whoosh\" (zumbido/transición), \"golpe\" (golpe seco/impacto).\n"
    "  visuales (0 a 3): \"destello\" (flash), \"sacudida\" (temblor de pantalla), \"zoom\" "
    "(acercamiento de golpe). Para\n"
    "  «fuegos artificiales» pon el sonido \"fuegos\" y los visuales \"destello\" y \"zoom\".\n"
    "  volumen: 0.5 suave, 1 normal, 1.5 más fuerte.\n"
    "- musica: null si no pide música. Si pide: {{\"genero\": \"lo que pidió (p. ej. rock "
    "pesado)\", \"archivo\": \"de la biblioteca o null\",\n"
    "  \"sincronizar\": \"primer_impacto\" (la parte más intensa/explosiva en los impactos; por "
    "defecto) | \"mejor_impacto\" |\n"
    "  \"inicio\", \"volumen\": 0.75}}.\n"
    "- audio_juego: false si pide quitar el sonido del juego o «solo música». voz: false si pide "
    "quitar su voz/micrófono o\n"
    "  «solo música».\n"
    "- titulo: título corto y llamativo para el video en español de México (máx. 60 caracteres, "
    "1 emoji, sin groserías).\n"
    "- resumen: una frase que diga qué vas a hacer, en segunda persona («Junto tus últimas 5 "
    "bajas con francotirador…»).\n"
    "- no_entendido: lista de cosas del pedido que no se pueden hacer con estas opciones (en "
    "español, cortas). Vacía si todo se pudo.\n"
    "\n"
    "Responde SOLO un objeto JSON con exactamente estas claves:\n"
    "{{\"titulo\": \"…\", \"resumen\": \"…\", \"cantidad\": 5, \"orden\": \"recientes\", "
    "\"periodo\": \"todo\", \"arma\": null, \"requiere\": [],\n"
    " \"formato\": \"vertical\", \"camara_lenta\": true,\n"
    " \"efectos\": [{{\"cuando\": \"baja\", \"sonidos\": [\"explosion\"], \"visuales\": "
    "[\"destello\"], \"volumen\": 1}}],\n"
    " \"musica\": null, \"audio_juego\": true, \"voz\": true, \"no_entendido\": []}}";

// Counts characters rather than bytes, so accents do not help a short request pass: "año" is four
// bytes but three characters. The loop relies on utf8_decode moving pos forward on each call.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) utf8_decode(text, pos);
  return n;
}

}  // namespace

// Depends on its arguments alone: the clock and the music library are read by the caller. The
// order of the list must match the places in the template.
std::string understand_prompt(std::string_view today, std::string_view request,
                              std::string_view library_json) {
  return format_text(kPromptTemplate, {today, request, library_json});
}

namespace {

// The library as the prompt lists it: the first 60 songs.
Json understand_library(const std::vector<music::SongRecord>& songs) {
  // The AI is asked to pick a song by its "archivo" value, so that value goes in exactly as the
  // library holds it.
  Json list = Json::array();
  for (const music::SongRecord& song : songs) {
    // The limit keeps a large library from swelling the prompt. Songs after the sixtieth in
    // library order are not offered to the AI.
    if (list.size() == 60) break;
    Json tags = Json::array();
    for (const std::string& tag : song.etiquetas) tags.push_back(tag);
    Json entry = Json::object();
    entry["archivo"] = song.archivo;
    entry["nombre"] = song.nombre;
    // An empty genre is sent as null, the form the prompt itself uses for something absent,
    // instead of as an empty string.
    entry["genero"] = song.genero.empty() ? Json(nullptr) : Json(song.genero);
    entry["etiquetas"] = std::move(tags);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

// The length is checked before the library is read or the AI asked, so a request under four
// characters costs neither. An error from the AI goes back to the caller as it is. On success the
// recipe has been normalised and also carries the request and the model's name.
Result<Json> director_understand(std::string_view request) {
  const std::string_view trimmed = unicode::trim(request);
  if (char_count(trimmed) < 4) return std::unexpected(std::string(kRequestTooShort));
  const std::string library = json_compact(understand_library(music::music_library_list()));
  // The first ten characters are the date. The AI needs it to make sense of words such as "hoy" or
  // "ayer" in the request.
  const std::string today = local_time_text().substr(0, 10);
  Result<Json> reply = ai::ai_ask_text(understand_prompt(today, trimmed, library));
  if (!reply) return std::unexpected(reply.error());

  // Normalising comes first and the two extra keys after it, so "pedido" holds the user's own
  // words whatever the reply contained. The stored copy is cut to 1000 characters, while the
  // prompt above received the whole trimmed request. director_create later copies "pedido" into
  // the export record.
  Json recipe = recipe_normalize(*reply);
  recipe["pedido"] = first_chars(trimmed, 1000);
  // Only an object can name its model, so the type is tested again before the iterator is read. In
  // any other case the key is still written, as null.
  auto model = reply->is_object() ? reply->find("_modelo") : reply->end();
  recipe["_modelo"] = reply->is_object() && model != reply->end() ? *model : Json(nullptr);
  // The request is the user's own text: one line in the log.
  log_line(format_text("[DIRECTOR] «{}» → {}",
                       {one_line(first_chars(trimmed, 120)), json_compact(recipe)}));
  return recipe;
}

}  // namespace tlv::director
