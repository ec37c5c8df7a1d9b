#pragma once
// Who answers on the port that this installation's instance record names.
#include <string_view>

namespace tlv::app {

enum class Answerer {
  Nobody,             // not this program at all: the record is stale
  ThisInstallation,   // a running copy of this installation: hand over to it
  OtherInstallation,  // another installation's copy took the port: start anyway
};

// `answer` is the raw reply to "/api/version" (status line, headers, body).
// A reply that names an installation counts as ours only when the name is
// `ours`. A copy too old to name one counts as ours only while the process
// that our record names still runs (`record_pid_runs`): after a crash, the
// port belongs to whoever took it since.
Answerer instance_answerer(std::string_view answer, std::string_view ours, bool record_pid_runs);

}  // namespace tlv::app
