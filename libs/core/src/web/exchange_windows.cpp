// The exchange over WinHTTP, synchronous, with the system's automatic proxy.
// Session, connection and request are made per exchange and closed in the
// reverse order on every path. Redirects are turned off here: they are
// followed by exchange_following. The fake peers of the tests run on the
// POSIX build only, so the test seam is not read here.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "web/exchange.h"
#include "os/utf16.h"

namespace tlv::web {
namespace {

// The status callback is given no context here, so it hands the certificate flags to failed
// through this variable; being per thread, it keeps exchanges on different threads apart.
thread_local DWORD t_tls_flags = 0;

void CALLBACK on_status(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD length) {
  // The length test covers the four bytes copied below, so a shorter or absent record leaves the
  // flags as they were.
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr && length >= 4) {
    DWORD flags = 0;
    std::memcpy(&flags, info, sizeof flags);
    t_tls_flags = flags;
  }
}

std::wstring widen(std::string_view text) { return os::wide_from_utf8(text); }

std::string narrow(std::wstring_view text) { return os::utf8_from_wide(text); }

// Owns one handle, which may be null. Copying is deleted because two owners would close the same
// handle twice.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Must be called directly after the call that failed, before another system call replaces the
// thread's error code. In a return statement it runs before the Handle destructors, so closing
// cannot disturb the code.
ExchangeFailure failed(ExchangeStep step) {
  const DWORD code = GetLastError();
  return {step, static_cast<std::uint32_t>(code),
          code == ERROR_WINHTTP_SECURE_FAILURE ? static_cast<std::uint32_t>(t_tls_flags) : 0u};
}

std::string raw_headers(HINTERNET request) {
  DWORD bytes = 0;
  // This first query only asks for the size in bytes, which is why its failure is not an error.
  // The extra character below guarantees a terminator: 100 bytes give 51 characters.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return {};
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           buffer.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  return narrow(std::wstring_view(buffer.c_str()));
}

// The length that the answer announced; absent without one (chunked or
// read to the end of the connection).
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX) ||
      text[0] == L'\0') {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const wchar_t* c = text; *c; ++c) {
    // The limit leaves room for one more digit of up to 9 without wrapping. A length with a stray
    // character or too many digits counts as not announced.
    if (*c < L'0' || *c > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  return value;
}

}  // namespace

// Returns nothing when the exchange ran to its end or on_head declined the body; an HTTP status
// such as 404 is an answer, not a failure. Head and body reach the caller only through the
// callbacks.
std::optional<ExchangeFailure> exchange(const ExchangeRequest& r) {
  // Clears flags left by an earlier exchange on this thread.
  t_tls_flags = 0;
  const std::wstring agent = widen(r.user_agent);
  Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h && r.default_proxy_fallback) {
    session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session.h) return failed(ExchangeStep::Session);
  WinHttpSetTimeouts(session.h, static_cast<int>(r.resolve_timeout_ms),
                     static_cast<int>(r.connect_timeout_ms), static_cast<int>(r.send_timeout_ms),
                     static_cast<int>(r.receive_timeout_ms));
  if (r.tls12_or_later) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      // A system that does not know TLS 1.3 refuses the combined value, so 1.2 is then asked for
      // alone.
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }
  // Connection and request handles inherit the callback from the session, so it is set before they
  // are created.
  WinHttpSetStatusCallback(session.h, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  std::string host = r.target.host;
  // Brackets belong to the address notation only: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::wstring whost = widen(host);
  // This contacts nobody yet. An unknown name or an unreachable server shows up in the Send step.
  Handle connection(WinHttpConnect(session.h, whost.c_str(), r.target.port, 0));
  if (!connection.h) return failed(ExchangeStep::Connect);

  const std::wstring method = widen(r.method);
  const std::wstring path = widen(r.target.path);
  Handle request(WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    r.target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request.h) return failed(ExchangeStep::OpenRequest);
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

  const std::uint64_t total = body_length(r);
  // The total length is a 32-bit number here; a longer body announces its
  // length in a header line of its own.
  const bool long_body = total > MAXDWORD;
  std::string block;
  for (const std::string& line : r.header_lines) block += line + "\r\n";
  if (long_body) block += "Content-Length: " + std::to_string(total) + "\r\n";
  const std::wstring headers = widen(block);
  // The header length counts characters, not bytes. No body goes along with this call, but its
  // total must be settled now because the writes below have to add up to it.
  if (!WinHttpSendRequest(
          request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
          long_body ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : static_cast<DWORD>(total), 0)) {
    return failed(ExchangeStep::Send);
  }

  // A source fills one piece at a time into this buffer; a body in memory
  // is written from where it lies.
  std::vector<char> piece;
  if (r.body_source)
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(total, kUploadChunk)));
  std::uint64_t sent = 0;
  while (sent < total) {
    // Each piece ends at a multiple of the chunk size, even after a source gave less than asked.
    // With a chunk of 100 and a total of 250, a source that first gives 60 is then asked for 40,
    // 100 and 50. The length therefore never exceeds the buffer.
    const std::uint64_t boundary =
        std::min<std::uint64_t>(total, (sent / kUploadChunk + 1) * kUploadChunk);
    std::size_t length = static_cast<std::size_t>(boundary - sent);
    const char* data = nullptr;
    if (r.body_source) {
      const std::size_t got = r.body_source(sent, piece.data(), length);
      // Zero bytes would leave the announced length unmet, and more than asked would overrun the
      // buffer.
      if (got == 0 || got > length) return ExchangeFailure{ExchangeStep::Source, 0, 0};
      length = got;
      data = piece.data();
    } else {
      data = r.body.data() + sent;
    }
    std::size_t done = 0;
    // A write may take only part of the data. One that takes nothing ends the exchange, or this
    // loop would never finish.
    while (done < length) {
      DWORD written = 0;
      if (!WinHttpWriteData(request.h, data + done, static_cast<DWORD>(length - done), &written) ||
          written == 0) {
        return failed(ExchangeStep::Write);
      }
      done += written;
    }
    sent += length;
    // on_sent receives the running total, not the size of the piece, and is not called for an
    // empty body.
    if (r.on_sent && !r.on_sent(sent)) return ExchangeFailure{ExchangeStep::Cancelled, 0, 0};
  }

  if (!WinHttpReceiveResponse(request.h, nullptr)) return failed(ExchangeStep::Receive);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    status = 0;
  }
  // Declining the head is reported as success; exchange_following relies on this to leave a
  // redirect without reading its body.
  if (r.on_head && !r.on_head(status, raw_headers(request.h))) return std::nullopt;

  // These answers carry no body even when they state a length, so checking against it would report
  // a lost connection.
  const std::optional<std::uint64_t> announced =
      r.method == "HEAD" || status == 204 || status == 304 ? std::nullopt
                                                           : content_length(request.h);
  std::uint64_t received = 0;
  // A buffer of zero bytes would read nothing, which looks the same as the end of the body.
  std::vector<char> buffer(std::max<std::size_t>(r.read_chunk, 1));
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return failed(ExchangeStep::Read);
    }
    if (got == 0) {
      // WinHTTP may end a body early without an error when the peer closes
      // the connection; a body shorter than announced is a lost connection,
      // never a whole answer.
      if (announced && received < *announced) {
        // The read itself succeeded, so the code that failed picks up has to be set by hand, as
        // when 600 of 1000 bytes arrived.
        SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
        return failed(ExchangeStep::Read);
      }
      break;
    }
    received += got;
    if (r.on_body && !r.on_body(std::string_view(buffer.data(), got))) {
      return ExchangeFailure{ExchangeStep::Stopped, 0, 0};
    }
  }
  return std::nullopt;
}

}  // namespace tlv::web
