/*
 * Reads the test settings from the environment and turns the host list into a lookup by name.
 * test_host_port parses the variable anew on each call, so a change takes effect at the next
 * lookup. Names are lowered on both sides, which makes the match ignore case.
 */
#include "web/test_hooks.h"

#include <charconv>

#include "common/ascii.h"
#include "os/system.h"

namespace tlv::web {
namespace {

// Blanks around the entries and their parts: spaces and tabs only.
constexpr std::string_view kBlanks = " \t";

std::string env_text(const char* name) { return os::env_get(name).value_or(std::string()); }

}  // namespace

std::vector<HostMapping> parse_test_hosts(std::string_view text) {
  std::vector<HostMapping> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma), kBlanks);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t eq = entry.find('=');
    // A bad entry is skipped alone; those after it still count.
    if (eq == std::string_view::npos) continue;
    const std::string_view host = trim(entry.substr(0, eq), kBlanks);
    const std::string_view where = trim(entry.substr(eq + 1), kBlanks);
    constexpr std::string_view kLoopback = "127.0.0.1:";
    if (host.empty() || !where.starts_with(kLoopback)) continue;
    const std::string_view digits = where.substr(kLoopback.size());
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // An empty port fails here as well, since from_chars reports an error without digits.
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
      continue;
    }
    out.push_back({lower_ascii(host), static_cast<std::uint16_t>(port)});
  }
  return out;
}

std::optional<std::uint16_t> test_host_port(std::string_view host) {
  const std::string raw = env_text("TLV_TEST_HOSTS");
  if (raw.empty()) return std::nullopt;
  const std::string wanted = lower_ascii(host);
  for (const HostMapping& m : parse_test_hosts(raw)) {
    // The first of several entries for one name wins.
    if (m.host == wanted) return m.port;
  }
  return std::nullopt;
}

std::string test_ca_file() { return env_text("TLV_TEST_CA"); }

}  // namespace tlv::web
