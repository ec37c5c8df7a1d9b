// The key-file stand-in for the system's data protection: a 32-byte key in
// the user's configuration folder (mode 0600 in a 0700 folder), created once
// from the kernel's secure random source, seals with ChaCha20-Poly1305.
// Sealed form: the 4-byte header "TLP1", a random 12-byte nonce, the
// ciphertext and the 16-byte tag (the header is authenticated too).
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/aead.h"
#include "os/protect.h"

namespace tlv::os {

namespace {

constexpr std::string_view kHeader{"TLP1", 4};
constexpr const char* kKeyFileName = "clave_datos.key";

std::mutex g_dir_mutex;
std::filesystem::path g_test_dir;

bool fill_random(void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::filesystem::path> key_dir() {
  {
    std::lock_guard lock(g_dir_mutex);
    if (!g_test_dir.empty()) return g_test_dir;
  }
  // XDG: a relative XDG_CONFIG_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "tolvana";
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = ::getpwuid(::geteuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return fail("no se encontró la carpeta del usuario");
  return std::filesystem::path(home) / ".config" / "tolvana";
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("no se pudo crear la carpeta de la clave");
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("carpeta de la clave no válida");
  }
  return {};
}

// Reads the key; absent when the file does not exist. A key that others
// could read or replace is refused rather than used.
Result<std::optional<AeadKey>> read_key(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<AeadKey>{};
    return fail("no se pudo leer la clave de protección");
  }
  struct stat st {};
  AeadKey key{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size());
  const bool secure = ok;
  if (ok) ok = ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  if (!secure) return fail("clave de protección insegura o dañada");
  if (!ok) return fail("no se pudo leer la clave de protección");
  return std::optional<AeadKey>{key};
}

// Creates the key under a unique temporary name and links it into place,
// so that two processes racing here end up with the same single key.
Status create_key(const std::filesystem::path& file) {
  AeadKey key{};
  if (!fill_random(key.data(), key.size())) return fail("sin fuente de azar segura");
  std::uint8_t tag[8];
  if (!fill_random(tag, sizeof tag)) return fail("sin fuente de azar segura");
  std::string tmp_name = std::string(kKeyFileName) + ".";
  for (std::uint8_t b : tag)
    tmp_name += "0123456789abcdef"[b >> 4], tmp_name += "0123456789abcdef"[b & 15];
  const std::filesystem::path tmp = file.parent_path() / tmp_name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("no se pudo crear la clave de protección");
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  std::memset(key.data(), 0, key.size());
  if (!written) {
    ::unlink(tmp.c_str());
    return fail("no se pudo crear la clave de protección");
  }
  const int linked = ::link(tmp.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && link_errno != EEXIST) return fail("no se pudo crear la clave de protección");
  return {};
}

Result<AeadKey> user_key(bool create) {
  auto dir = key_dir();
  if (!dir) return fail(dir.error());
  const std::filesystem::path file = *dir / kKeyFileName;
  auto key = read_key(file);
  if (!key) return fail(key.error());
  if (*key) return **key;
  if (!create) return fail("no hay clave de protección");
  TLV_TRY(ensure_private_dir(*dir));
  TLV_TRY(create_key(file));
  key = read_key(file);
  if (!key) return fail(key.error());
  if (!*key) return fail("no se pudo crear la clave de protección");
  return **key;
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  auto key = user_key(true);
  if (!key) return fail(key.error());
  AeadNonce nonce{};
  if (!fill_random(nonce.data(), nonce.size())) return fail("sin fuente de azar segura");
  std::string out(kHeader);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out += aead_seal(*key, nonce, kHeader, plain);
  std::memset(key->data(), 0, key->size());
  return out;
}

Result<std::string> unprotect(std::string_view sealed) {
  const std::size_t min = kHeader.size() + AeadNonce{}.size() + kAeadTagSize;
  if (sealed.size() < min || sealed.substr(0, kHeader.size()) != kHeader) {
    return fail("dato protegido no válido");
  }
  auto key = user_key(false);
  if (!key) return fail(key.error());
  AeadNonce nonce{};
  std::memcpy(nonce.data(), sealed.data() + kHeader.size(), nonce.size());
  auto plain = aead_open(*key, nonce, kHeader, sealed.substr(kHeader.size() + nonce.size()));
  std::memset(key->data(), 0, key->size());
  if (!plain) return fail("el dato protegido no corresponde a esta clave o fue alterado");
  return std::move(*plain);
}

void set_protect_key_dir_for_tests(const std::filesystem::path& folder) {
  std::lock_guard lock(g_dir_mutex);
  g_test_dir = folder;
}

}  // namespace tlv::os
