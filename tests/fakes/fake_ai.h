#pragma once
// Fake Gemini and Cloudflare Workers AI services over TLS with the test CA,
// speaking the requests of the program's AI clients. Replies are scripted per
// model (a sequence whose last entry repeats) and every request is recorded.
#include <memory>
#include <string>
#include <vector>

#include "fake_server.h"

namespace tlv::fakes {

inline constexpr const char* kGeminiHost = "generativelanguage.googleapis.com";
inline constexpr const char* kCloudflareHost = "api.cloudflare.com";

// A 200 generateContent reply whose parts hold these texts; with
// `thought_first` a first part marked as the model's reasoning comes before.
Reply gemini_answer(const std::vector<std::string>& texts, bool thought_first = false);
// An error reply of the Gemini API: {"error":{"code":..,"message":..}}.
Reply gemini_error(int status, const std::string& message);

struct FakeGemini {
  FakeGemini();
  FakeServer server;

  // Replies of generateContent for one model, in order; the last repeats.
  // Models without a script answer 404 "model not found".
  void script(const std::string& model, std::vector<Reply> replies);
  // The model list page (GET /v1beta/models).
  void models(Reply reply);
  // The upload start; by default 200 with x-goog-upload-url.
  void upload_start(Reply reply);
  // The upload transfer (finalize); by default 200 with files/abc123.
  void upload_finish(Reply reply);
  // States of files/abc123 in order, the last repeats (default ACTIVE).
  void file_states(std::vector<std::string> states);

  std::vector<Received> received() const { return server.received(); }
  // The requests to one path (and method), oldest first.
  std::vector<Received> requests(const std::string& method, const std::string& path) const;
  std::vector<Received> generate_requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct FakeCloudflare {
  FakeCloudflare();
  FakeServer server;
  std::string account = "cuenta0123";

  // Run replies for one model path, in order (the last repeats).
  void run(const std::string& model, std::vector<Reply> replies);
  void chat(Reply reply);
  void search(Reply reply);
  std::string run_path(const std::string& model) const;
  std::string chat_path() const;
  std::vector<Received> requests(const std::string& path) const;
};

// {"result":{"response": <response>, "usage": {...}}} as a 200 reply; the
// response is JSON text put in as it is (a string must be quoted).
Reply cloudflare_run_reply(const std::string& response_json);
// {"errors":[{"message": ..}]} with the status.
Reply cloudflare_error(int status, const std::string& message);

}  // namespace tlv::fakes
