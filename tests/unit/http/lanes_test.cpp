// Which requests leave the request workers, and which "Sec-Fetch-Site"
// values each request admits.
#include <gtest/gtest.h>

#include "http/http.h"

using namespace tlv;
using namespace tlv::http;

namespace {

loopback::HttpRequestHead head_of(const std::string& method, const std::string& target) {
  loopback::HttpRequestHead head;
  head.method = method;
  head.target = target;
  return head;
}

// Each kind of outside call has a lane (and a pool) of its own, so calls
// that hang at one service hold up no call of another kind.
TEST(Lanes, OutsideCallsAndLongWorkLeaveTheWorkers) {
  struct Case {
    const char* method;
    const char* target;
    Lane lane;
  };
  const Case cases[] = {
      {"POST", "/api/musica/importar", Lane::Import},
      {"POST", "/api/musica/buscar", Lane::Search},
      {"POST", "/api/probar_ia", Lane::KeyTest},
      {"POST", "/api/probar_cloudflare", Lane::KeyTest},
      {"POST", "/api/director/entender", Lane::Understanding},
      {"POST", "/api/redes/conectar", Lane::SignIn},
      {"GET", "/?state=abc&code=x", Lane::SignIn},
      {"GET", "/oauth/tiktok?state=abc", Lane::SignIn},
      {"GET", "/oauth/tiktok/", Lane::SignIn},
      {"POST", "/api/musica/subir?nombre=a.mp3", Lane::Local},
      {"POST", "/api/musica/descargas", Lane::Local},
      {"POST", "/api/director/plan", Lane::Local},
      {"GET", "/thumb?id=a.mp4&t=2", Lane::Local},
      {"GET", "/wave?musica=a.mp3", Lane::Local},
      // What the page polls and the quick actions stay on the workers.
      {"GET", "/api/version", Lane::Worker},
      {"GET", "/api/trabajos", Lane::Worker},
      {"GET", "/", Lane::Worker},
      {"GET", "/api/clips", Lane::Worker},
      {"GET", "/media?id=a.mp4", Lane::Worker},
      {"POST", "/api/exportar", Lane::Worker},
      {"POST", "/api/cancelar", Lane::Worker},
      {"POST", "/api/redes/desconectar", Lane::Worker},
      // Only the named method moves: a GET to an action path, a POST to a
      // render path, and other methods are answered on the workers.
      {"GET", "/api/musica/importar", Lane::Worker},
      {"POST", "/thumb", Lane::Worker},
      {"HEAD", "/thumb", Lane::Worker},
      {"POST", "/api/musica/importar/", Lane::Worker},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_lane(head_of(c.method, c.target)), c.lane) << c.method << " " << c.target;
}

TEST(Lanes, FetchSiteTable) {
  // nullptr: the header is absent.
  const std::string same_origin = "same-origin", none = "None", same_site = "same-site",
                    cross_site = "cross-site", other = "rara";
  const std::string* sites[] = {nullptr, &same_origin, &none, &same_site, &cross_site, &other};
  struct Case {
    const char* method;
    const char* target;
    bool admitted[6];  // in the order of `sites`
  };
  const Case cases[] = {
      // GETs that start work: only our page or the address bar.
      {"GET", "/api/clips", {true, true, true, false, false, false}},
      {"GET", "/api/clips?dia=todos", {true, true, true, false, false, false}},
      {"GET", "/thumb?id=a.mp4", {true, true, true, false, false, false}},
      {"GET", "/wave?id=a.mp4", {true, true, true, false, false, false}},
      {"GET", "/api/show", {true, true, true, false, false, false}},
      // Reads: anything but another site.
      {"GET", "/api/version", {true, true, true, true, false, true}},
      {"GET", "/", {true, true, true, true, false, true}},
      {"GET", "/media?f=x", {true, true, true, true, false, true}},
      // The sign-in returns come from the networks' pages.
      {"GET", "/?state=abc&code=x", {true, true, true, true, true, true}},
      {"GET", "/oauth/tiktok?state=abc", {true, true, true, true, true, true}},
      // Actions: only our own page (the token guards them further); a page
      // on another port of the loopback is "same-site".
      {"POST", "/api/ajustes", {true, true, false, false, false, false}},
      {"POST", "/?state=abc", {true, true, false, false, false, false}},
  };
  for (const auto& c : cases)
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(fetch_site_admits(head_of(c.method, c.target), sites[i]), c.admitted[i])
          << c.method << " " << c.target << " " << (sites[i] ? *sites[i] : "(none)");
}

}  // namespace
