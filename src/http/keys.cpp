// Job keys and titles of the actions; the page finds an export's job by its
// key prefix, and the job list shows the titles.
#include "http/routes.h"

namespace tlv::http {

// Builds the strings that identify and label background jobs. A key is a fixed prefix plus the
// parts that tell two jobs of one kind apart; a title is text for display. render_format reduces a
// request body to one of two words, the same word that export_job_title tests for: nothing but an
// exact "horizontal" string under "formato" gives "horizontal", and a body that is not an object
// gives "vertical".
std::string render_format(const Json& body) {
  if (body.is_object()) {
    auto it = body.find("formato");
    if (it != body.end() && it->is_string() && it->get<std::string>() == "horizontal")
      return "horizontal";
  }
  return "vertical";
}

// The format is part of the key, so the horizontal and the vertical export of one clip count as
// two different jobs.
std::string export_job_key(const std::string& format, const std::string& clip_id) {
  return "exp:" + format + ":" + clip_id;
}

std::string export_job_title(const std::string& format, const std::string& caption) {
  // The std::string around the separator is needed: the conditional yields a plain char pointer,
  // and two of those cannot be added.
  return (format == "horizontal" ? "Horizontal 16:9" : "Vertical 9:16") + std::string(" · ") +
         caption;
}

std::string montage_job_key(const std::string& format, const std::string& digest) {
  return "mont:" + format + ":" + digest;
}

std::string montage_job_title(std::size_t clips, const std::string& format) {
  return "Montaje de " + std::to_string(clips) + " clips · " + format;
}

std::string ai_job_key(const std::string& clip_id) { return "ia:" + clip_id; }
std::string ai_job_title(const std::string& caption) { return "IA · " + caption; }

std::string recipe_title(const Json& recipe) {
  if (recipe.is_object()) {
    auto it = recipe.find("titulo");
    // The type test has to come first, because get<std::string>() throws on a JSON value of
    // another type.
    if (it != recipe.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  return "Video del Director IA";
}

std::string director_job_key(const std::string& digest) { return "director:" + digest; }
std::string director_job_title(const std::string& title) { return "🧠 " + title; }

std::string director_ai_job_title(std::size_t clips) {
  return "🧠 Analizando " + std::to_string(clips) + " clip(s) con IA";
}

std::string publish_job_key(const std::string& red, const std::string& video_text) {
  return "pub:" + red + ":" + video_text;
}

std::string publish_job_title(const std::string& red, const std::string& file_name) {
  return (red == "youtube" ? "YouTube" : "TikTok (borrador)") + std::string(" · ") + file_name;
}

}  // namespace tlv::http
