/*
 * Plays one provider at a time, chosen by a flag, with its codes and tokens in one record that
 * test calls and server requests share under a mutex. `consent` puts a code in, the token endpoint
 * trades it once for a refresh and an access token, and a refresh token then draws further access
 * tokens, which the user information route accepts. Scripted replies come before these checks, and
 * a refusal leaves its reason behind for the test to read.
 */
#pragma once
// Google's and TikTok's OAuth token endpoints (and TikTok's user
// information) over TLS on 127.0.0.1. The test plays the browser: it reads
// the consent address, "grants" with `consent`, and hands the code to the
// loopback return. The token endpoint checks the client, the code, the
// redirect address and the PKCE verifier against the challenge with
// OpenSSL's SHA-256 as an independent oracle.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "fake_server.h"

namespace pubtest {

inline constexpr const char* kGoogleTokenHost = "oauth2.googleapis.com";
inline constexpr const char* kTiktokApiHost = "open.tiktokapis.com";

inline std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign; one cut short at the end is copied as
    // it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// name=value pairs of a form body or a query, in order, decoded.
using Pairs = std::vector<std::pair<std::string, std::string>>;
inline Pairs parse_pairs(const std::string& text) {
  Pairs out;
  std::size_t at = 0;
  // The test allows `at` to equal the size, so a trailing & yields a last empty pair: "a=1&" gives
  // a=1 and then an empty name with an empty value. An empty text gives no pairs.
  while (at <= text.size() && !text.empty()) {
    auto end = text.find('&', at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto eq = part.find('=');
    // Split first, decode after: an encoded & or = stays inside its value, so "a=b%3Dc" gives a
    // and "b=c". Only the first = separates.
    out.emplace_back(percent_decode(part.substr(0, eq)),
                     eq == std::string::npos ? "" : percent_decode(part.substr(eq + 1)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}
// The first match wins. A missing name and an empty value both give "", so a check for presence
// needs `pair_names`.
inline std::string pair_value(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return "";
}
inline std::vector<std::string> pair_names(const Pairs& pairs) {
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

inline std::string oracle_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}
inline std::string oracle_base64url(const std::string& bytes) {
  // Four characters for every three bytes begun, and one for the NUL that EVP_EncodeBlock adds. A
  // digest of 32 bytes needs 45; the returned 44 leaves out the NUL, and dropping the one = leaves
  // 43.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The URL alphabet puts - and _ in the place of + and /.
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}
inline std::string oracle_hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Upper four bits first. The loop variable is unsigned because a negative char would index
  // outside the digits.
  for (unsigned char b : bytes) out += {d[b >> 4], d[b & 15]};
  return out;
}

// The request handlers hold a pointer to this object, so it has to stay where it was built; the
// mutex member already rules out copying and moving.
struct FakeOAuth {
  explicit FakeOAuth(bool google_)
      : google(google_),
        server({.tls = tlv::fakes::Tls::Valid,
                .names = {google_ ? kGoogleTokenHost : kTiktokApiHost}}) {
    client_id = google ? "id-google.apps.test" : "ck-tiktok";
    client_secret = google ? "GOCSPX-secreto-google" : "secreto-tiktok-cs";
    server.on("POST", google ? "/token" : "/v2/oauth/token/",
              [this](const tlv::fakes::Received& r) { return token(r); });
    server.on("GET", "/v2/user/info/", [this](const tlv::fakes::Received& r) { return info(r); });
  }

  // The user grants on the consent page: a code bound to the challenge.
  std::string consent(const std::string& challenge, const std::string& redirect) {
    std::lock_guard hold(m);
    std::string code = mint(google ? "4/codigo-google-" : "codigo-tiktok-");
    // The redirect address is kept beside the challenge, because the token request has to repeat
    // it exactly.
    codes[code] = {challenge, redirect};
    return code;
  }
  // A refresh token the fake accepts, as if granted earlier.
  std::string refresh_token_grant() {
    std::lock_guard hold(m);
    std::string rt = mint(google ? "1//rt-google-" : "rft.tiktok-");
    refresh_tokens.insert(rt);
    return rt;
  }
  std::vector<std::string> secrets() {
    std::lock_guard hold(m);
    // The list of issued values never shrinks: codes and refresh tokens already spent are in it
    // too.
    auto all = issued;
    all.push_back(client_secret);
    return all;
  }
  // An access token this fake issued (the APIs beside it check their callers).
  bool access_token_valid(const std::string& token) {
    std::lock_guard hold(m);
    return access_tokens.count(token) > 0;
  }
  // Counts refreshes that were accepted, and counts them before the gate, so a test can read the
  // number while an answer is still held back.
  int refreshes_done() {
    std::lock_guard hold(m);
    return refreshes;
  }
  void script(tlv::fakes::Reply reply) {
    std::lock_guard hold(m);
    // One scripted reply answers one token request, in the order given. That request is not
    // checked and spends no code or token.
    scripted.push_back(std::move(reply));
  }

  bool google;
  tlv::fakes::FakeServer server;
  std::string client_id, client_secret;
  // A JSON value and not a number, so that a test can send a wrong type. A discarded value leaves
  // the member out of the answer.
  tlv::Json expires_in = 3600;
  tlv::Json display_name = "Ana <Gamer>";
  // Called before a refresh is answered, outside the fake's lock: a test
  // holds the answer there until its callers are all under way.
  std::function<void()> refresh_gate;
  std::string verify_error;  // the first fault the token endpoint found

 private:
  // The caller must hold the lock. One counter serves codes and tokens alike, so no value comes
  // twice: a first Google code is 4/codigo-google-1-x9Kq and the next value of any kind carries a
  // 2.
  std::string mint(const std::string& prefix) {
    std::string value = prefix + std::to_string(++counter) + "-x9Kq";
    issued.push_back(value);
    return value;
  }
  static tlv::fakes::Reply json_reply(int status, const tlv::Json& body) {
    return {.status = status,
            .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
            .body = body.dump()};
  }
  tlv::fakes::Reply refused(const std::string& why) {
    if (verify_error.empty()) verify_error = why;
    return json_reply(400, {{"error", "invalid_grant"}, {"error_description", why}});
  }

  tlv::fakes::Reply token(const tlv::fakes::Received& r) {
    auto form = parse_pairs(r.body);
    // A unique_lock, because the refresh branch has to let go of it while the gate runs.
    std::unique_lock hold(m);
    if (!scripted.empty()) {
      auto reply = scripted.front();
      scripted.pop_front();
      return reply;
    }
    if (pair_value(form, google ? "client_id" : "client_key") != client_id ||
        pair_value(form, "client_secret") != client_secret)
      return refused("cliente");
    std::string grant = pair_value(form, "grant_type");
    tlv::Json body = tlv::Json::object();
    if (grant == "authorization_code") {
      auto it = codes.find(pair_value(form, "code"));
      if (it == codes.end()) return refused("código");
      // Copies, not references: the entry they come from is erased on the next line.
      auto [challenge, redirect] = it->second;
      // The code is spent before the redirect and the verifier are checked, so a request that
      // fails there cannot try again with the same code.
      codes.erase(it);
      if (pair_value(form, "redirect_uri") != redirect) return refused("redirect_uri");
      std::string digest = oracle_sha256(pair_value(form, "code_verifier"));
      // The two providers write the same digest differently: Google as base64url without padding,
      // TikTok as lower-case hex.
      std::string expected = google ? oracle_base64url(digest) : oracle_hex(digest);
      if (expected != challenge) return refused("code_verifier");
      std::string rt = mint(google ? "1//rt-google-" : "rft.tiktok-");
      refresh_tokens.insert(rt);
      body["refresh_token"] = rt;
      if (!google) body["open_id"] = "oid-77";
    } else if (grant == "refresh_token") {
      std::string rt = pair_value(form, "refresh_token");
      if (!refresh_tokens.count(rt)) return refused("refresh_token");
      ++refreshes;
      if (!google) {  // TikTok rotates: the old one is spent
        // Using the old token again is refused from here on. In Google's case the token stays
        // valid and the answer brings no new one.
        refresh_tokens.erase(rt);
        std::string next = mint("rft.tiktok-");
        refresh_tokens.insert(next);
        body["refresh_token"] = next;
      }
      if (auto gate = refresh_gate) {
        // Other requests and the test's own calls need the lock while this answer waits. The
        // checks and the rotation are already done, and no iterator is kept across the gap.
        hold.unlock();
        gate();
        hold.lock();
      }
    } else {
      return refused("grant_type");
    }
    // Minted after the gate, so of several refreshes held there each still gets an access token of
    // its own.
    std::string at = mint(google ? "ya29.at-google-" : "act.tiktok-");
    access_tokens.insert(at);
    body["access_token"] = at;
    if (!expires_in.is_discarded()) body["expires_in"] = expires_in;
    body["token_type"] = "Bearer";
    return json_reply(200, body);
  }

  tlv::fakes::Reply info(const tlv::fakes::Received& r) {
    std::lock_guard hold(m);
    auto auth = r.header("Authorization").value_or("");
    // The prefix is tested first, which guarantees the seven characters that substr skips. The
    // target must match to the letter, query included.
    if (auth.rfind("Bearer ", 0) != 0 || !access_tokens.count(auth.substr(7)) ||
        r.target != "/v2/user/info/?fields=display_name")
      return json_reply(401, {{"error", {{"code", "access_token_invalid"}}}});
    return json_reply(200, {{"data", {{"user", {{"display_name", display_name}}}}},
                            {"error", {{"code", "ok"}}}});
  }

  // Guards the members below and the recorded fault; the private helpers without a lock of their
  // own rely on their caller for it.
  std::mutex m;
  int counter = 0;
  int refreshes = 0;
  std::vector<std::string> issued;
  std::map<std::string, std::pair<std::string, std::string>> codes;
  std::set<std::string> refresh_tokens, access_tokens;
  std::deque<tlv::fakes::Reply> scripted;
};

}  // namespace pubtest
