// The exchange over libcurl. Proxies come from the usual environment
// variables (the system's proxy on these systems); certificates are always
// checked against the system's store, or against the test CA for names that
// the test seam maps to 127.0.0.1.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "web/exchange.h"
#include "web/test_hooks.h"
#include "os/utf16.h"

namespace tlv::web {
namespace {

// OpenSSL's verification results that the secure-failure flags tell apart.
constexpr long kVerifyOk = 0;
constexpr long kVerifyUnspecified = 1;
constexpr long kVerifyUnableToGetIssuer = 2;
constexpr long kVerifyUnableToGetCrl = 3;
constexpr long kVerifyNotYetValid = 9;
constexpr long kVerifyExpired = 10;
constexpr long kVerifyCrlNotYetValid = 11;
constexpr long kVerifyCrlExpired = 12;
constexpr long kVerifyBadNotBefore = 13;
constexpr long kVerifyBadNotAfter = 14;
constexpr long kVerifySelfSigned = 18;
constexpr long kVerifySelfSignedInChain = 19;
constexpr long kVerifyNoLocalIssuer = 20;
constexpr long kVerifyLeafSignature = 21;
constexpr long kVerifyRevoked = 23;
constexpr long kVerifyInvalidCa = 24;
constexpr long kVerifyUntrusted = 27;
constexpr long kVerifyRejected = 28;
constexpr long kVerifyHostMismatch = 62;
constexpr long kVerifyIpMismatch = 64;

// Concurrent first exchanges wait here until a single initialisation is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between exchange() and its callbacks, which run inside curl_easy_perform. libcurl's
// result code does not tell which callback ended the transfer, so each one leaves its own flag for
// exchange() to read.
struct Transfer {
  const ExchangeRequest* request = nullptr;
  std::uint64_t sent = 0;
  bool cancelled = false;
  bool source_failed = false;
  bool stopped = false;
  bool skipped = false;
  bool head_done = false;
  std::uint32_t status = 0;
  std::string headers;
};

// Reads exactly three digits after the first blank: "HTTP/1.1 404 Not Found" builds 4, 40, 404.
// With fewer digits or no blank the answer is 0.
std::uint32_t status_of_line(std::string_view line) {
  // "HTTP/1.1 404 Not Found"
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::uint32_t status = 0;
  std::size_t i = blank + 1;
  int digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3; ++i, ++digits) {
    status = status * 10 + static_cast<std::uint32_t>(line[i] - '0');
  }
  return digits == 3 ? status : 0;
}

// libcurl hands over one header line per call. Lines gather until the blank one that closes the
// block, and on_head then gets the block whole.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (t->head_done) return line.size();  // trailers of a chunked body
  // Each status line starts a fresh block, so the headers of an interim reply do not mix with the
  // final ones.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->status = status_of_line(line);
  }
  t->headers.append(line);
  if (line == "\r\n" || line == "\n") {
    // After a 100 to 199 reply head_done stays false, and the block that follows is read as the
    // next candidate.
    if (t->status >= 100 && t->status < 200) return line.size();  // interim reply
    t->head_done = true;
    // Header text is UTF-8 inside the program, as the Windows backend gives it.
    t->headers = os::utf8_from_utf16(os::utf16_from_utf8(t->headers));
    if (t->request->on_head && !t->request->on_head(t->status, t->headers)) {
      t->skipped = true;
      // A count other than the line's length makes libcurl abort; `skipped` lets exchange() report
      // that as success.
      return 0;
    }
  }
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  // Zero is the full length of an empty piece, so this is no error to libcurl.
  if (piece.empty()) return 0;
  if (t->request->on_body && !t->request->on_body(piece)) {
    t->stopped = true;
    return 0;
  }
  return piece.size();
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const ExchangeRequest& r = *t->request;
  const std::uint64_t total = body_length(r);
  // Zero tells libcurl that the body is complete.
  if (t->sent >= total) return 0;
  // Never cross a piece boundary, so the progress is reported per piece
  // however much the transport asks for at once.
  const std::uint64_t boundary =
      std::min<std::uint64_t>(total, (t->sent / kUploadChunk + 1) * kUploadChunk);
  // With 200,000 bytes of 600,000 sent, the boundary is 262,144 and this call may give at most
  // 62,144. The next boundaries are 524,288 and then the total, 600,000.
  std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(boundary - t->sent, size * count));
  if (r.body_source) {
    const std::size_t got = r.body_source(t->sent, buffer, n);
    // Fewer bytes than asked for are fine, as the next call goes on from the new offset; nothing
    // at all, or more than the room given, ends the transfer.
    if (got == 0 || got > n) {
      t->source_failed = true;
      return CURL_READFUNC_ABORT;
    }
    n = got;
  } else {
    std::memcpy(buffer, r.body.data() + t->sent, n);
  }
  t->sent += n;
  // A piece may take several calls, and on_sent hears of it once, when the boundary is reached.
  if (t->sent == boundary && r.on_sent && !r.on_sent(t->sent)) {
    t->cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

// A nonzero answer aborts the transfer, so one that a callback has already given up does not go
// on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled || t->source_failed || t->stopped ? 1 : 0;
}

// Folds OpenSSL's single verification result into one flag, the form in which error_text.cpp picks
// its advice.
std::uint32_t tls_flags_of(long verify, CURLcode code) {
  switch (verify) {
    case kVerifyNotYetValid:
    case kVerifyExpired:
    case kVerifyBadNotBefore:
    case kVerifyBadNotAfter:
      return kTlsCertDateInvalid;
    case kVerifyUnableToGetIssuer:
    case kVerifySelfSigned:
    case kVerifySelfSignedInChain:
    case kVerifyNoLocalIssuer:
    case kVerifyLeafSignature:
    case kVerifyInvalidCa:
    case kVerifyUntrusted:
    case kVerifyRejected:
      return kTlsInvalidCa;
    case kVerifyHostMismatch:
    case kVerifyIpMismatch:
      return kTlsCertCnInvalid;
    case kVerifyUnableToGetCrl:
    case kVerifyCrlNotYetValid:
    case kVerifyCrlExpired:
      return kTlsCertRevFailed;
    case kVerifyRevoked:
      return kTlsCertRevoked;
    case kVerifyOk:
    case kVerifyUnspecified:
      // The chain was good: libcurl's own name check refused the peer.
      if (code == CURLE_PEER_FAILED_VERIFICATION) return kTlsCertCnInvalid;
      // No certificate was blamed, so the fault lies in the handshake itself.
      return kTlsChannelError;
    default:
      return kTlsInvalidCert;
  }
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The Windows error number that the same failure has under WinHTTP.
std::uint32_t windows_code_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrTimeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kErrConnectionError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrRedirectFailed;
    default:
      // TLS failures are sorted out last; whatever is still unknown counts as an internal error.
      return is_tls_failure(code) ? kErrSecureFailure : kErrInternal;
  }
}

// Failures that exchange() reports as the Send step whatever else was recorded. A time-out is not
// listed, since it can strike at any stage and needs the connection times to be placed.
bool before_connection(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return true;
    default:
      return is_tls_failure(code);
  }
}

// Owns the handle and both lists, so every return from exchange() releases them.
struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  ~Easy() {
    // The handle goes first because it still points to the lists; freeing a null list is allowed.
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
};

// Compares names without regard to case. The colon's position must equal the name's length, so
// "Accept-Encoding: x" (15) does not pass for "accept" (6), and a line without a colon matches
// nothing.
bool has_header(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

// Rounds up: 1,500 ms becomes 2 s, and 1 ms becomes 1 s rather than 0, which would switch
// libcurl's limit off.
long seconds_of(std::uint32_t ms) { return static_cast<long>((ms + 999) / 1000); }

}  // namespace

std::optional<ExchangeFailure> exchange(const ExchangeRequest& request) {
  global_init();
  Easy easy;
  CURL* c = easy.handle;
  if (!c) return ExchangeFailure{ExchangeStep::Session, kErrInternal, 0};

  const Target& target = request.target;
  std::string url = std::string(target.secure ? "https://" : "http://") + target.host + ":" +
                    std::to_string(target.port) + target.path;

  Transfer t;
  t.request = &request;
  const std::uint64_t body_size = body_length(request);
  const bool has_body = body_size > 0;
  // A GET without a body is what libcurl does by default and needs no further method setup.
  const bool plain_get = request.method == "GET" && !has_body;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which is needed in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Redirect replies come back as they are; exchange_following decides what to do with them.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Otherwise a proxy's answer to CONNECT would reach on_header, and its 200 would be taken for
  // the final reply.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.tls12_or_later) curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  // libcurl has one limit for resolving and connecting together, so the two are added: 15,000 +
  // 15,000 = 30,000 ms by default.
  const std::uint32_t connect_ms = request.resolve_timeout_ms + request.connect_timeout_ms;
  if (connect_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  // Send and receive time-outs bound each wait for the peer, not the whole
  // transfer: a transfer that moves nothing for that long fails.
  const std::uint32_t idle_ms = std::max(request.send_timeout_ms, request.receive_timeout_ms);
  // There is a single idle limit for both directions, hence the larger of the two times. Less than
  // 1 byte per second for that long ends the transfer as a time-out.
  if (idle_ms > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds_of(idle_ms));
  }

  // The rule changes just where the connection goes; the URL, the Host header and the name checked
  // in the certificate stay those of the target.
  if (const auto port = test_host_port(target.host)) {
    const std::string rule =
        target.host + ":" + std::to_string(target.port) + ":127.0.0.1:" + std::to_string(*port);
    easy.connect_to = curl_slist_append(nullptr, rule.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, easy.connect_to);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // fake peers are reached directly
    const std::string ca = test_ca_file();
    if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (!plain_get) {
    // POST mode serves every remaining request, because it makes libcurl take the body from
    // on_read. Another method, such as PUT, then merely replaces the word in the request line, and
    // an empty body goes out with length 0.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadChunk));
    if (request.method != "POST") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  for (const std::string& line : request.header_lines) {
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // Only the caller's headers: none of libcurl's own defaults.
  if (!has_header(request.header_lines, "accept")) {
    // In libcurl's header list a name with nothing after the colon removes that header.
    easy.headers = curl_slist_append(easy.headers, "Accept:");
  }
  if (!has_header(request.header_lines, "expect")) {
    // Without this libcurl may send "Expect: 100-continue" with a large body and hold the body
    // back while it waits for an answer.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
  }
  // POST mode would otherwise add a form content type that the caller did not ask for.
  if (!plain_get && !has_header(request.header_lines, "content-type")) {
    easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Caps the pieces that reach on_body: the default 262,144 passes unchanged, while 0 is raised to
  // 1,024.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::clamp<std::size_t>(request.read_chunk, 1024, 524'288)));
  // The progress callback is not called unless this is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(c);
  // The flags are checked before libcurl's code, which for these endings would show just a generic
  // abort or write error.
  if (t.cancelled) return ExchangeFailure{ExchangeStep::Cancelled, kErrInternal, 0};
  if (t.source_failed) return ExchangeFailure{ExchangeStep::Source, kErrInternal, 0};
  if (t.stopped) return ExchangeFailure{ExchangeStep::Stopped, kErrInternal, 0};
  if (t.skipped || code == CURLE_OK) {
    // A transfer that succeeded without a complete header block still gets its one on_head call,
    // with status 0 and no headers.
    if (code == CURLE_OK && !t.head_done && request.on_head) request.on_head(0, std::string());
    return std::nullopt;
  }

  ExchangeFailure failure;
  failure.code = windows_code_of(code);
  if (failure.code == kErrSecureFailure) {
    long verify = 0;
    curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
    failure.tls_flags = tls_flags_of(verify, code);
  }
  curl_off_t connected = 0, handshaken = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  // Both times stay 0 until their stage is reached. Plain HTTP has no handshake, so the connection
  // time is enough there.
  const bool established = connected > 0 && (!target.secure || handshaken > 0);
  // The order of these tests places the failure. A time-out counts as Send before the connection
  // stands, as Read once the head has arrived, as Write while body bytes remain unsent, and
  // otherwise as Receive.
  if (code == CURLE_OUT_OF_MEMORY || code == CURLE_FAILED_INIT) {
    failure.step = ExchangeStep::Session;
  } else if (before_connection(code) || (code == CURLE_OPERATION_TIMEDOUT && !established)) {
    failure.step = ExchangeStep::Send;
  } else if (t.head_done) {
    failure.step = ExchangeStep::Read;
  } else if (has_body && t.sent < body_size) {
    failure.step = ExchangeStep::Write;
  } else {
    failure.step = ExchangeStep::Receive;
  }
  return failure;
}

}  // namespace tlv::web
