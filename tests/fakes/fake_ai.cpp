/*
 * Builds JSON replies in the shape of the two AI services and registers them as routes on a
 * `FakeServer`. Scripted replies live in shared, locked state that the route handlers hold,
 * because requests are answered on connection threads while the test may still change the script.
 * Each request to a scripted route takes the next reply of its sequence. The server keeps the
 * requests, and the query methods filter copies of that record.
 */
#include "fake_ai.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tlv::fakes {
namespace {

using J = nlohmann::ordered_json;

Reply json_reply(int status, const J& body) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
               .body = body.dump()};
}

// Hands out the replies of a script one by one; the last one repeats.
struct Sequence {
  std::vector<Reply> replies;
  std::size_t next = 0;
  // With the replies 429 and 200, successive calls give 429, 200, 200 and so on. An empty script
  // answers 404. The caller must hold the lock that guards the sequence, as `next` changes on each
  // call.
  Reply take() {
    if (replies.empty()) return Reply{.status = 404};
    Reply r = replies[std::min(next, replies.size() - 1)];
    ++next;
    return r;
  }
};

}  // namespace

Reply gemini_answer(const std::vector<std::string>& texts, bool thought_first) {
  J parts = J::array();
  // The reasoning part carries `thought`, so a client has to skip it to find the real answer in
  // the later parts.
  if (thought_first) parts.push_back(J{{"text", "Pensando en el clip…"}, {"thought", true}});
  for (const auto& t : texts) parts.push_back(J{{"text", t}});
  J body = {{"candidates", J::array({J{{"content", J{{"parts", parts}, {"role", "model"}}}}})},
            {"usageMetadata", J{{"promptTokenCount", 12}, {"totalTokenCount", 30}}}};
  return json_reply(200, body);
}

Reply gemini_error(int status, const std::string& message) {
  return json_reply(status, J{{"error", J{{"code", status}, {"message", message}}}});
}

struct FakeGemini::State {
  std::mutex lock;
  std::map<std::string, Sequence> models;
  // The default upload reply says PROCESSING and the first poll says ACTIVE, so a client that
  // waits for ACTIVE polls once.
  Sequence states{{json_reply(200, J{{"name", "files/abc123"}, {"state", "ACTIVE"}})}};
  Reply start;
  Reply finish;
};

FakeGemini::FakeGemini()
    : server({.tls = Tls::Valid, .names = {kGeminiHost}}), state_(std::make_shared<State>()) {
  state_->start = Reply{.status = 200,
                        .headers = {{"X-Goog-Upload-URL",
                                     std::string("https://") + kGeminiHost +
                                         "/upload/v1beta/files?upload_id=sub1"}},
                        .body = "{}"};
  state_->finish = json_reply(
      200, J{{"file", J{{"name", "files/abc123"},
                        {"uri", std::string("https://") + kGeminiHost + "/v1beta/files/abc123"},
                        {"state", "PROCESSING"}}}});
  // The handlers share ownership of the state instead of pointing at this object, so it lives as
  // long as they do.
  auto st = state_;
  server.on("POST", "/upload/v1beta/files", [st](const Received& r) {
    std::lock_guard g(st->lock);
    // Both upload steps arrive at this path, because routes ignore the query with the upload id.
    // Only the command "start" gets the start reply; any other value, or no header, gets the
    // finish reply.
    return r.header("X-Goog-Upload-Command").value_or("") == "start" ? st->start : st->finish;
  });
  server.on("GET", "/v1beta/files/abc123", [st](const Received&) {
    std::lock_guard g(st->lock);
    return st->states.take();
  });
  server.on("DELETE", "/v1beta/files/abc123", Reply{.status = 200, .body = "{}"});
}

// A second call for the same model starts its new sequence from the first reply. The state's lock
// is let go before `server.on` takes the server's own, so the two are not held together.
void FakeGemini::script(const std::string& model, std::vector<Reply> replies) {
  {
    std::lock_guard g(state_->lock);
    state_->models[model] = Sequence{std::move(replies)};
  }
  auto st = state_;
  server.on("POST", "/v1beta/models/" + model + ":generateContent", [st, model](const Received&) {
    std::lock_guard g(st->lock);
    return st->models[model].take();
  });
}

// The newest route wins, so a later call replaces the earlier list.
void FakeGemini::models(Reply reply) { server.on("GET", "/v1beta/models", std::move(reply)); }

void FakeGemini::upload_start(Reply reply) {
  std::lock_guard g(state_->lock);
  state_->start = std::move(reply);
}

void FakeGemini::upload_finish(Reply reply) {
  std::lock_guard g(state_->lock);
  state_->finish = std::move(reply);
}

// Replaces the whole sequence, so polling starts again at the first state; an empty list makes
// each poll answer 404.
void FakeGemini::file_states(std::vector<std::string> states) {
  std::vector<Reply> replies;
  for (const auto& s : states) replies.push_back(json_reply(200, J{{"name", "files/abc123"}, {"state", s}}));
  std::lock_guard g(state_->lock);
  state_->states = Sequence{std::move(replies)};
}

std::vector<Received> FakeGemini::requests(const std::string& method, const std::string& path) const {
  std::vector<Received> out;
  for (auto& r : server.received()) {
    // `path` has no query string, so the argument must be given without one.
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<Received> FakeGemini::generate_requests() const {
  std::vector<Received> out;
  for (auto& r : server.received()) {
    // The suffix matches whatever the model, so calls to several models come back together in the
    // order they were recorded.
    if (r.method == "POST" && r.path.ends_with(":generateContent")) out.push_back(r);
  }
  return out;
}

// The argument must be valid JSON, or the parse throws: {"a":1} is embedded as an object, while
// plain text needs its own quotes.
Reply cloudflare_run_reply(const std::string& response_json) {
  J body = {{"result", J{{"response", J::parse(response_json)},
                         {"usage", J{{"prompt_tokens", 10}, {"completion_tokens", 20}}}}},
            {"success", true},
            {"errors", J::array()}};
  return json_reply(200, body);
}

Reply cloudflare_error(int status, const std::string& message) {
  // The status goes only into the HTTP line; the code in the body is the same for every error.
  return json_reply(status, J{{"success", false}, {"errors", J::array({J{{"code", 1000}, {"message", message}}})}});
}

FakeCloudflare::FakeCloudflare() : server({.tls = Tls::Valid, .names = {kCloudflareHost}}) {}

// `account` is read at the time of the call, so change it before registering routes; those already
// registered keep the old path.
std::string FakeCloudflare::run_path(const std::string& model) const {
  return "/client/v4/accounts/" + account + "/ai/run/" + model;
}
std::string FakeCloudflare::chat_path() const {
  return "/client/v4/accounts/" + account + "/ai/v1/chat/completions";
}

void FakeCloudflare::run(const std::string& model, std::vector<Reply> replies) {
  // The handler owns the sequence together with its mutex, so each call starts a fresh script
  // independent of earlier ones.
  auto seq = std::make_shared<std::pair<std::mutex, Sequence>>();
  seq->second.replies = std::move(replies);
  server.on("POST", run_path(model), [seq](const Received&) {
    std::lock_guard g(seq->first);
    return seq->second.take();
  });
}

void FakeCloudflare::chat(Reply reply) { server.on("POST", chat_path(), std::move(reply)); }

void FakeCloudflare::search(Reply reply) {
  server.on("GET", "/client/v4/accounts/" + account + "/ai/models/search", std::move(reply));
}

std::vector<Received> FakeCloudflare::requests(const std::string& path) const {
  std::vector<Received> out;
  for (auto& r : server.received()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace tlv::fakes
