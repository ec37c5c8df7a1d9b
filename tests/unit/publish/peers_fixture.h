#pragma once
// Both OAuth fakes mapped over their real host names, the user's client
// credentials in the settings, and a scan for leaked secrets.
#include <memory>

#include "fake_oauth.h"
#include "publish_fixture.h"

namespace pubtest {

class PeersFixture : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    hooks_ = std::make_unique<tlv::fakes::TestHooks>(
        std::vector<std::pair<std::string, const tlv::fakes::FakeServer*>>{
            {kGoogleTokenHost, &google_.server}, {kTiktokApiHost, &tiktok_.server}});
    settings("[youtube]\nclient_id = " + google_.client_id + "\nclient_secret = " +
             google_.client_secret + "\n[tiktok]\nclient_key = " + tiktok_.client_id +
             "\nclient_secret = " + tiktok_.client_secret + "\n");
  }
  void TearDown() override {
    hooks_.reset();
    PublishFixture::TearDown();
  }

  // Every token, code and secret of both fakes that shows in any file the
  // program wrote (the settings the test wrote and the key folder aside), in
  // its log, or in the texts given.
  std::vector<std::string> leaks(const std::vector<std::string>& replies) {
    auto secrets = google_.secrets();
    for (auto& s : tiktok_.secrets()) secrets.push_back(s);
    std::vector<std::string> found;
    auto check = [&](const std::string& where, const std::string& text) {
      for (const auto& s : secrets)
        if (text.find(s) != std::string::npos) found.push_back(s + " en " + where);
    };
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      auto rel = fs::relative(entry.path(), root_).generic_string();
      if (rel == "data/tolvana.ini" || rel.rfind("clave/", 0) == 0) continue;
      check(rel, file_text(entry.path()));
    }
    for (const auto& r : replies) check("una respuesta", r);
    return found;
  }

  // The page's "Conectar", then the browser at the consent page and back at
  // the loopback return. Answers the return page.
  std::string connect(const std::string& network, FakeOAuth& fake) {
    tlv::Json reply = post_json("/api/redes/conectar", tlv::Json{{"red", network}});
    std::string url = reply.value("url", "");
    auto query = parse_pairs(url.substr(url.find('?') + 1));
    std::string code = fake.consent(pair_value(query, "code_challenge"),
                                    pair_value(query, "redirect_uri"));
    std::string path = network == "youtube" ? "/" : "/oauth/tiktok/";
    return get(path + "?state=" + pair_value(query, "state") + "&code=" + tlv::publish::percent_encode(code) +
               "&scope=x").body;
  }

  FakeOAuth google_{true};
  FakeOAuth tiktok_{false};
  std::unique_ptr<tlv::fakes::TestHooks> hooks_;
};

}  // namespace pubtest
