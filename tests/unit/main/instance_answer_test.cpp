// Who answers on the port of the instance record: this installation's copy,
// another installation's, or not this program at all.
#include <gtest/gtest.h>

#include <string>

#include "main/instance_answer.h"

using namespace tlv::app;

namespace {

// Content-Length is the body's size in bytes, so the result is a complete HTTP reply.
std::string reply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// A reply that does not mention the program counts as Nobody, even while the recorded process
// runs. If it carries an installation text, comparing that with ours decides, and the process
// state changes nothing. Without one, the process state decides: running means this installation,
// gone means another.
TEST(InstanceAnswerer, Table) {
  const std::string ours = "0123456789abcdef";
  const std::string mine = reply(R"({"version":"0.5.27","app":"tolvana","instalacion":"0123456789abcdef"})");
  const std::string theirs = reply(R"({"version":"0.5.27","app":"tolvana","instalacion":"fedcba9876543210"})");
  // This reply has no "instalacion" member, so there is nothing to compare with ours.
  const std::string old = reply(R"({"version":"0.5.20","app":"tolvana"})");
  const struct {
    const char* what;
    std::string answer;
    // Whether the process named in the instance record is still running; the function gets this as
    // an argument and the test needs no real process.
    bool pid_runs;
    Answerer want;
  } cases[] = {
      {"silent peer", "", true, Answerer::Nobody},
      {"another program", reply(R"({"ok":true})"), true, Answerer::Nobody},
      {"ours", mine, false, Answerer::ThisInstallation},
      {"ours, record pid gone", mine, true, Answerer::ThisInstallation},
      {"another installation", theirs, true, Answerer::OtherInstallation},
      {"another installation, pid gone", theirs, false, Answerer::OtherInstallation},
      {"installation not a text", reply(R"({"app":"tolvana","instalacion":12})"), false,
       Answerer::OtherInstallation},
      {"old copy, record pid runs", old, true, Answerer::ThisInstallation},
      {"old copy, record pid gone", old, false, Answerer::OtherInstallation},
      {"names tolvana, no JSON, pid runs", reply("tolvana"), true, Answerer::ThisInstallation},
      {"names tolvana, no JSON, pid gone", reply("tolvana"), false, Answerer::OtherInstallation},
      {"cut before the body", "HTTP/1.0 200 OK\r\nX: tolvana", false, Answerer::OtherInstallation},
  };
  for (const auto& c : cases)
    EXPECT_EQ(instance_answerer(c.answer, ours, c.pid_runs), c.want) << c.what;
}
