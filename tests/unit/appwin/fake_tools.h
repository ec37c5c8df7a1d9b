#pragma once
// A temporary folder of fake desktop tools: shell scripts named like the
// real programs that write their arguments, one per line, into
// "<name>.<pid>.args" beside themselves.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tlv::testing {

struct FakeTools {
  std::filesystem::path root;  // removed at the end
  std::filesystem::path bin;   // the only folder on PATH while it lives
  std::string old_path;

  FakeTools();
  ~FakeTools();
  // A tool that records its arguments; `keep_running` makes it stay alive
  // like a browser does.
  void add(const std::string& name, bool keep_running);
  // An "xprop" that describes the windows listed in "windows" beside it, one
  // per line: id|class|title|pid|state (state: normal, hidden or iconic).
  void add_xprop();
  void set_windows(const std::string& lines);
  // The recorded argument lists of one tool, oldest first by file name.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  std::vector<std::uint32_t> pids(const std::string& name) const;
};

// Waits until `ready` holds; the limit only turns a hang into a failure.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::seconds limit = std::chrono::minutes(5));

}  // namespace tlv::testing
