// What the AI is told about a clip.
#include <cmath>

#include "ai/ai.h"
#include "ai/internal.h"

namespace tlv::ai {

// Keeps the order of the kills and drops those from a source other than "mrv", so the result can
// be empty for a clip that does have kills.
std::vector<Json> kill_marks_for_ai(const std::vector<clips::KillRecord>& kills) {
  std::vector<Json> marks;
  for (const clips::KillRecord& kill : kills) {
    if (kill.fuente != "mrv") continue;
    Json mark = Json::object();
    // JSON has no NaN or infinity: such a second goes out as null, and the kill itself still
    // counts.
    mark["segundo"] = std::isfinite(kill.segundo) ? Json(kill.segundo) : Json();
    mark["enemigo"] = kill.enemigo ? Json(*kill.enemigo) : Json();
    mark["medallas"] = Json(kill.medallas);
    marks.push_back(std::move(mark));
  }
  return marks;
}

// Puts the whole prompt together from fixed text and three pieces that depend on the clip. A
// missing gamertag or killcam turns its piece into an empty string, so the sentences around it
// close up and no placeholder reaches the model.
std::string clip_analysis_prompt(const clips::ClipRecord& clip,
                                 const std::optional<std::string>& gamertag) {
  const std::string gamer = gamertag ? "El jugador se llama «" + *gamertag + "». " : "";
  const std::vector<Json> marks = kill_marks_for_ai(clip.kills);
  std::string marks_piece;
  // Decided on the filtered marks, not on clip.kills: a clip whose kills all come from other
  // sources also asks the model to find them itself. The two texts exclude each other, so the
  // model is never told to search while holding a list.
  if (marks.empty()) {
    marks_piece =
        "No hay marcas: encuentra tú las bajas (tarjeta ELIMINATED abajo al centro, calavera "
        "arriba a la derecha que sube, killfeed).";
  } else {
    // Wrapped in one array and written compactly, so that the list stays inside its sentence on
    // the prompt's second line.
    Json list = Json::array();
    for (const Json& m : marks) list.push_back(m);
    marks_piece =
        "Mirvo ya detectó estas bajas (segundo en que aparece la tarjeta ELIMINATED, los disparos "
        "que la causan van justo antes): " +
        json_compact(list);
  }
  // One decimal, the same precision the prompt asks of the model: a killcam at 12.34 is told as
  // second 12.3.
  const std::string killcam =
      clip.killcam ? " En el segundo " + fixed(*clip.killcam, 1) +
                         " empieza una killcam (vista del enemigo): ignórala, no es del jugador."
                   : "";
  // One element is one line of the prompt. Neighbouring literals without a comma join into the
  // same line, so a comma added or lost moves a line break without any compile error. Empty
  // elements are the blank lines between sections. The template near the end sets the key names
  // and the allowed words of the reply, so a change there changes the shape of what comes back.
  const std::string lines[] = {
      "Eres editor de videos de Call of Duty: Warzone para TikTok, YouTube Shorts, Twitch y Kick.",
      "El video es la vista en primera persona del jugador. " + gamer + marks_piece + killcam,
      "",
      "Necesito marcar con precisión los IMPACTOS del jugador a los enemigos para poner cámara "
      "lenta solo en los momentos",
      "importantes. Revisa cuadro por cuadro: marcadores de impacto (la X blanca o roja en la mira), "
      "sonido de impacto,",
      "enemigo derribado (cae al suelo), tarjeta ELIMINATED, rotura de placas. Da cada segundo con "
      "un decimal contado desde el",
      "inicio del archivo. «importancia» 1–5: 5 = el tiro que derriba o elimina, o un tiro a la "
      "cabeza decisivo; 1 = roce.",
      "Marca como \"baja\" el impacto que elimina y como \"derribo\" el que tumba. En dobles "
      "bajas, cada baja es su propio momento.",
      "Si no se ve con claridad, no lo inventes. Nunca digas ni insinúes que alguien hace trampa.",
      "",
      "Además, evalúa el clip para redes: qué tan espectacular es (0–100: 90+ = jugada increíble, "
      "60 = buena, 30 = normal),",
      "un título corto y llamativo en español de México (sin groserías, máximo 70 caracteres, con "
      "1 emoji), una descripción",
      "de 1–2 frases y 4–6 hashtags en minúsculas. «portada» = el segundo con el mejor cuadro para "
      "la miniatura.",
      "",
      "Responde SOLO con un objeto JSON válido con exactamente estas claves:",
      "{",
      " \"impactos\": [{\"segundo\": 4.2, \"tipo\": \"impacto|derribo|baja\", \"importancia\": 1, "
      "\"motivo\": \"qué pasa (p. ej. tiro a la cabeza a media distancia)\"}],",
      " \"bajas\": [{\"segundo\": 4.6, \"enemigo\": \"nombre si se lee o null\", \"arma\": \"arma "
      "del jugador si se reconoce o null\", \"categoria\": "
      "\"francotirador|tirador|fusil|subfusil|ametralladora|escopeta|pistola|lanzador|cuerpo_a_"
      "cuerpo|otra|null\", \"headshot\": false, \"distancia\": \"corta|media|larga\", \"motivo\": "
      "\"cómo fue la baja en una frase\"}],",
      " \"puntuacion\": 70,",
      " \"titulo\": \"…\",",
      " \"descripcion\": \"…\",",
      " \"hashtags\": [\"#warzone\", \"…\"],",
      " \"portada\": 4.6",
      "}",
  };
  std::string prompt;
  for (const std::string& line : lines) {
    // Comparing addresses tells the first line from the rest, even from one with equal text. The
    // break goes before each later line, so the prompt ends without one.
    if (&line != &lines[0]) prompt += '\n';
    prompt += line;
  }
  return prompt;
}

}  // namespace tlv::ai
