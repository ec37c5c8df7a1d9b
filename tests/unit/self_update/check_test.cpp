// The update check against a fake update server on 127.0.0.1, with manifests
// signed here by a key made for this run.
#include <gtest/gtest.h>

#include "../base/fixture.h"
#include "common/clock.h"
#include "common/identity.h"
#include "fake_server.h"
#include "signing_key.h"
#include "support/wait.h"
#include "self_update/check.h"
#include "self_update/self_update.h"
#include "upd/canonical_json.h"
#include "upd/sha.h"

namespace tlv::self_update {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;

// The fixture's tests publish a document on the fake server, run update_check on a state loaded
// from a program folder, and compare the outcome with the returned status, the saved estado.json,
// the log or the requests the server received. The state object carries the phase, the latest
// release and the time of the last check from one check to the next, so tests that loop put it
// back to a known value before each pass. The plain tests at the end need no server: they pin down
// the hex, UTF-8 and JSON readers, whose exact error texts and positions also turn up in the
// refusal messages.
const char kBadSig[] = "la firma de la actualización no es válida; no se instalará nada";
const char kOtherApp[] = "el archivo de versión es de otra app de la suite; no se instalará nada";

using test::signing_key;

// The size and digest match no real package, which is fine because a check never downloads one.
// There is no "page" or "signed" member here, so where those appear in "latest" the check has
// added them.
Json release_manifest(const std::string& version = "0.6.0") {
  return Json{{"app", "tolvana"},
              {"version", version},
              {"date", "2026-12-14"},
              {"url", "http://127.0.0.1/paquete.zip"},
              {"size", 1234},
              {"sha256", std::string(64, 'a')},
              {"changes", Json::array({Json{{"version", "0.6.0"}, {"md", "Nuevo"}},
                                       Json{{"version", "0.5.27"}, {"md", "Viejo"}}})}};
}

// The signature covers only the manifest value, so a test can keep a signature and swap the
// manifest beside it.
Json signed_document(const Json& manifest) {
  return Json{{"manifest", manifest}, {"sig", signing_key().sign(manifest)}};
}

class UpdateCheckTest : public test::ProgramFolderTest {
 protected:
  // The address and the key file are in place before the first check. Both are looked up again on
  // later checks, which lets tests change them after this. The dry-run variable is cleared so that
  // the environment of the machine running the tests has no say.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    env_.set("KALTO_UPDATE_URL", server_.base_url() + "/tolvana/version.json");
    env_.unset("KALTO_UPD_DRY_RUN");
    write(app() / std::string(kExeFileName), "exe");
    write(app() / "clave_actualizaciones.pub", signing_key().public_hex() + "\n");
    state_ = update_state_load(app() / "data", app(), [] {});
  }
  fs::path app() { return root() / "app"; }
  // Calling this again within a test replaces the earlier answer for the same path.
  void serve(Reply reply) { server_.on("GET", "/tolvana/version.json", std::move(reply)); }
  void serve_json(const Json& document) { serve(Reply{.body = document.dump()}); }
  // Runs the check on the calling thread, so the status is final on return; the "check" action, in
  // contrast, returns while its check is still running.
  Json check() {
    update_check(*state_);
    return update_status(*state_);
  }
  // Reads the file rather than the state in memory, so what is compared is what a restarted
  // program would find.
  Json stored() {
    return Json::parse(read(app() / "data" / "actualizacion" / "estado.json"));
  }
  std::string log() { return read(app() / "data" / "tolvana.log"); }

  FakeServer server_;
  std::shared_ptr<UpdateState> state_;
};

TEST_F(UpdateCheckTest, SignedNewerReleaseIsAvailableAndInstallable) {
  serve_json(signed_document(release_manifest()));
  Json s = check();
  EXPECT_EQ(s["phase"], "available");
  EXPECT_EQ(s["msg"], "Hay una versión nueva: v0.6.0");
  EXPECT_EQ(s["available"], true);
  EXPECT_EQ(s["can_install"], true);
  Json latest = s["latest"];
  std::vector<std::string> keys;
  for (auto& [k, v] : latest.items()) keys.push_back(k);
  // Comparing vectors makes the order count too. The expected order is not alphabetical, so Json
  // has to keep members in the order they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "url", "size", "sha256", "page",
                                            "changes", "signed"}));
  EXPECT_EQ(latest["signed"], true);
  EXPECT_EQ(latest["page"], std::string(product_page()));
  // The running version is 0.5.27, so the entry for that same version is dropped and only 0.6.0 is
  // left.
  EXPECT_EQ(latest["changes"], Json::array({Json{{"version", "0.6.0"}, {"md", "Nuevo"}}}));
  // A fresh state holds 0 here, as UnreachableServer shows, so a large value proves that this
  // check stamped the time.
  EXPECT_GT(s["last_check"].get<double>(), 1.7e9);
  EXPECT_EQ(stored()["latest"], latest);
  EXPECT_NE(log().find("[ACTUALIZAR] Hay una versión nueva: v0.6.0"), std::string::npos);

  auto got = server_.received();
  // One request in all: finding a release must not start its download.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("User-Agent"), "Tolvana/0.5.27 (actualizaciones)");
  EXPECT_EQ(got[0].header("Cache-Control"), "no-cache");
}

TEST_F(UpdateCheckTest, SameVersionIsUpToDateAndStillStored) {
  serve_json(signed_document(release_manifest("0.5.27")));
  Json s = check();
  EXPECT_EQ(s["phase"], "uptodate");
  EXPECT_EQ(s["msg"], "Ya tienes la versión más reciente.");
  EXPECT_EQ(s["available"], false);
  // Being up to date is no failure, so the manifest read replaces the stored one even though it
  // offers nothing new.
  EXPECT_EQ(stored()["latest"]["version"], "0.5.27");
}

TEST_F(UpdateCheckTest, SignatureFormsThatVerify) {
  Json manifest = release_manifest();
  std::string sig = signing_key().sign(manifest);
  std::string upper, spaced;
  for (char c : sig) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Separators go between whole byte pairs, never inside one: i = 0 is followed by a newline, i =
  // 2, 4 and 6 by a space, i = 8 by a newline again.
  for (std::size_t i = 0; i < sig.size(); i += 2) spaced += sig.substr(i, 2) + (i % 8 ? " " : "\n");
  for (const std::string& form : {upper, spaced}) {
    serve_json(Json{{"manifest", manifest}, {"sig", form}});
    // Makes both passes start from the same phase instead of the "available" left by the first.
    state_->phase = "idle";
    EXPECT_EQ(check()["can_install"], true) << form;
  }
}

// Refusals: the phase is "error" with the exact text; "latest" stays as it
// was, and "last_check" moves only once a manifest was read.
TEST_F(UpdateCheckTest, RefusedManifests) {
  Json good = release_manifest();
  std::string sig = signing_key().sign(good);
  // The digest changes after signing, so the old signature no longer covers what the manifest
  // says.
  Json tampered = good;
  tampered["sha256"] = std::string(64, 'b');
  // This one gets a valid signature of its own, so only the app name can be the reason for
  // refusing it.
  Json other = good;
  other["app"] = "otra";
  Json nested = Json::array();
  // The reported column, 513, is the first bracket past the 512 allowed levels, so parsing has to
  // stop there and not follow the nesting down to the end.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Well-formed JSON on a single line, so it can only fail because reading stops partway.
  std::string big = R"({"manifest":{"version":"0.6.0","pad":")" + std::string(10'000'000, 'x') +
                    R"("}})";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
    // Whether "last_check" must have moved. An empty `error` means the message is checked by its
    // parts instead of as a whole.
    bool counted;
  };
  // The order of the steps shows in `counted`: a "sig" that is no text or no hex fails before the
  // time is stamped, while a missing or wrong signature fails after it. Positions count bytes from
  // 0: the text before the bad byte, {"a":", fills 0 to 5, so the error is at index 6. The 126
  // digits of the short signature decode to 63 whole bytes, so it passes the hex reader and fails
  // only on verification.
  std::vector<Case> cases = {
      {"404", Reply{.status = 404, .body = "no"}, "HTTP Error 404", false},
      {"not utf-8", Reply{.body = "{\"a\":\"\xff\"}"},
       "'utf-8' codec can't decode bytes: invalid utf-8 sequence of 1 bytes from index 6", false},
      {"cut utf-8", Reply{.body = "{\"a\":\"\xe2\x82"},
       "'utf-8' codec can't decode bytes: incomplete utf-8 byte sequence from index 6", false},
      {"10 MB manifest", Reply{.body = big}, "", false},
      {"deep nesting", Reply{.body = deep}, "JSON anidado a más de 512 niveles at line 1 column 513",
       false},
      {"not an object", Reply{.body = "[1]"}, "'list' object has no attribute 'get'", false},
      {"sig a number", Reply{.body = Json{{"manifest", good}, {"sig", 5}}.dump()},
       "fromhex() argument must be str, not int", false},
      {"sig with g", Reply{.body = Json{{"manifest", good}, {"sig", "abg0"}}.dump()},
       "non-hexadecimal number found in fromhex() arg at position 2", false},
      {"manifest a list", Reply{.body = Json{{"manifest", Json::array({1})}}.dump()},
       "'list' object has no attribute 'get'", true},
      {"no manifest", Reply{.body = "{}"}, "respuesta sin versión", true},
      {"missing sig", Reply{.body = Json{{"manifest", good}}.dump()}, kBadSig, true},
      {"empty sig", Reply{.body = Json{{"manifest", good}, {"sig", ""}}.dump()}, kBadSig, true},
      {"63-byte sig", Reply{.body = Json{{"manifest", good}, {"sig", sig.substr(0, 126)}}.dump()},
       kBadSig, true},
      {"tampered", Reply{.body = Json{{"manifest", tampered}, {"sig", sig}}.dump()}, kBadSig,
       true},
      {"another app", Reply{.body = signed_document(other).dump()}, kOtherApp, true},
  };
  // These manifests are signed after the change, so they get past the signature and fail while
  // "changes" is walked. A text is walked by its characters and an object by its keys, which is
  // why both complain about a 'str'; true and 3 cannot be walked at all.
  for (auto [field, value, error] :
       std::vector<std::tuple<const char*, Json, const char*>>{
           {"changes", "texto", "'str' object has no attribute 'get'"},
           {"changes", Json{{"a", 1}}, "'str' object has no attribute 'get'"},
           {"changes", true, "'bool' object is not iterable"},
           {"changes", 3, "'int' object is not iterable"},
           {"changes", Json::array({"0.7"}), "'str' object has no attribute 'get'"}}) {
    Json m = good;
    m[field] = value;
    cases.push_back({error, Reply{.body = signed_document(m).dump()}, error, true});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Known values that no real check would produce: a "last_check" other than 7 afterwards means
    // it was stamped, and "latest" must come back as this exact object.
    const Json before_latest = Json{{"version", "0.5.0"}};
    {
      std::lock_guard g(state_->lock);
      state_->phase = "available";
      state_->last_check = 7;
      state_->latest = before_latest;
    }
    serve(c.reply);
    Json s = check();
    EXPECT_EQ(s["phase"], "error");
    std::string msg = s["msg"];
    if (c.error.empty()) {
      // Only the first 200,000 bytes are read, and the message stays short.
      EXPECT_TRUE(msg.starts_with("No se pudo buscar actualizaciones: ")) << msg;
      // All 200,000 bytes read lie on one line, so the parser runs out of input one column after
      // them.
      EXPECT_NE(msg.find("at line 1 column 200001"), std::string::npos) << msg;
      // The string that was cut off is nearly 200,000 bytes long, so an error quoting all of it
      // would break this bound, and would fill the log as well.
      EXPECT_LT(msg.size(), 300u);
    } else {
      EXPECT_EQ(msg, "No se pudo buscar actualizaciones: " + c.error);
    }
    // The old release was set in memory only, so finding it in the file shows that a failed check
    // saves the state too.
    EXPECT_EQ(stored()["latest"], before_latest);
    EXPECT_EQ(s["last_check"] != Json(7), c.counted);
    EXPECT_NE(log().find("[ACTUALIZAR] " + msg), std::string::npos);
  }
}

TEST_F(UpdateCheckTest, WithoutAKeyTheReleaseShowsButCannotInstall) {
  // A valid built-in key wins over key files, so a program built with one cannot reach the case
  // without a key.
  if (!builtin_public_key().empty() && sha256_hex_parse(builtin_public_key())) GTEST_SKIP();
  fs::remove(app() / "clave_actualizaciones.pub");
  // A file that does not hold a key counts as no key, not as an error.
  write(app() / "kalto" / "clave_actualizaciones.pub", "no es una clave");
  // With no key the signature is not even decoded: "zz" would otherwise be refused as bad hex, as
  // "abg0" is in RefusedManifests.
  for (const Json& document : {Json{{"manifest", release_manifest()}},
                               Json{{"manifest", release_manifest()}, {"sig", "zz"}}}) {
    serve_json(document);
    state_->phase = "idle";
    Json s = check();
    EXPECT_EQ(s["phase"], "available");
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["latest"]["signed"], false);
    EXPECT_EQ(s["can_install"], false);
  }
  // The key in the "kalto" folder is the last place looked at.
  write(app() / "kalto" / "clave_actualizaciones.pub", signing_key().public_hex());
  // The same unsigned document that was merely not installable a moment ago is now an error,
  // because a key was found to check it with.
  serve_json(Json{{"manifest", release_manifest()}});
  state_->phase = "idle";
  EXPECT_EQ(check()["msg"], std::string("No se pudo buscar actualizaciones: ") + kBadSig);
}

TEST_F(UpdateCheckTest, ChangesKeepTheFirstTwelveNewer) {
  Json manifest = release_manifest("0.9.0");
  Json changes = Json::array();
  // Neither of these two may take up one of the twelve places: 0.5.26 is older than the running
  // version and "1.2beta" does not count as a newer one. Of the fifteen that remain, 0.6.13 to
  // 0.6.15 fall to the limit.
  changes.push_back(Json{{"version", "0.5.26"}});
  changes.push_back(Json{{"version", "1.2beta"}});
  for (int i = 1; i <= 15; ++i) changes.push_back(Json{{"version", "0.6." + std::to_string(i)}});
  manifest["changes"] = changes;
  // A null app name is accepted; only a different name is refused.
  manifest["app"] = nullptr;
  serve_json(signed_document(manifest));
  Json latest = check()["latest"];
  ASSERT_EQ(latest["changes"].size(), 12u);
  EXPECT_EQ(latest["changes"][0]["version"], "0.6.1");
  EXPECT_EQ(latest["changes"][11]["version"], "0.6.12");
}

TEST_F(UpdateCheckTest, NoCheckDuringAnInstall) {
  serve_json(signed_document(release_manifest()));
  state_->phase = "downloading";
  Json s = check();
  EXPECT_EQ(s["phase"], "downloading");
  // The phase alone would not show a request made and then ignored, so the server is asked as
  // well.
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(UpdateCheckTest, CheckActionRunsOnItsOwnThread) {
  // The server holds its answer: the action's reply comes while the check
  // still waits, and already shows it under way.
  serve(Reply{.body = signed_document(release_manifest()).dump(), .hold = true});
  Json reply = *update_action(state_, Json{{"action", "check"}});
  EXPECT_EQ(reply["phase"], "checking");
  EXPECT_EQ(reply["msg"], "Buscando actualizaciones…");
  // Makes sure the first check is really waiting on the server before the second is asked for.
  ASSERT_TRUE(server_.wait_received(1, test::kHangBound));
  // A second check while one runs starts nothing.
  EXPECT_EQ((*update_action(state_, Json{{"action", "check"}}))["phase"], "checking");
  server_.release();
  // The result arrives on the check's own thread, so the status has to be polled after the
  // release.
  EXPECT_TRUE(test::wait_until([&] { return update_status(*state_)["phase"] != "checking"; }));
  EXPECT_EQ(update_status(*state_)["phase"], "available");
}

TEST_F(UpdateCheckTest, UnreachableServer) {
  env_.set("KALTO_UPDATE_URL", "http://127.0.0.1:9/version.json");
  Json s = check();
  EXPECT_EQ(s["phase"], "error");
  // No manifest was read, so the time keeps its initial 0.
  EXPECT_EQ(s["last_check"], 0);
}

TEST(UpdateCheckText, Fromhex) {
  EXPECT_EQ(fromhex("0aFF"), std::string("\x0a\xff"));
  EXPECT_EQ(fromhex(" 0a \t\nff\r\f"), std::string("\x0a\xff"));
  // An odd number of digits is reported one past the end: three digits, position 3.
  EXPECT_EQ(fromhex("abc").error(), "non-hexadecimal number found in fromhex() arg at position 3");
  // A space is allowed between pairs but not within one, so the error lies on the space itself.
  EXPECT_EQ(fromhex("a b").error(), "non-hexadecimal number found in fromhex() arg at position 1");
  EXPECT_EQ(fromhex("\v00").error(), "non-hexadecimal number found in fromhex() arg at position 0");
  // The position counts bytes, and the two bytes of ñ start at 2.
  EXPECT_EQ(fromhex("00ñ0").error(), "non-hexadecimal number found in fromhex() arg at position 2");
  EXPECT_EQ(fromhex("ñ0g").error(), "non-hexadecimal number found in fromhex() arg at position 0");
  // 62 digits are 31 bytes, one short of a key; blanks around a full 64 digits do no harm.
  EXPECT_FALSE(sha256_hex_parse(std::string(62, 'a')));
  EXPECT_TRUE(sha256_hex_parse(" " + std::string(64, 'a') + "\n"));
}

TEST(UpdateCheckText, Utf8Errors) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // The byte count in a message is the length of the part that was still valid: e2 82 before an x
  // gives 2, f0 9f 98 gives 3. Overlong forms, surrogates and values above U+10FFFF are already
  // refused at their second byte, so they give 1. "Incomplete" is kept for input that ends while
  // the sequence could still go on.
  const Case cases[] = {
      {"ok ñ €", nullptr},
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xc3", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    auto got = utf8_error(c.bytes);
    if (c.error) {
      EXPECT_EQ(got, std::optional<std::string>(c.error)) << c.bytes;
    } else {
      EXPECT_FALSE(got) << c.bytes;
    }
  }
}

TEST(UpdateCheckText, JsonReaderErrorsCarryPosition) {
  EXPECT_TRUE(manifest_parse(" {\"a\": [1, 2]}\n "));
  for (const char* bad : {"", "{", "{} x", "{\"a\":1,}", "nul", "\"\x01\""}) {
    auto got = manifest_parse(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
  }
  // Lines and columns count from 1: the third line is a space and then x, so the error is in
  // column 2.
  EXPECT_EQ(manifest_parse("{\n  \"a\":\n x}").error(),
            "syntax error while parsing value - invalid literal at line 3 column 2");
  // The limit is inclusive: 512 levels pass and 513 do not.
  EXPECT_TRUE(manifest_parse(std::string(512, '[') + std::string(512, ']')));
  EXPECT_FALSE(manifest_parse(std::string(513, '[') + std::string(513, ']')));
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(manifest_parse("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

}  // namespace
}  // namespace tlv::self_update
