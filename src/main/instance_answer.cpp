/*
 * Sorts the raw HTTP reply from the recorded port into one of three outcomes. The program's
 * identifier must appear in it, then the installation name in the JSON body decides, and without
 * one the state of the recorded process does.
 */
#include "main/instance_answer.h"

#include "common/identity.h"
#include "common/json.h"

namespace tlv::app {

Answerer instance_answerer(std::string_view answer, std::string_view ours, bool record_pid_runs) {
  if (answer.find(kAppId) == std::string_view::npos) return Answerer::Nobody;
  const std::size_t head_end = answer.find("\r\n\r\n");
  const auto body = head_end == std::string_view::npos
                        ? std::nullopt
                        : json_parse(answer.substr(head_end + 4));
  if (body && body->is_object()) {
    auto it = body->find("instalacion");
    if (it != body->end() && it->is_string())
      return it->get<std::string>() == ours ? Answerer::ThisInstallation
                                            : Answerer::OtherInstallation;
  }
  // Reached when the reply has no blank line, its body is not a JSON object, or the name is absent
  // or no string.
  return record_pid_runs ? Answerer::ThisInstallation : Answerer::OtherInstallation;
}

}  // namespace tlv::app
