/*
 * Plays TikTok's side of an inbox upload and judges the client as it goes. An init request sets
 * the chunk plan, each PUT is then compared with that plan and hashed, and status requests are
 * counted and answered. A wrong request does not stop the run: the first complaint is kept for
 * fault(). Handlers run on server threads and share the plan, hash and scripts under one mutex.
 * The scripts are public and filled without that lock, so set them before the client starts.
 */
#pragma once
// TikTok's inbox upload over TLS on 127.0.0.1: the initialisation and the
// status on the Open API host (the OAuth fake's server, which holds the
// access tokens), the chunk PUTs on an upload host of their own. The fake
// checks the bearer token, the announced chunk plan against each PUT's
// Content-Range and length, and keeps a SHA-256 of the bytes in order so
// large uploads need no copy.
#include <openssl/evp.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_oauth.h"

namespace pubtest {

inline constexpr const char* kTiktokUploadHost = "open-upload.tiktokapis.com";

struct FakeTiktokPost {
 private:
  // First, so they outlive the upload server's threads.
  std::mutex m;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};

 public:
  explicit FakeTiktokPost(FakeOAuth& api_) : api(api_) {
    // The digest has to be ready before the routes are registered, because a PUT feeds it at once.
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
    api.server.on("POST", "/v2/post/publish/inbox/video/init/",
                  [this](const tlv::fakes::Received& r) { return init(r); });
    api.server.on("POST", "/v2/post/publish/status/fetch/",
                  [this](const tlv::fakes::Received& r) { return status(r); });
    upload.on("PUT", "/upload/", [this](const tlv::fakes::Received& r) { return chunk(r); });
  }

  static tlv::fakes::Reply json_reply(int code, const tlv::Json& body) {
    return {.status = code,
            .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
            .body = body.dump()};
  }
  // With with_id false this is a success answer that lacks publish_id, for use in init_script.
  static tlv::Json init_ok(bool with_id = true) {
    tlv::Json data = {{"upload_url", std::string("https://") + kTiktokUploadHost +
                                         "/upload/?upload_id=77&upload_token=sube-tok-9"}};
    if (with_id) data["publish_id"] = "v_inbox_file~v2.77";
    return {{"data", data}, {"error", {{"code", "ok"}, {"message", ""}, {"log_id", "l1"}}}};
  }
  static tlv::fakes::Reply status_reply(const std::string& state, const tlv::Json& reason = {}) {
    tlv::Json data = {{"status", state}};
    // A null reason leaves fail_reason out of the answer instead of sending it as null.
    if (!reason.is_null()) data["fail_reason"] = reason;
    return json_reply(200, {{"data", data}, {"error", {{"code", "ok"}}}});
  }

  // Replies used instead of the normal answers, in order; the last status
  // reply repeats.
  std::deque<tlv::fakes::Reply> init_script, chunk_script, status_script;
  // Called with the index of each chunk as it arrives (before the answer).
  std::function<void(std::size_t)> on_chunk;

  // Raw Content-Range values in order of arrival; a PUT without the header adds an empty string.
  std::vector<std::string> ranges() {
    std::lock_guard hold(m);
    return seen_ranges;
  }
  std::string digest() {
    std::lock_guard hold(m);
    // Finalising ends a digest context, so a copy is finalised. The running hash stays usable and
    // digest() can be called between chunks.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, sha.get());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(copy, out, &n);
    EVP_MD_CTX_free(copy);
    return oracle_hex(std::string(reinterpret_cast<char*>(out), n));
  }
  int status_calls() {
    std::lock_guard hold(m);
    return statuses;
  }
  std::string fault() {
    std::lock_guard hold(m);
    return first_fault;
  }

  // The registered handlers hold this object's address, so a copied or moved fake would leave them
  // pointing at the old one.
  FakeTiktokPost(const FakeTiktokPost&) = delete;
  FakeTiktokPost& operator=(const FakeTiktokPost&) = delete;

  FakeOAuth& api;
  tlv::fakes::FakeServer upload{{.tls = tlv::fakes::Tls::Valid, .names = {kTiktokUploadHost}}};

 private:
  // Later complaints are dropped, since they often follow from the first. The caller must hold m.
  void note(const std::string& why) {
    if (first_fault.empty()) first_fault = why;
  }
  bool authorised(const tlv::fakes::Received& r) {
    auto auth = r.header("Authorization").value_or("");
    return auth.rfind("Bearer ", 0) == 0 && api.access_token_valid(auth.substr(7)) &&
           r.header("Content-Type") == "application/json; charset=UTF-8";
  }

  tlv::fakes::Reply init(const tlv::fakes::Received& r) {
    // Checked before m is taken, so the lock is not held during the call into the OAuth fake.
    bool ok = authorised(r);
    std::lock_guard hold(m);
    if (!ok) note("init sin permiso");
    auto body = tlv::json_parse(r.body).value_or(tlv::Json());
    // The plan is recorded even when a scripted or refusing answer follows. A body without
    // source_info leaves the previous plan in place.
    if (body.is_object() && body.contains("source_info")) {
      const auto& info = body["source_info"];
      size = info.value("video_size", std::uint64_t{0});
      chunk_size = info.value("chunk_size", std::uint64_t{0});
      count = info.value("total_chunk_count", std::uint64_t{0});
    }
    if (!init_script.empty()) {
      auto reply = init_script.front();
      init_script.pop_front();
      return reply;
    }
    if (!ok) return json_reply(401, {{"error", {{"code", "access_token_invalid"}}}});
    return json_reply(200, init_ok());
  }

  tlv::fakes::Reply chunk(const tlv::fakes::Received& r) {
    std::size_t index = 0;
    {
      std::lock_guard hold(m);
      // The index counts PUTs received, whatever answer they got, so a chunk sent again is judged
      // as the next one.
      index = seen_ranges.size();
      std::string range = r.header("Content-Range").value_or("");
      seen_ranges.push_back(range);
      std::uint64_t first = index * chunk_size;
      // The last chunk takes the remainder. With size 25, chunk_size 10 and count 2, the ranges
      // are 0-9 and 10-24, and the second body must hold 15 bytes.
      std::uint64_t last = index + 1 >= count ? size - 1 : first + chunk_size - 1;
      std::string expected = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(size);
      if (range != expected) note("rango " + range + " en vez de " + expected);
      if (r.body.size() != last - first + 1) note("trozo de " + std::to_string(r.body.size()));
      if (r.header("Authorization")) note("token en la subida");
      if (r.header("Content-Type") != "video/mp4") note("tipo");
      if (r.target != "/upload/?upload_id=77&upload_token=sube-tok-9") note("dirección");
      EVP_DigestUpdate(sha.get(), r.body.data(), r.body.size());
    }
    // Called without the lock, so the callback may use ranges() or digest(). The scripted reply is
    // picked afterwards.
    if (on_chunk) on_chunk(index);
    std::lock_guard hold(m);
    if (!chunk_script.empty()) {
      auto reply = chunk_script.front();
      chunk_script.pop_front();
      return reply;
    }
    return {.status = 201};
  }

  tlv::fakes::Reply status(const tlv::fakes::Received& r) {
    bool ok = authorised(r);
    std::lock_guard hold(m);
    ++statuses;
    if (!ok) note("estado sin permiso");
    // The body is compared byte for byte, so extra spaces or members count as a fault.
    if (r.body != R"({"publish_id":"v_inbox_file~v2.77"})") note("cuerpo del estado " + r.body);
    if (status_script.empty()) return status_reply("SEND_TO_USER_INBOX");
    auto reply = status_script.front();
    // The final entry stays in the queue, so a client that keeps polling goes on seeing the same
    // state.
    if (status_script.size() > 1) status_script.pop_front();
    return reply;
  }

  std::uint64_t size = 0, chunk_size = 0, count = 0;
  std::vector<std::string> seen_ranges;
  int statuses = 0;
  std::string first_fault;
};

}  // namespace pubtest
