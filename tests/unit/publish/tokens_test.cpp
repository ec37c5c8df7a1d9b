// Access tokens: the cache, refreshes against the fakes, TikTok's rotation,
// one refresh for callers at once, and every way a stored token is unusable.
#include <atomic>
#include <thread>

#include "peers_fixture.h"
#include "support/wait.h"

using namespace tlv;
using namespace tlv::publish;
using pubtest::pair_names;
using pubtest::pair_value;
using pubtest::parse_pairs;
namespace fs = std::filesystem;

namespace {

// Adds nothing to the shared fixture; it only groups these tests under their own name.
class Tokens : public pubtest::PeersFixture {};

// Two calls in a row must return the same token with a single refresh, which shows that the second
// was served from the cache.
TEST_F(Tokens, CachedUntilShortlyBeforeExpiry) {
  ASSERT_TRUE(network_token_save("youtube", google_.refresh_token_grant(), Json::object()));
  auto first = network_access_token("youtube");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(network_access_token("youtube").value_or(""), *first);
  EXPECT_EQ(google_.refreshes_done(), 1);
  auto form = parse_pairs(google_.server.received()[0].body);
  // The names are compared as an ordered list, so an extra, missing or moved field fails the test.
  EXPECT_EQ(pair_names(form), (std::vector<std::string>{"client_id", "client_secret",
                                                        "refresh_token", "grant_type"}));
  EXPECT_EQ(pair_value(form, "grant_type"), "refresh_token");

  // A lifetime under the two-minute margin is spent at once.
  access_token_forget("youtube");
  // 100 s is less than the 120 s margin, so each token counts as expired on arrival and both calls
  // below refresh.
  google_.expires_in = 100;
  auto a = network_access_token("youtube");
  auto b = network_access_token("youtube");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // One refresh from the first part and two from the short-lived tokens.
  EXPECT_EQ(google_.refreshes_done(), 3);
}

TEST_F(Tokens, TiktokRotationKeepsTheAccountData) {
  ASSERT_TRUE(network_token_save("tiktok", tiktok_.refresh_token_grant(),
                                 Json{{"open_id", "oid-9"}, {"cuenta", "Ana"}}));
  // Puts in an old date that no real rotation could write, so the check further down can tell that
  // the date was renewed.
  ASSERT_TRUE(network_account_update("tiktok", [](Json& a) { a["conectado"] = "2020-01-01 00:00:00"; }));
  std::string sealed_before = stored()["tiktok"]["token"];
  // Under the two-minute margin, so the cache never serves and each of the three calls has to
  // refresh.
  tiktok_.expires_in = 100;
  for (int i = 0; i < 3; ++i) {
    // Each refresh spends the stored token; the next one works only with
    // the rotated token stored.
    auto token = network_access_token("tiktok");
    ASSERT_TRUE(token) << i << ": " << token.error();
  }
  EXPECT_EQ(tiktok_.refreshes_done(), 3);
  auto form = parse_pairs(tiktok_.server.received()[0].body);
  // TikTok's form names the client "client_key" where Google's says "client_id", and it puts the
  // grant type before the token.
  EXPECT_EQ(pair_names(form), (std::vector<std::string>{"client_key", "client_secret",
                                                        "grant_type", "refresh_token"}));
  Json account = stored()["tiktok"];
  std::vector<std::string> members;
  for (auto it = account.begin(); it != account.end(); ++it) members.push_back(it.key());
  // Rotation replaces the token and the date but must keep the other members, and the file keeps
  // them in this order.
  EXPECT_EQ(members, (std::vector<std::string>{"token", "conectado", "open_id", "cuenta"}));
  EXPECT_EQ(account["open_id"], "oid-9");
  EXPECT_EQ(account["cuenta"], "Ana");
  EXPECT_NE(account["conectado"], "2020-01-01 00:00:00");
  EXPECT_NE(account["token"], sealed_before);
  EXPECT_EQ(leaks({}), std::vector<std::string>{});
}

TEST_F(Tokens, CallersAtOnceMakeOneRefresh) {
  ASSERT_TRUE(network_token_save("tiktok", tiktok_.refresh_token_grant(), Json::object()));
  // The one refresh is answered only once every caller is under way, so the
  // others ask while it is still out.
  std::atomic<int> started{0};
  // The 4 must equal the number of callers below. With fewer threads the condition would never
  // hold and the wait would fail.
  tiktok_.refresh_gate = [&] { EXPECT_TRUE(test::wait_until([&] { return started == 4; })); };
  std::vector<std::string> got(4);
  std::vector<std::thread> callers;
  // Each thread writes only to its own slot, and the vector is not resized while they run, so the
  // references stay valid and need no lock.
  for (auto& slot : got)
    callers.emplace_back([&slot, &started] {
      // Counted before asking for the token. Counting afterwards would block, since the refresh
      // waits for all four counts and the callers wait for the refresh.
      ++started;
      slot = network_access_token("tiktok").value_or("fallo");
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(tiktok_.refreshes_done(), 1);
  for (const auto& token : got) EXPECT_EQ(token, got[0]);
  // Four equal results could also be four failures, so the shared value must not be the fallback.
  EXPECT_NE(got[0], "fallo");
  // The rotated token was stored and still works.
  access_token_forget("tiktok");
  // The gate refers to locals of this test, and the last refresh no longer has to wait for anyone.
  tiktok_.refresh_gate = nullptr;
  EXPECT_TRUE(network_access_token("tiktok"));
}

TEST_F(Tokens, RefusalsAndUnreachableEndpoint) {
  ASSERT_TRUE(network_token_save("youtube", google_.refresh_token_grant(), Json::object()));
  // Scripts the endpoint's answer to the refresh. A 400 or 401 is a refusal, which asks the user
  // to connect again.
  google_.script({.status = 400, .body = R"({"error":"invalid_grant"})"});
  const std::string refused =
      "El permiso de youtube ya no es válido (invalid_grant): vuelve a presionar «Conectar» en "
      "Ajustes → Redes";
  auto token = network_access_token("youtube");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), refused);
  // A refusal is also kept as the network's error, not just returned to the caller.
  EXPECT_EQ(network_errors()["youtube"], refused);

  // Without an "error" member the reason is empty, but the answer still counts as a refusal.
  google_.script({.status = 401, .body = R"({"otra":"cosa"})"});
  EXPECT_EQ(network_access_token("youtube").error(),
            "El permiso de youtube ya no es válido (): vuelve a presionar «Conectar» en Ajustes "
            "→ Redes");

  // Clears the error kept from the refusals, so the count below shows whether the dropped
  // connection stored one of its own.
  network_error_set("youtube", std::nullopt);
  google_.script({.drop = true});
  token = network_access_token("youtube");
  ASSERT_FALSE(token);
  // An endpoint that cannot be reached says nothing about the permission, so the user is not told
  // to connect again and no error is kept.
  EXPECT_EQ(token.error().find("El permiso"), std::string::npos);
  EXPECT_FALSE(token.error().empty());
  EXPECT_EQ(network_errors().count("youtube"), 0u);
  // Nothing was cached by the failures.
  EXPECT_FALSE(access_token_cached("youtube"));
}

TEST_F(Tokens, UnusableStoredTokenMeansNotConnected) {
  ASSERT_TRUE(network_token_save("youtube", google_.refresh_token_grant(), Json::object()));
  std::string good = stored()["youtube"]["token"];
  std::string flipped = good;
  // Swaps one digit in the middle for a different one: '0' becomes '1' and anything else becomes
  // '0'. Length and alphabet stay valid, so only opening the sealed token can reveal the change.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == '0' ? '1' : '0';
  struct Case {
    std::string name;
    Json token;  // discarded: no entry at all
  } cases[] = {{"sin cuenta", Json(Json::value_t::discarded)},
               {"vacío", ""},
               {"no es texto", 42},
               {"hex impar", good.substr(1)},
               {"hex inválido", "zz" + good.substr(2)},
               {"alterado", flipped}};
  for (const auto& c : cases) {
    Json accounts = Json::object();
    if (!c.token.is_discarded()) accounts["youtube"] = Json{{"token", c.token}};
    // Writes the accounts file directly, because network_token_save would seal a proper token.
    ASSERT_TRUE(json_write_atomic(redes(), accounts));
    auto token = network_access_token("youtube");
    ASSERT_FALSE(token) << c.name;
    EXPECT_EQ(token.error(), "YouTube no está conectado (Ajustes → Redes → Conectar)") << c.name;
  }
  // Sealed under another user's key.
  ASSERT_TRUE(json_write_atomic(redes(), Json{{"tiktok", {{"token", good}}}}));
  // From here on the key comes from another folder, so a token sealed correctly before can no
  // longer be opened.
  os::set_protect_key_dir_for_tests(root_ / "otra-clave");
  EXPECT_EQ(network_access_token("tiktok").error(),
            "TikTok no está conectado (Ajustes → Redes → Conectar)");
  // An unusable token is found out locally: no request is sent and no error is kept, unlike a
  // refusal by the endpoint.
  EXPECT_TRUE(google_.server.received().empty());
  EXPECT_TRUE(tiktok_.server.received().empty());
  EXPECT_TRUE(network_errors().empty());
}

TEST_F(Tokens, DisconnectForgetsTheCachedToken) {
  ASSERT_TRUE(network_token_save("youtube", google_.refresh_token_grant(), Json::object()));
  ASSERT_TRUE(network_access_token("youtube"));
  // The token cached by the line above would still be fresh, so disconnecting has to drop it along
  // with the stored account.
  EXPECT_EQ(network_disconnect("youtube")["ok"], true);
  EXPECT_EQ(network_access_token("youtube").error(),
            "YouTube no está conectado (Ajustes → Redes → Conectar)");
  // The failed call made no refresh; the one counted is from before the disconnect.
  EXPECT_EQ(google_.refreshes_done(), 1);
}

}  // namespace
