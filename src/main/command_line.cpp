// Splitting the command line and choosing the one-shot mode: pure functions.
#include "main/command_line.h"

#include <algorithm>
#include <limits>

#include "base/files.h"
#include "os/cmdline.h"

namespace tlv::app {

std::vector<std::string> split_command_line(std::string_view line) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  // The program path: quotes only toggle quoting and are dropped.
  bool quoted = false;
  // Backslashes mean nothing special in this part, unlike in the words below. For "C:\My
  // App\a.exe" --quiet the loop stops at the blank after the closing quote.
  while (i < n) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    }
    ++i;
  }

  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun (a quote alone begins one)
  quoted = false;
  while (i < n) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      // Tests the flag and not the text, so that "" between blanks still gives an empty word.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      // The whole run is counted first, since its meaning depends on what follows. Before a quote,
      // two backslashes give one and the quote then toggles quoting; three give one and a literal
      // quote. Elsewhere, as in C:\dir, they stay as they are.
      std::size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        word.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          word.push_back('"');
          ++i;
        }
        // With an even count the quote is handled below as a quote.
      } else {
        word.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < n && line[i + 1] == '"') {
        word.push_back('"');  // two quotes inside quotes: a literal one
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    word.push_back(c);
    ++i;
  }
  // The last word has no blank after it to store it; a quote left open still yields its word.
  if (!word.empty() || quoted) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> command_line_words(int argc, char** argv) {
  if (auto line = os::process_command_line()) return split_command_line(*line);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

std::uint32_t parse_wait_pid(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at every digit, so the 64-bit value cannot wrap however long the word is: 4294967295
    // passes, 4294967296 gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

using Words = std::vector<std::string>;

Words::const_iterator find_word(const Words& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w);
}

bool has_word(const Words& words, std::string_view w) { return find_word(words, w) != words.end(); }

// The word after the first occurrence of `option`; empty when missing or last.
std::string value_after(const Words& words, std::string_view option) {
  auto it = find_word(words, option);
  if (it == words.end() || it + 1 == words.end()) return {};
  return *(it + 1);
}

}  // namespace

OneShot choose_one_shot_mode(const Words& words) {
  OneShot choice;
  auto apply = find_word(words, "--apply-update");
  // The distance counts the option itself, so 3 means both folders are there. With fewer words the
  // choice falls through to the modes below.
  if (apply != words.end() && words.end() - apply >= 3) {
    choice.mode = OneShotMode::ApplyUpdate;
    ApplyUpdateArgs& a = choice.apply;
    a.new_dir = path_from_utf8(*(apply + 1));
    a.install_dir = path_from_utf8(*(apply + 2));
    // Needs a fourth word; a flag standing in that place, such as "--quiet", parses as 0.
    if (words.end() - apply >= 4) a.wait_pid = parse_wait_pid(*(apply + 3));
    // Here "--version" carries a value, while alone it is a mode of its own, which is why
    // apply-update has to be tested first.
    a.new_version = value_after(words, "--version");
    a.old_version = value_after(words, "--from-version");
    a.quiet = has_word(words, "--quiet");
    a.no_relaunch = has_word(words, "--no-relaunch");
    return choice;
  }
  if (has_word(words, "--uninstall") || has_word(words, "--desinstalar")) {
    choice.mode = OneShotMode::Uninstall;
  } else if (has_word(words, "--version")) {
    choice.mode = OneShotMode::Version;
  }
  return choice;
}

}  // namespace tlv::app
