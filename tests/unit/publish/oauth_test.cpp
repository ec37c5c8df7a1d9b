// Connecting YouTube and TikTok through the real local web service, with the
// test as the browser and fake OAuth peers over TLS.
#include "peers_fixture.h"

using namespace tlv;
using namespace tlv::publish;
using pubtest::pair_names;
using pubtest::pair_value;
using pubtest::parse_pairs;
namespace fs = std::filesystem;

namespace {

// The one answer for a state that is spent, unknown or absent, and for a return without a code.
constexpr const char* kStale =
    "El enlace ya se usó o caducó. Vuelve a presionar «Conectar» en Tolvana.";

// The length is checked as well, so an empty or shortened value does not pass as hex.
bool lower_hex(const std::string& text, std::size_t size) {
  return text.size() == size &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Splits a connection into its two halves, start() and back(), so that a test can alter the return
// between them. Tests of the plain round trip use connect() from the base fixture.
class OAuth : public pubtest::PeersFixture {
 protected:
  // Starts a connection; answers the consent address's query.
  pubtest::Pairs start(const std::string& network) {
    Json reply = post_json("/api/redes/conectar", Json{{"red", network}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Se abrió tu navegador: inicia sesión y da permiso a Tolvana.");
    std::string url = reply.value("url", "");
    EXPECT_FALSE(opened_.empty());
    // EXPECT_FALSE lets the test go on after a failure, and back() on an empty vector is
    // undefined, hence the guard.
    if (!opened_.empty()) EXPECT_EQ(opened_.back(), url);
    last_url_ = url;
    // Without a question mark find() gives npos, and npos + 1 wraps to 0, so the whole text is
    // parsed and substr does not throw.
    return parse_pairs(url.substr(url.find('?') + 1));
  }
  std::string back(const std::string& path, const std::string& query) {
    std::string page = get(path + "?" + query).body;
    // Each return page is kept so that leaks() can search it for secrets at the end of a test.
    pages_.push_back(page);
    return page;
  }
  std::vector<std::string> pages_;
  std::string last_url_;
};

TEST(OAuthText, ChallengeOfRfc7636AppendixB) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(pkce_challenge("youtube", verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string hex = pkce_challenge("tiktok", verifier);
  EXPECT_TRUE(lower_hex(hex, 64));
  // Both networks hash the verifier with SHA-256 and differ in the spelling: base64url for
  // YouTube, hex for TikTok. Decoding the hex and encoding it again must give the YouTube form.
  EXPECT_EQ(base64url(hex_bytes(hex).value()), pkce_challenge("youtube", verifier));
  EXPECT_EQ(pkce_challenge("tiktok", "abc"), pubtest::oracle_hex(pubtest::oracle_sha256("abc")));
  // Lengths 0 to 6 cover each remainder of a division by three, where unpadded endings differ. The
  // bytes FF FE FD encode to "__79", which shows the URL alphabet in use where plain base64 has
  // slashes.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"})
    EXPECT_EQ(base64url(s), pubtest::oracle_base64url(s)) << s;
}

TEST(OAuthText, EncodingAndPages) {
  // Encoding works on UTF-8 bytes, so "ñ" becomes two escapes, and a space becomes %20, not a plus
  // sign.
  EXPECT_EQ(percent_encode("aZ09-._~ /+&=ñ"), "aZ09-._~%20%2F%2B%26%3D%C3%B1");
  // Values are encoded but names are written as given: "a b" keeps its space while "1 2" does not.
  EXPECT_EQ(form_urlencode({{"a b", "1 2"}, {"c", "x&y"}}), "a b=1%202&c=x%26y");
  EXPECT_EQ(redirect_address("tiktok", 8791), "http://127.0.0.1:8791/oauth/tiktok/");
  // The YouTube return lands on the root path, which also serves the page; the state parameter
  // tells the two apart.
  EXPECT_EQ(redirect_address("youtube", 8791), "http://127.0.0.1:8791/");
  std::string page = oauth_result_page(false, "a<b>c&d");
  // Just the "<" of the message is replaced, so "a<b>c&d" appears as "a&lt;b>c&d".
  EXPECT_NE(page.find("<p>a&lt;b>c&d</p>"), std::string::npos);
  EXPECT_NE(page.find("#FF6B5F\">No se pudo conectar</h2>"), std::string::npos);
  EXPECT_NE(oauth_result_page(true, "x").find("#6BF59A\">¡Listo!</h2>"), std::string::npos);
  EXPECT_NE(page.find("Ya puedes cerrar esta\npestaña y volver a Tolvana."), std::string::npos);
}

TEST_F(OAuth, YoutubeConnectsWithPkce) {
  serve();
  auto query = start("youtube");
  EXPECT_EQ(last_url_.substr(0, last_url_.find('?')), "https://accounts.google.com/o/oauth2/v2/auth");
  // The order of the names is compared too, so a reordered query fails here.
  EXPECT_EQ(pair_names(query),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                      "access_type", "prompt", "state", "code_challenge",
                                      "code_challenge_method"}));
  EXPECT_EQ(pair_value(query, "client_id"), google_.client_id);
  EXPECT_EQ(pair_value(query, "redirect_uri"), "http://127.0.0.1:" + std::to_string(port()) + "/");
  // Looks at the raw address, because the parsed value above is already decoded and would not show
  // whether the colon and slashes were escaped.
  EXPECT_NE(last_url_.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_EQ(pair_value(query, "response_type"), "code");
  EXPECT_EQ(pair_value(query, "scope"), "https://www.googleapis.com/auth/youtube.upload");
  EXPECT_EQ(pair_value(query, "access_type"), "offline");
  EXPECT_EQ(pair_value(query, "prompt"), "consent");
  EXPECT_TRUE(lower_hex(pair_value(query, "state"), 32));
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
  // without padding.
  EXPECT_EQ(pair_value(query, "code_challenge").size(), 43u);
  EXPECT_EQ(pair_value(query, "code_challenge_method"), "S256");

  // Stands for the user accepting in the browser. The fake gets the challenge and return address
  // here, so that it can hold the later exchange to them.
  std::string code = google_.consent(pair_value(query, "code_challenge"),
                                     pair_value(query, "redirect_uri"));
  std::string ret = "state=" + pair_value(query, "state") + "&code=" + percent_encode(code);
  std::string page = back("/", ret);
  EXPECT_NE(page.find("Tolvana ya puede subir videos a tu canal de YouTube."), std::string::npos)
      << page << google_.verify_error;
  auto got = google_.server.received();
  // One request in total: the exchange itself. The same count is checked twice more below, to show
  // that neither reading the token nor repeating the return contacts the peer.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
  auto form = parse_pairs(got[0].body);
  EXPECT_EQ(pair_names(form), (std::vector<std::string>{"code", "client_id", "client_secret",
                                                        "redirect_uri", "grant_type",
                                                        "code_verifier"}));
  EXPECT_TRUE(lower_hex(pair_value(form, "code_verifier"), 64));

  Json status = get_json("/api/redes")["youtube"];
  EXPECT_EQ(status["conectada"], true);
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(stored()["youtube"].size(), 2u);  // "token" and "conectado" only
  // The access token of the exchange is cached: no refresh needed.
  auto token = network_access_token("youtube");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(google_.server.received().size(), 1u);
  EXPECT_NE(log_text().find("[REDES] youtube conectado"), std::string::npos);

  // The same return again: the state was spent.
  EXPECT_NE(back("/", ret).find(kStale), std::string::npos);
  EXPECT_EQ(google_.server.received().size(), 1u);
  // The status route's reply is searched as well, since it describes the stored account and must
  // not carry its tokens.
  pages_.push_back(get("/api/redes").body);
  EXPECT_EQ(leaks(pages_), std::vector<std::string>{});
}

TEST_F(OAuth, TiktokConnectsWithHexChallengeAndAccountName) {
  serve();
  auto query = start("tiktok");
  EXPECT_EQ(last_url_.substr(0, last_url_.find('?')), "https://www.tiktok.com/v2/auth/authorize/");
  EXPECT_EQ(pair_names(query),
            (std::vector<std::string>{"client_key", "scope", "response_type", "redirect_uri",
                                      "state", "code_challenge", "code_challenge_method"}));
  // The comma between the scopes must arrive as %2C; the trailing "&" proves that nothing follows
  // the second scope.
  EXPECT_NE(last_url_.find("scope=user.info.basic%2Cvideo.upload&"), std::string::npos);
  EXPECT_EQ(pair_value(query, "redirect_uri"),
            "http://127.0.0.1:" + std::to_string(port()) + "/oauth/tiktok/");
  // 64 hex characters for the same 32 bytes that take 43 characters in the YouTube query.
  EXPECT_TRUE(lower_hex(pair_value(query, "code_challenge"), 64));

  std::string code = tiktok_.consent(pair_value(query, "code_challenge"),
                                     pair_value(query, "redirect_uri"));
  // The parameters come in the opposite order to the YouTube test, so the handler cannot depend on
  // their position.
  std::string page = back("/oauth/tiktok/", "code=" + code + "&state=" + pair_value(query, "state"));
  EXPECT_NE(page.find("Tolvana ya puede mandar videos a tu bandeja de TikTok."), std::string::npos)
      << page << tiktok_.verify_error;
  auto got = tiktok_.server.received();
  // TikTok takes two requests: the token exchange, then a GET, after which the account's name is
  // stored.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(pair_names(parse_pairs(got[0].body)),
            (std::vector<std::string>{"client_key", "client_secret", "code", "grant_type",
                                      "redirect_uri", "code_verifier"}));
  EXPECT_EQ(got[1].method, "GET");
  Json account = stored()["tiktok"];
  EXPECT_EQ(account["open_id"], "oid-77");
  // The name is kept raw in the file and in the JSON status; escaping belongs to the place where
  // HTML is written.
  EXPECT_EQ(account["cuenta"], "Ana <Gamer>");
  Json status = get_json("/api/redes")["tiktok"];
  EXPECT_EQ(status["cuenta"], "Ana <Gamer>");
  EXPECT_EQ(status["conectada"], true);
  pages_.push_back(get("/api/redes").body);
  EXPECT_EQ(leaks(pages_), std::vector<std::string>{});
}

TEST_F(OAuth, ReturnsThatMustNotComplete) {
  serve();
  // A YouTube state at TikTok's return: refused and spent.
  auto yt = start("youtube");
  std::string code = google_.consent(pair_value(yt, "code_challenge"), pair_value(yt, "redirect_uri"));
  EXPECT_NE(back("/oauth/tiktok", "state=" + pair_value(yt, "state") + "&code=c")
                .find("El enlace no corresponde a esta red."),
            std::string::npos);
  // The code is a real one from the fake, so the refusal can come only from the spent state.
  EXPECT_NE(back("/", "state=" + pair_value(yt, "state") + "&code=" + percent_encode(code))
                .find(kStale),
            std::string::npos);
  // The right state without a code: spent.
  auto tt = start("tiktok");
  EXPECT_NE(back("/oauth/tiktok/", "state=" + pair_value(tt, "state")).find(kStale),
            std::string::npos);
  EXPECT_NE(back("/oauth/tiktok/", "state=" + pair_value(tt, "state") + "&code=c").find(kStale),
            std::string::npos);
  // A state nobody issued, and none at all.
  EXPECT_NE(back("/oauth/tiktok/", "state=" + std::string(32, 'a') + "&code=c").find(kStale),
            std::string::npos);
  EXPECT_NE(back("/oauth/tiktok/", "code=c").find(kStale), std::string::npos);
  // "/" without a state serves the page.
  EXPECT_EQ(get("/").body, context_.page);
  // None of these returns may reach a token endpoint or leave an account behind.
  EXPECT_TRUE(google_.server.received().empty());
  EXPECT_TRUE(tiktok_.server.received().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(OAuth, ErrorParameterCountsOnlyForAPendingState) {
  serve();
  // A made-up state cannot put text on the settings page.
  EXPECT_NE(back("/", "state=" + std::string(32, 'b') + "&error=%3Cscript%3E").find(kStale),
            std::string::npos);
  EXPECT_EQ(get_json("/api/redes")["youtube"]["error"], nullptr);

  auto query = start("youtube");
  std::string state = pair_value(query, "state");
  // The denial is worded differently on the return page and in the status, so both texts are
  // checked.
  std::string page = back("/", "state=" + state + "&error=access_denied");
  EXPECT_NE(page.find("No se dio el permiso (access_denied)."), std::string::npos);
  EXPECT_EQ(get_json("/api/redes")["youtube"]["error"], "No diste permiso (access_denied)");
  // A TikTok return with the YouTube state records nothing for TikTok.
  back("/oauth/tiktok/", "state=" + state + "&error=access_denied");
  EXPECT_EQ(get_json("/api/redes")["tiktok"]["error"], nullptr);
  // The same state still completes.
  std::string code = google_.consent(pair_value(query, "code_challenge"),
                                     pair_value(query, "redirect_uri"));
  EXPECT_NE(back("/", "state=" + state + "&code=" + percent_encode(code)).find("¡Listo!"),
            std::string::npos);
  // A completed connection clears the error that the earlier denial recorded.
  EXPECT_EQ(get_json("/api/redes")["youtube"]["error"], nullptr);
}

// Success depends on what the body holds, not on the HTTP status: a 400 with a refresh token
// connects and a 200 with an error does not. For the message, error_description wins over error,
// then comes message, and a body that is not JSON gets a fixed text.
TEST_F(OAuth, TokenEndpointAnswersDecideAlone) {
  serve();
  struct Case {
    int status;
    std::string body;
    bool connected;
    std::string message;  // on the page
    std::string error;    // in the status
  } cases[] = {
      {400, R"({"refresh_token":"1//rt-en-un-400","access_token":"ya29.x"})", true,
       "Tolvana ya puede subir videos a tu canal de YouTube.", ""},
      {200, R"({"error":"invalid_grant"})", false, "invalid_grant", "invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":"Bad <Request>"})", false,
       "Bad &lt;Request>", "Bad <Request>"},
      {200, R"({"message":"algo raro"})", false, "algo raro", "algo raro"},
      {200, "no es json", false, "respuesta sin permiso", "respuesta sin permiso"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Removes the account that an earlier case may have stored, so "conectada" reflects this case
    // alone. The error code overload keeps a missing file from throwing.
    fs::remove(redes(), ec);
    google_.script({.status = c.status,
                    .headers = {{"Content-Type", "application/json"}},
                    .body = c.body});
    std::string page = connect("youtube", google_);
    EXPECT_NE(page.find(c.message), std::string::npos) << c.body << "\n" << page;
    Json status = get_json("/api/redes")["youtube"];
    EXPECT_EQ(status["conectada"], c.connected) << c.body;
    if (!c.connected) {
      // The status carries the raw text, while the page has it escaped: "Bad <Request>" here
      // against "Bad &lt;Request>" there.
      EXPECT_EQ(status["error"], c.error);
      EXPECT_NE(log_text().find("[REDES] youtube: no se obtuvo el permiso: "), std::string::npos);
    }
  }
  // An unreachable endpoint: the transport's text, on the page and as the error.
  google_.script({.drop = true});
  std::string page = connect("youtube", google_);
  EXPECT_NE(page.find("No se pudo conectar"), std::string::npos);
  Json error = get_json("/api/redes")["youtube"]["error"];
  ASSERT_TRUE(error.is_string());
  // Searching for the text unchanged works as long as the transport's message has no "<", which
  // the page would escape.
  EXPECT_NE(page.find(error.get<std::string>()), std::string::npos);
}

TEST_F(OAuth, NothingStoredMeansNoSuccessPage) {
  serve();
  // A key folder that is a plain file: the refresh token cannot be protected.
  std::ofstream(root_ / "no-es-carpeta") << "x";
  // Overrides the key folder chosen in SetUp; TearDown clears the override, so later tests are not
  // affected.
  os::set_protect_key_dir_for_tests(root_ / "no-es-carpeta");
  std::string page = connect("tiktok", tiktok_);
  EXPECT_NE(page.find("No se pudo conectar"), std::string::npos);
  EXPECT_NE(page.find("no se pudo proteger"), std::string::npos);
  EXPECT_EQ(get_json("/api/redes")["tiktok"]["conectada"], false);
  // The exchange itself succeeded, so an access token was at hand. It must not stay cached for an
  // account that could not be stored.
  EXPECT_FALSE(access_token_cached("tiktok"));
}

TEST_F(OAuth, ConnectNeedsBothCredentials) {
  // Replaces the whole settings file that the base fixture wrote. YouTube is left with a secret of
  // blanks, which counts as missing, and TikTok has no section at all.
  settings("[youtube]\nclient_id = algo\nclient_secret =  \t\n");
  serve();
  for (const char* network : {"youtube", "tiktok"}) {
    Json reply = post_json("/api/redes/conectar", Json{{"red", network}});
    EXPECT_EQ(reply, (Json{{"ok", false},
                           {"msg", "Primero pega las claves de tu app en Ajustes → Redes (y "
                                   "presiona Guardar)."}}));
  }
  // The check comes before the browser is opened, so the user is not sent to a consent page that
  // cannot work.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(post_json("/api/redes/conectar", Json{{"red", "YouTube"}})["ok"], false);
}

}  // namespace
