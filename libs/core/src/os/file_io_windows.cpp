#include <windows.h>

#include <algorithm>
#include <system_error>

#include "os/file_io.h"
#include "os/path_form.h"

namespace tlv::os {

namespace {

std::string error_text(const char* what, DWORD code) {
  return std::string(what) + ": " + std::system_category().message(static_cast<int>(code));
}

// `done` counts the bytes that landed, also when the write fails part way.
bool write_all(HANDLE file, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    DWORD chunk =
        bytes.size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size() - done);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  return write_all(file, bytes, done);
}

}  // namespace

Result<std::string> file_read_all(const std::filesystem::path& path, std::size_t limit) {
  HANDLE file = CreateFileW(path_long_form(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(error_text("No se pudo abrir el archivo", GetLastError()));
  }
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof(buffer), limit - bytes.size()));
    DWORD got = 0;
    if (!ReadFile(file, buffer, want, &got, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return fail(error_text("No se pudo leer el archivo", code));
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

bool file_append(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path_long_form(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(file, bytes);
  CloseHandle(file);
  return ok;
}

namespace {

// Every write lands at the end of the file, wherever the handle's position
// stands: the offset that means "the end" to WriteFile.
bool append_all(HANDLE file, std::string_view bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    DWORD chunk =
        bytes.size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size() - done);
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFFu;
    end.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, &end) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool file_append_line(const std::filesystem::path& path, std::string_view bytes) {
  // One handle from the append to a cut-back: with write access (needed to
  // cut), every write still goes to the end of the file.
  HANDLE file = CreateFileW(path_long_form(path).c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string out;
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(file, &size);
  if (sized && size.QuadPart > 0) {
    const ULONGLONG at = static_cast<ULONGLONG>(size.QuadPart - 1);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char last = '\n';
    DWORD got = 0;
    if (ReadFile(file, &last, 1, &got, &where) && got == 1 && last != '\n') out += '\n';
  }
  out += bytes;
  std::size_t done = 0;
  bool ok = append_all(file, out, done);
  // A write that failed part way (a full disk) is taken back whole. Only
  // when the file grew by exactly what this write put there: a line that
  // another writer appended meanwhile stays, and ours is then a torn line
  // that readers skip. The same handle cuts, so no other writer's line can
  // land between the look and the cut through a reopening of ours.
  LARGE_INTEGER now{};
  if (!ok && sized && done > 0 && GetFileSizeEx(file, &now) &&
      now.QuadPart == size.QuadPart + static_cast<LONGLONG>(done)) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size.QuadPart;
    (void)SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  }
  CloseHandle(file);
  return ok;
}

namespace {

WriteFailure write_failure(const char* what, DWORD code) {
  return WriteFailure{error_text(what, code),
                      write_fault(std::error_code(static_cast<int>(code), std::system_category()))};
}

}  // namespace

std::optional<WriteFailure> file_create_new_or_fault(const std::filesystem::path& path,
                                                     std::string_view bytes, bool /*owner_only*/) {
  HANDLE file = CreateFileW(path_long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return write_failure("No se pudo crear el archivo", GetLastError());
  bool ok = write_all(file, bytes) && FlushFileBuffers(file);
  DWORD code = ok ? 0 : GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(path_long_form(path).c_str());
    return write_failure("No se pudo escribir el archivo", code);
  }
  return std::nullopt;
}

std::optional<WriteFailure> file_replace_or_fault(const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  bool wait_if_busy) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(path_long_form(from).c_str(), path_long_form(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::nullopt;
    }
    DWORD code = GetLastError();
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!busy || !wait_if_busy || attempt >= 20) {
      return write_failure("No se pudo reemplazar el archivo", code);
    }
    Sleep(25);
  }
}

}  // namespace tlv::os
