// The two free-music libraries: their request addresses, one query per
// thread, and the channel that brings the answers back to the search.
//
// The Jamendo client id rides in the query string, so request addresses are
// never logged, not even on errors.
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "common/clock.h"
#include "music/internal.h"
#include "net/net.h"
#include "os/system.h"

namespace tlv::music {

struct AnswerQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<ProviderAnswer> answers;
  std::size_t senders = 0;
  bool listening = true;
};

namespace {

constexpr std::uint32_t kQueryTimeoutMs = 15'000;
// Longest test-hook delay honoured; anything longer waits as good as for ever.
constexpr std::uint64_t kMaxFakeDelaySeconds = 100'000'000;

std::string joined_plus(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '+';
    out += part;
  }
  return out;
}

// "TLV_MUSICA_LENTO": digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> fake_delay_seconds() {
  const std::optional<std::string> value = os::env_get("TLV_MUSICA_LENTO");
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seconds;
}

// The parser's own description of what is wrong, with line and column.
Result<Json> parse_with_reason(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("JSON con marca de orden de bytes");
  if (!json_depth_within(text)) return fail("JSON anidado demasiado hondo");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    std::string_view what = e.what();
    if (const std::size_t tag_end = what.find("] "); what.starts_with('[') &&
                                                     tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return fail(std::string(what));
  }
}

// The answer file of the test hook, chosen by the source's name.
Result<Json> fake_answer(std::string_view source, const std::string& folder) {
  const bool jamendo = source == kJamendo;
  if (!jamendo) {
    if (const std::optional<std::uint64_t> seconds = fake_delay_seconds()) {
      const std::uint64_t capped = std::min(*seconds, kMaxFakeDelaySeconds);
      sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(capped) * 1000));
    }
  }
  const std::filesystem::path file =
      path_from_utf8(folder) / (jamendo ? "jamendo.json" : "openverse.json");
  Result<std::string> text = read_file_bytes(file);
  if (!text) return fail(text.error());
  if (!utf8_valid(*text)) return fail("el archivo no es texto UTF-8");
  return parse_with_reason(*text);
}

}  // namespace

std::string query_form_encode_char(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
    return std::string(1, static_cast<char>(byte));
  }
  if (byte == ' ') return "+";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'%', kHex[byte >> 4], kHex[byte & 0x0F]};
}

std::string query_form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) out += query_form_encode_char(static_cast<unsigned char>(c));
  return out;
}

std::string openverse_url(const Json& plan) {
  return std::string(kOpenverseBase) + "?q=" + query_form_encode(plan_query_text(plan)) +
         "&category=music&page_size=20&mature=false";
}

std::string jamendo_url(const Json& plan, std::string_view client_id) {
  std::string url = std::string(kJamendoBase) + "?client_id=" + query_form_encode(client_id) +
                    "&format=json&limit=20&include=musicinfo&audiodlformat=mp32&audioformat=mp32";
  // Each tag is encoded on its own before the join, so that a tag from the
  // AI holding "&" or "#" cannot add parameters; the tables' tags are plain
  // letters and come out unchanged.
  std::vector<std::string> tags = plan_jamendo_tags(plan);
  for (std::string& tag : tags) tag = query_form_encode(tag);
  if (tags.empty()) {
    url += "&search=" + query_form_encode(plan_query_text(plan));
  } else {
    url += "&fuzzytags=" + joined_plus(tags) + "&order=popularity_total";
  }
  if (const std::vector<std::string> speeds = plan_speed_words(plan); !speeds.empty()) {
    url += "&speed=" + joined_plus(speeds);
  }
  if (plan_instrumental(plan)) url += "&vocalinstrumental=instrumental";
  return url;
}

AnswerSender::AnswerSender(std::shared_ptr<AnswerQueue> q) : queue(std::move(q)) {
  std::lock_guard hold(queue->lock);
  ++queue->senders;
}

AnswerSender::AnswerSender(AnswerSender&& other) noexcept : queue(std::move(other.queue)) {}

AnswerSender::~AnswerSender() {
  if (!queue) return;
  {
    std::lock_guard hold(queue->lock);
    --queue->senders;
  }
  queue->ready.notify_all();
}

void AnswerSender::send(ProviderAnswer answer) {
  if (!queue) return;
  {
    std::lock_guard hold(queue->lock);
    if (!queue->listening) return;
    queue->answers.push_back(std::move(answer));
  }
  queue->ready.notify_all();
}

std::shared_ptr<AnswerQueue> answer_queue_make() { return std::make_shared<AnswerQueue>(); }

std::optional<ProviderAnswer> answer_wait(AnswerQueue& queue,
                                          std::chrono::steady_clock::time_point deadline) {
  std::unique_lock hold(queue.lock);
  queue.ready.wait_until(hold, deadline,
                         [&] { return !queue.answers.empty() || queue.senders == 0; });
  if (queue.answers.empty()) return std::nullopt;
  ProviderAnswer answer = std::move(queue.answers.front());
  queue.answers.pop_front();
  return answer;
}

void answer_queue_close(AnswerQueue& queue) {
  std::lock_guard hold(queue.lock);
  queue.listening = false;
  queue.answers.clear();
}

namespace {

// One query (or, under the test hook TLV_MUSICA_FAKE, the answer file).
Result<Json> music_provider_query(std::string_view source, const std::string& url) {
  if (const std::optional<std::string> folder = os::env_get("TLV_MUSICA_FAKE")) {
    return fake_answer(source, *folder);
  }
  std::string body;
  const net::HttpReply reply =
      net::http_request("GET", url, {"Accept: application/json"}, "", kQueryTimeoutMs,
                        net::progress_continue, net::body_collect(body));
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail("respondió " + std::to_string(reply->status));
  std::optional<Json> parsed = json_parse(body);
  if (!parsed) return fail("respuesta rara");
  return std::move(*parsed);
}

}  // namespace

void music_provider_fetch(std::string source, std::string url, AnswerSender sender) {
  Result<Json> result = music_provider_query(source, url);
  sender.send(ProviderAnswer{std::move(source), std::move(result)});
}

}  // namespace tlv::music
