// Windows: the TCP table names the process that owns the peer's end of the
// connection; that process's token names its user, compared with ours.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loopback/peer_user.h"
#include "loopback/peer_user_proc.h"

namespace tlv::loopback {

namespace {

// The whole table of one family with owning process ids, or nothing.
std::optional<std::vector<unsigned char>> tcp_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD status = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                         family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (status == NO_ERROR) return table;
    if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    table.resize(size + 4096);  // the table may grow between the two calls
    size = static_cast<DWORD>(table.size());
  }
  return std::nullopt;
}

std::optional<DWORD> owner_v4(const sockaddr_in& peer, const sockaddr_in& local) {
  auto table = tcp_table(AF_INET);
  if (!table) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const auto& row = rows->table[i];
    if (row.dwLocalAddr == peer.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
        row.dwRemoteAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == local.sin_port)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

std::optional<DWORD> owner_v6(const unsigned char* peer, u_short peer_port,
                              const unsigned char* local, u_short local_port) {
  auto table = tcp_table(AF_INET6);
  if (!table) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const auto& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, peer, 16) == 0 &&
        static_cast<u_short>(row.dwLocalPort) == peer_port &&
        std::memcmp(row.ucRemoteAddr, local, 16) == 0 &&
        static_cast<u_short>(row.dwRemotePort) == local_port)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// The user SID of a process's token, as bytes.
std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  std::optional<std::vector<unsigned char>> sid;
  if (size && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (::IsValidSid(s)) {
      const auto* bytes = static_cast<const unsigned char*>(s);
      sid.emplace(bytes, bytes + ::GetLengthSid(s));
    }
  }
  ::CloseHandle(token);
  return sid;
}

bool process_is_own_user(DWORD pid) {
  if (pid == ::GetCurrentProcessId()) return true;
  auto own = token_user(::GetCurrentProcess());
  if (!own) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  auto theirs = token_user(process);
  ::CloseHandle(process);
  return theirs && *theirs == *own;
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Under wine every program, a Windows one or a Linux one, is a process of a
// Linux user, and the kernel's own table, which wine shows on its Z: drive,
// names the owner's uid of each connection at once. Wine's table of owning
// processes is no help there: it names none for Linux programs, and for
// each query it looks through the descriptors of every process on the
// machine, which with a few hundred connections open takes half a second
// for each one accepted.
bool under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool wine_peer_is_own_user(const sockaddr_in& peer, const sockaddr_in& local) {
  auto table = read_text("Z:\\proc\\net\\tcp");
  auto status = read_text("Z:\\proc\\self\\status");
  if (!table || !status) return false;
  auto uid = proc_tcp_uid(
      *table,
      proc_tcp_end(reinterpret_cast<const unsigned char*>(&peer.sin_addr), 4,
                   reinterpret_cast<const unsigned char*>(&peer.sin_port)),
      proc_tcp_end(reinterpret_cast<const unsigned char*>(&local.sin_addr), 4,
                   reinterpret_cast<const unsigned char*>(&local.sin_port)));
  auto own = proc_status_uid(*status);
  return uid && own && *uid == *own;
}

}  // namespace

bool socket_peer_is_own_user(std::intptr_t native) {
  SOCKET s = static_cast<SOCKET>(native);
  sockaddr_storage peer{}, local{};
  int n = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return false;
  n = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n) != 0) return false;
  std::optional<DWORD> pid;
  if (peer.ss_family == AF_INET && local.ss_family == AF_INET) {
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    if (under_wine()) return wine_peer_is_own_user(p, l);
    pid = owner_v4(p, l);
    if (!pid) {
      // A dual-stack client socket lists in the IPv6 table with mapped ends.
      unsigned char mp[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      unsigned char ml[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      std::memcpy(mp + 12, &p.sin_addr, 4);
      std::memcpy(ml + 12, &l.sin_addr, 4);
      pid = owner_v6(mp, p.sin_port, ml, l.sin_port);
    }
  } else if (peer.ss_family == AF_INET6 && local.ss_family == AF_INET6) {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    pid = owner_v6(reinterpret_cast<const unsigned char*>(&p.sin6_addr), p.sin6_port,
                   reinterpret_cast<const unsigned char*>(&l.sin6_addr), l.sin6_port);
  }
  return pid && process_is_own_user(*pid);
}

}  // namespace tlv::loopback
