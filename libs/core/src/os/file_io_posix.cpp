/*
 * Reads, appends, creates and renames files through descriptors that are opened and closed within
 * the same call. Writes go through a loop that carries on after a short write, and an errno value
 * needed for the answer is saved before closing or unlinking can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "os/file_io.h"

namespace tlv::os {

namespace {

std::string error_text(const char* what, int code) {
  return std::string(what) + ": " + std::generic_category().message(code);
}

// `done` counts the bytes that landed, also when the write fails part way.
bool write_all(int fd, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 6 of 10 land, the next call starts at byte 6 and
    // asks for 4. EINTR means nothing landed, so the same range is tried again.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  return write_all(fd, bytes, done);
}

}  // namespace

Result<std::string> file_read_all(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error_text("No se pudo abrir el archivo", errno));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // With a limit of 100000, a full first read of 65536 bytes leaves 34464 for the next request.
    const std::size_t want = std::min(sizeof(buffer), limit - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail(error_text("No se pudo leer el archivo", code));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool file_append(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Bytes that landed before a failure stay in the file here, unlike in file_append_line.
  bool ok = write_all(fd, bytes);
  ::close(fd);
  return ok;
}

bool file_append_line(const std::filesystem::path& path, std::string_view bytes) {
  // Read access is for the look at the last byte; O_APPEND sends each write to the current end,
  // even if another writer has moved it.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string out;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0;
  // Preset to a newline so that an empty file, or a last byte that cannot be read, adds no
  // separator.
  char last = '\n';
  if (sized && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
    out += '\n';
  }
  out += bytes;
  std::size_t done = 0;
  bool ok = write_all(fd, out, done);
  // A write that failed part way (a full disk) is taken back whole. Only
  // when the file grew by exactly what this write put there: a line that
  // another writer appended meanwhile stays, and ours is then a torn line
  // that readers skip.
  struct stat now {};
  // If the file had 100 bytes and 30 landed, only a size of 130 is cut back to 100; at 150 another
  // writer has added 20, and nothing is cut.
  if (!ok && sized && done > 0 && ::fstat(fd, &now) == 0 &&
      now.st_size == info.st_size + static_cast<off_t>(done)) {
    while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  return ok;
}

namespace {

WriteFailure write_failure(const char* what, int code) {
  return WriteFailure{error_text(what, code), write_fault(std::error_code(code, std::generic_category()))};
}

}  // namespace

std::optional<WriteFailure> file_create_new_or_fault(const std::filesystem::path& path,
                                                     std::string_view bytes, bool owner_only) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return write_failure("No se pudo crear el archivo", errno);
  // Reached only once O_EXCL has created the file, so the unlink below is not run for an entry
  // that already stood there.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return write_failure("No se pudo escribir el archivo", code);
  }
  // Some file systems report a delayed write error only at close, so its result counts too.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return write_failure("No se pudo escribir el archivo", code);
  }
  return std::nullopt;
}

std::optional<WriteFailure> file_replace_or_fault(const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  bool /*wait_if_busy*/) {
  // Within one file system the target is swapped in one step; across two, rename fails with EXDEV,
  // which is classed as `other`.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return write_failure("No se pudo reemplazar el archivo", errno);
  }
  return std::nullopt;
}

}  // namespace tlv::os
