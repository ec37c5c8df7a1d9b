// Stored network accounts: protected tokens, key order, status, disconnect,
// failures that must not touch a working connection, and one lock around
// every load-change-write.
#include <thread>

#include "publish_fixture.h"

using namespace tlv;
using namespace tlv::publish;
using pubtest::PublishFixture;
namespace fs = std::filesystem;

namespace {

// An empty class, so that the fixture's tests run under a suite name of their own.
class Accounts : public PublishFixture {};

TEST(AccountsText, HexBothWays) {
  EXPECT_EQ(hex_lower(""), "");
  // The explicit length is needed because the first byte is a NUL.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_bytes("000FabfF"), std::string("\x00\x0f\xab\xff", 4));
  EXPECT_EQ(hex_bytes(""), std::string());
  // An odd length or a character that is not a hex digit fails the whole text, a leading blank
  // included; nothing is decoded in part.
  for (const char* bad : {"0", "abc", "zz", "0g", " 0"}) EXPECT_FALSE(hex_bytes(bad)) << bad;
}

TEST(AccountsText, LifetimeFromExpiresIn) {
  // A positive whole number loses 120 seconds and never goes below zero: 3600 gives 3480, 100
  // gives 0. What is missing, negative, text or a floating-point number, even 3600.0, gives 2880,
  // the same as 3000 would.
  struct Case {
    Json expires_in;
    long seconds;
  } cases[] = {{3600, 3480}, {120, 0}, {100, 0}, {0, 0},         {Json(), 2880},
               {-5, 2880},   {3600.5, 2880}, {"3600", 2880}, {Json(3600.0), 2880}};
  for (const auto& c : cases)
    EXPECT_EQ(token_lifetime(c.expires_in).count(), c.seconds) << c.expires_in.dump();
}

TEST_F(Accounts, SaveProtectsTheTokenAndKeepsKeyOrder) {
  ASSERT_TRUE(network_token_save("youtube", "1//rt-secreto-yt", Json::object()));
  ASSERT_TRUE(network_token_save("tiktok", "rft.secreto-tt",
                                 Json{{"open_id", "oid-1"}, {"cuenta", "Juan"}}));
  // A second save for the same network replaces the entry where it stands, so youtube stays ahead
  // of tiktok below.
  ASSERT_TRUE(network_token_save("youtube", "1//rt-secreto-yt2", Json::object()));
  Json accounts = stored();
  std::vector<std::string> keys;
  for (auto it = accounts.begin(); it != accounts.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"youtube", "tiktok"}));
  std::vector<std::string> members;
  for (auto it = accounts["tiktok"].begin(); it != accounts["tiktok"].end(); ++it)
    members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"token", "conectado", "open_id", "cuenta"}));
  // Just the token and the time: with no extra members given, nothing else is written.
  EXPECT_EQ(accounts["youtube"].size(), 2u);
  std::string text = pubtest::file_text(redes());
  // The three tokens share the word "secreto", so one search shows that none of them is readable
  // in the file.
  EXPECT_EQ(text.find("secreto"), std::string::npos);
  EXPECT_NE(text.find("\n  \"youtube\": {"), std::string::npos);  // two-blank indent
  // The stored text is the hex form of the protected bytes. Undoing both steps must give the token
  // of the later save.
  auto sealed = hex_bytes(accounts["youtube"]["token"].get<std::string>());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(os::unprotect(*sealed).value_or(""), "1//rt-secreto-yt2");
  // The length of a time such as 2026-12-04 18:48:33.
  EXPECT_EQ(accounts["youtube"]["conectado"].get<std::string>().size(), 19u);
}

TEST_F(Accounts, KeptMembersComeFromTheStoredAccount) {
  ASSERT_TRUE(network_token_save("tiktok", "rft-1", Json{{"open_id", "oid"}, {"cuenta", "Ana"}}));
  // The last argument names members to carry over from the stored entry when the new data does not
  // bring them, as on a token renewal.
  ASSERT_TRUE(network_token_save("tiktok", "rft-2", Json::object(), {"open_id", "cuenta"}));
  EXPECT_EQ(stored()["tiktok"]["open_id"], "oid");
  EXPECT_EQ(stored()["tiktok"]["cuenta"], "Ana");
  ASSERT_TRUE(network_token_save("youtube", "rt", Json::object(), {"cuenta"}));
  // A member asked for but not stored before reads as null, and the save still succeeds.
  EXPECT_TRUE(stored()["youtube"]["cuenta"].is_null());
}

TEST_F(Accounts, FailedProtectionLeavesTheStoredEntryAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the key-folder stand-in, which this test breaks, exists only off Windows";
#endif
  ASSERT_TRUE(network_token_save("youtube", "rt-bueno", Json::object()));
  // The whole text is compared, so the old token, its time and the layout must all survive:
  // protection has to succeed before the file is touched.
  std::string before = pubtest::file_text(redes());
  // A key folder that is a plain file: the key cannot be had.
  std::ofstream(root_ / "no-es-carpeta") << "x";
  os::set_protect_key_dir_for_tests(root_ / "no-es-carpeta");
  auto saved = network_token_save("youtube", "rt-nuevo", Json::object());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("no se pudo proteger"), std::string::npos);
  EXPECT_EQ(pubtest::file_text(redes()), before);
}

TEST_F(Accounts, FailedWriteIsReported) {
  // A folder in the file's place: the new file cannot replace it.
  fs::create_directories(redes() / "dentro");
  // The folder is not empty either, so a rename over it cannot succeed. The error must name the
  // file.
  auto saved = network_token_save("tiktok", "rft", Json::object());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("redes.json"), std::string::npos);
  // A disconnect meets the same obstacle, but reports it inside its reply.
  EXPECT_EQ(network_disconnect("tiktok")["ok"], false);
}

TEST_F(Accounts, ConcurrentSavesKeepEveryNetwork) {
  // Without one lock around each cycle, one writer's entry would be lost.
  for (int round = 0; round < 10; ++round) {
    std::error_code ec;
    // Each round starts without a file, so the three writers also compete to create it. The error
    // code keeps the first round, with nothing to remove, from throwing.
    fs::remove(redes(), ec);
    std::thread a([] { (void)network_token_save("youtube", "rt-a", Json::object()); });
    std::thread b([] { (void)network_token_save("tiktok", "rt-b", Json::object()); });
    std::thread c([] {
      (void)network_token_save("x", "rt-c", Json::object());
    });
    a.join(), b.join(), c.join();
    // A lost update would leave one or two entries. Ten rounds give the threads more chances to
    // collide.
    EXPECT_EQ(stored().size(), 3u) << round;
  }
}

TEST_F(Accounts, DisconnectMovesTheLastEntryIntoTheGap) {
  std::ofstream(redes()) << R"({"youtube":{"token":"ab"},"tiktok":{"token":"cd"},"x":{}})";
  // A cached access token is put in place so that the disconnect has one to drop; otherwise the
  // check below would prove nothing.
  access_token_store("youtube", "at", 3600);
  Json reply = network_disconnect("youtube");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["msg"],
            "Desconectado. (Si quieres quitar el permiso por completo, hazlo también en tu "
            "cuenta de Google / TikTok.)");
  Json accounts = stored();
  ASSERT_EQ(accounts.size(), 2u);
  // Taking youtube out of youtube, tiktok, x gives x, tiktok: the last entry fills the gap instead
  // of the rest moving up.
  EXPECT_EQ(accounts.begin().key(), "x");
  EXPECT_FALSE(access_token_cached("youtube"));
  EXPECT_NE(log_text().find("[REDES] youtube desconectado"), std::string::npos);
  // Never connected: the file is written anyway and the answer is the same.
  std::error_code ec;
  fs::remove(redes(), ec);
  EXPECT_EQ(network_disconnect("tiktok")["ok"], true);
  EXPECT_EQ(pubtest::file_text(redes()), "{}");
}

TEST_F(Accounts, RoutesShowStatusAndDisconnect) {
  // A secret made of blanks counts as missing, so youtube is not configured although its id is
  // set.
  settings("[youtube]\nclient_id = id-yt\nclient_secret =   \n[tiktok]\nclient_key = ck\n"
           "client_secret = cs\n");
  serve();
  Json none = get_json("/api/redes");
  EXPECT_EQ(none["puerto"], port());
  EXPECT_EQ(none["youtube"], (Json{{"configurada", false}, {"conectada", false},
                                   {"cuenta", nullptr}, {"desde", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(none["tiktok"]["configurada"], true);

  // Written behind the running server's back: the status is read from the file on each request.
  // With an empty token the network is not connected, yet its name and time are still shown.
  std::ofstream(redes()) << R"({"tiktok":{"token":"","conectado":"2026-12-04 18:48:33",
                              "cuenta":"Ana"}})";
  network_error_set("tiktok", "algo falló");
  Json one = get_json("/api/redes");
  EXPECT_EQ(one["tiktok"], (Json{{"configurada", true}, {"conectada", false}, {"cuenta", "Ana"},
                                 {"desde", "2026-12-04 18:48:33"}, {"error", "algo falló"}}));

  EXPECT_EQ(post_json("/api/redes/desconectar", Json{{"red", "tiktok"}})["ok"], true);
  EXPECT_EQ(get_json("/api/redes")["tiktok"]["desde"], nullptr);
  // A disconnect leaves the last error in place.
  EXPECT_EQ(get_json("/api/redes")["tiktok"]["error"], "algo falló");
  // A network name the route does not know is turned down in the reply.
  EXPECT_EQ(post_json("/api/redes/desconectar", Json{{"red", "otra"}})["ok"], false);
}

}  // namespace
