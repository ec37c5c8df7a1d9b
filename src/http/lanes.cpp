// Which requests leave the request workers, and which GETs a page of
// another address may not send.
#include <array>
#include <string_view>

#include "base/text.h"
#include "common/ascii.h"
#include "http/http.h"
#include "http/routes.h"

namespace tlv::http {

namespace {

// POST actions that wait on an outside service or on the browser, by kind:
// the music search and import, the key tests, the director's reading of a
// request in words, the start of a network sign-in.
struct OutsidePost {
  std::string_view path;
  Lane lane;
};
constexpr std::array<OutsidePost, 6> kOutsidePosts = {{
    {"/api/musica/buscar", Lane::Search},
    {"/api/musica/importar", Lane::Import},
    {"/api/probar_ia", Lane::KeyTest},
    {"/api/probar_cloudflare", Lane::KeyTest},
    {"/api/director/entender", Lane::Understanding},
    {"/api/redes/conectar", Lane::SignIn},
}};

// POST actions whose own work can take seconds: a whole song stored and
// measured, a song copied in from the downloads, a plan over the whole
// catalogue.
constexpr std::array<std::string_view, 3> kLocalPosts = {
    "/api/musica/subir", "/api/musica/descargas", "/api/director/plan"};

// GET routes that render with ffmpeg when their cache file is missing.
constexpr std::array<std::string_view, 2> kLocalGets = {"/thumb", "/wave"};

// GET routes that start work (see fetch_site_admits).
constexpr std::array<std::string_view, 4> kWorkGets = {"/api/clips", "/thumb", "/wave",
                                                       "/api/show"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view path) {
  for (auto item : list)
    if (item == path) return true;
  return false;
}

}  // namespace

Lane request_lane(const loopback::HttpRequestHead& head) {
  const std::string& url = head.target;
  const std::string path = url.substr(0, url.find('?'));
  if (head.method == "POST") {
    for (const OutsidePost& post : kOutsidePosts)
      if (post.path == path) return post.lane;
    if (listed(kLocalPosts, path)) return Lane::Local;
    return Lane::Worker;
  }
  if (head.method == "GET") {
    // The sign-in returns exchange the code for tokens with the network.
    if (is_oauth_return(path, url)) return Lane::SignIn;
    if (listed(kLocalGets, path)) return Lane::Local;
  }
  return Lane::Worker;
}

bool fetch_site_admits(const loopback::HttpRequestHead& head, const std::string* fetch_site) {
  if (!fetch_site) return true;
  const std::string& url = head.target;
  const std::string path = url.substr(0, url.find('?'));
  if (head.method == "GET" && is_oauth_return(path, url)) return true;
  // Another port of 127.0.0.1 or localhost is "same-site" to the browser:
  // such a page may read, but not make us work.
  if (head.method == "GET" && listed(kWorkGets, path))
    return ascii_iequals(*fetch_site, "same-origin") || ascii_iequals(*fetch_site, "none");
  // Actions come from our own page alone.
  if (head.method == "POST") return ascii_iequals(*fetch_site, "same-origin");
  return !ascii_iequals(*fetch_site, "cross-site");
}

}  // namespace tlv::http
