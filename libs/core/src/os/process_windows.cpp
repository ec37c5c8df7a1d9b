// Child processes on Windows: CreateProcessW without a console window, each
// child in a job object that kills it (and what it starts) when the last
// handle closes, so that children die with the program. Standard handles go
// to the child through an explicit inheritance list only; output pipes are
// named pipes read with overlapped I/O so that both drain at once.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <utility>

#include "os/process.h"
#include "os/utf16.h"

namespace tlv::os {

namespace {

std::wstring widen(std::string_view text) { return wide_from_utf8(text); }

std::string path_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string error_text(DWORD code) { return "código " + std::to_string(code); }

// Move-only owner of a kernel handle. CreateFileW reports failure as INVALID_HANDLE_VALUE,
// CreateEventW as null; both are stored as null, so one bool test covers either.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    reset();
    h = std::exchange(o.h, nullptr);
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// What the registry shares with the handle: the process and its job object.
struct ProcState {
  // While this handle is open the system keeps the process object, so the exit code stays readable
  // after the end and the pid is not reused.
  Handle process;
  // Null when the job could not be set up; kill_state then reaches the child alone, not what it
  // started.
  Handle job;
  DWORD pid = 0;
};

std::mutex g_registry_lock;
std::vector<std::shared_ptr<ProcState>> g_registry;

// A process handle becomes signalled at the end and stays so; the zero wait only looks.
bool has_ended(const ProcState& st) {
  return WaitForSingleObject(st.process.h, 0) == WAIT_OBJECT_0;
}

void sweep_registry() {
  std::lock_guard hold(g_registry_lock);
  // Drops only the registry's share: a ChildHandle still in use keeps its state. When no share is
  // left, the job handle closes and ends whatever the child left running.
  std::erase_if(g_registry, [](const std::shared_ptr<ProcState>& st) { return has_ended(*st); });
}

void kill_state(const ProcState& st) {
  // The job is terminated even when the child itself has ended, because processes it started may
  // still run in it.
  if (st.job) {
    TerminateJobObject(st.job.h, 1);
  } else if (!has_ended(st)) {
    TerminateProcess(st.process.h, 1);
  }
}

// One output stream of a child: the reading end of a named pipe with one
// overlapped read that may stay pending between two drains.
struct PipeReader {
  Handle pipe;
  Handle event;
  // The system writes into ov and buffer while a read is pending, so neither may move or be freed
  // until that read is over.
  OVERLAPPED ov{};
  std::string buffer = std::string(64 * 1024, '\0');
  bool pending = false;
  // True until make_pipe succeeds, so a stream that is discarded or sent to a file counts as ended
  // in drain.
  bool eof = true;

  // Cancelling only asks; the waiting GetOverlappedResult (TRUE) makes sure the system is done
  // with ov and buffer before the members are destroyed.
  ~PipeReader() {
    if (pending && pipe) {
      DWORD got = 0;
      CancelIoEx(pipe.h, &ov);
      GetOverlappedResult(pipe.h, &ov, &got, TRUE);
    }
  }

  // Starts a read unless one is pending; the event signals its end.
  void start() {
    if (eof || pending) return;
    ResetEvent(event.h);
    ov = OVERLAPPED{};
    ov.hEvent = event.h;
    if (ReadFile(pipe.h, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov)) {
      pending = true;  // done already; the event is set
      return;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      pending = true;
    } else {
      // Other errors, such as a broken pipe because the child has already ended, count as the end
      // of the stream.
      eof = true;
    }
  }

  // Collects a finished read; answers the bytes (empty when none yet).
  std::string_view finish() {
    DWORD got = 0;
    if (GetOverlappedResult(pipe.h, &ov, &got, FALSE)) {
      pending = false;
      // The view points into buffer, so it holds only until the next start().
      return std::string_view(buffer.data(), got);
    }
    const DWORD err = GetLastError();
    // pending stays set, so a later call collects the same read.
    if (err == ERROR_IO_INCOMPLETE) return {};
    pending = false;
    eof = true;  // broken pipe: the child closed its end
    return {};
  }
};

// Keeps pipe names apart within this process; atomic because make_pipe runs outside the registry
// lock.
std::atomic<unsigned long long> g_pipe_counter{0};

// A pipe whose writing end the child inherits and whose reading end we keep.
Result<Handle> make_pipe(PipeReader& reader) {
  const unsigned long long salt =
      GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
  const std::wstring name = L"\\\\.\\pipe\\tolvana-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++g_pipe_counter) + L"-" + std::to_wstring(salt);
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists, instead of
  // adding an instance to someone else's pipe.
  const DWORD open_mode =
      PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE server =
      CreateNamedPipeW(name.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 0, 64 * 1024, 0, nullptr);
  // A system that does not know PIPE_REJECT_REMOTE_CLIENTS answers with an invalid parameter; the
  // second attempt leaves that flag out.
  if (server == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    server =
        CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                         1, 0, 64 * 1024, 0, nullptr);
  }
  if (server == INVALID_HANDLE_VALUE) {
    return fail("No se pudo crear una tubería: " + error_text(GetLastError()));
  }
  reader.pipe = Handle(server);
  // Only the writing end is inheritable; the reading end was created without security attributes
  // and stays here.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    return fail("No se pudo crear una tubería: " + error_text(GetLastError()));
  }
  // Manual reset matters: drain waits on the event and then tests it again, and an auto-reset
  // event would already have been cleared by the first wait.
  reader.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!reader.event) {
    CloseHandle(client);
    return fail("No se pudo crear una tubería: " + error_text(GetLastError()));
  }
  // Set last, so a reader whose setup failed still counts as ended.
  reader.eof = false;
  return Handle(client);
}

Result<Handle> open_for_child(const wchar_t* path, bool write, bool truncate) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE h =
      CreateFileW(path, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &sa, truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail("No se pudo abrir un archivo para el proceso: " + error_text(GetLastError()));
  }
  return Handle(h);
}

std::wstring upper_key(std::wstring_view entry) {
  // The search for "=" starts at index 1 because the system keeps hidden entries that begin with
  // one: "=C:=C:\work" gives the key "=C:", while "Path=C:\bin" gives "PATH".
  std::wstring key(entry.substr(0, entry.find(L'=', 1)));
  for (auto& c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

// The parent's environment with the extra variables set, as a sorted block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> extra_keys;
  for (const auto& [k, v] : extra) extra_keys.push_back(upper_key(widen(k)));
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      const std::wstring key = upper_key(entry);
      // Names compare in upper case, as Windows treats them: an extra "Path" replaces an inherited
      // "PATH" instead of standing beside it.
      if (std::find(extra_keys.begin(), extra_keys.end(), key) == extra_keys.end()) {
        entries.push_back(std::move(entry));
      }
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : extra) entries.push_back(widen(k) + L"=" + widen(v));
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const std::wstring& a, const std::wstring& b) { return upper_key(a) < upper_key(b); });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // Each entry ends with a NUL and one more closes the block: A=1 and B=2 become "A=1\0B=2\0\0".
  block.push_back(L'\0');
  return block;
}

bool is_file(const std::filesystem::path& p) {
  const DWORD attr = GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD to_wait_ms(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return INFINITE;
  // Negative times become 0 and long ones stop at INFINITE - 1, since INFINITE itself means no
  // limit: 5,000,000,000 ms becomes 4,294,967,294.
  const long long ms = std::max<long long>(timeout->count(), 0);
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

// Dropping the last ChildHandle does not end a running child: the registry still shares its state.
// It does close the reading ends, after the readers' destructors have cancelled any pending read.
struct Child {
  std::shared_ptr<ProcState> state;
  PipeReader out;
  PipeReader err;
};

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path given = std::filesystem::path(widen(name));
  // A separator or a drive colon makes the name a path, which is checked as given and not searched
  // on PATH.
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    if (is_file(given)) return given;
    return std::nullopt;
  }
  const std::filesystem::path file =
      given.has_extension() ? given : std::filesystem::path(widen(std::string(name) + ".exe"));
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  // The first call counts the closing NUL, the second returns the length without it, so the resize
  // trims it.
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::wstring_view rest = path;
  while (true) {
    const auto semi = rest.find(L';');
    std::wstring dir(rest.substr(0, semi));
    std::erase(dir, L'"');
    // An empty entry would resolve against the current folder, so it is skipped.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / file;
      if (is_file(candidate)) return candidate;
    }
    if (semi == std::wstring_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

Result<ChildHandle> spawn(const SpawnOptions& options) {
  // Each spawn clears out ended children, which keeps the registry from growing.
  sweep_registry();
  const std::string name = path_utf8(options.program);
  std::optional<std::filesystem::path> program;
  if (options.program.has_parent_path()) {
    program = options.program;
  } else {
    program = find_on_path(name);
  }
  if (!program) return fail("No se encontró el programa " + name);
  // Built from the resolved path, so the batch-script check sees the file that will be started.
  auto line = windows_command_line(path_utf8(*program), options.args);
  if (!line) return fail(line.error());
  std::wstring command_line = widen(*line);

  auto child = std::make_shared<Child>();
  auto stdin_handle = open_for_child(L"NUL", false, false);
  if (!stdin_handle) return fail(stdin_handle.error());
  auto output = [&](OutputMode mode, const std::filesystem::path& file,
                    PipeReader& reader) -> Result<Handle> {
    switch (mode) {
      case OutputMode::Pipe:
        return make_pipe(reader);
      case OutputMode::Discard:
        return open_for_child(L"NUL", true, false);
      case OutputMode::File:
        return open_for_child(file.c_str(), true, true);
    }
    return fail("Modo de salida no válido");
  };
  auto out_handle = output(options.out, options.out_file, child->out);
  if (!out_handle) return fail(out_handle.error());
  auto err_handle = output(options.err, options.err_file, child->err);
  if (!err_handle) return fail(err_handle.error());

  // CreateProcessW is told to inherit, but this list narrows that to three handles. Otherwise a
  // child could pick up the writing end of another child's pipe and hold back its end of file. The
  // attribute list keeps a pointer to the array, so the array must outlive it.
  HANDLE inherit[3] = {stdin_handle->h, out_handle->h, err_handle->h};
  SIZE_T list_size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return fail("No se pudo preparar el proceso: " + error_text(GetLastError()));
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { DeleteProcThreadAttributeList(l); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof(inherit), nullptr, nullptr)) {
    return fail("No se pudo preparar el proceso: " + error_text(GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = stdin_handle->h;
  si.StartupInfo.hStdOutput = out_handle->h;
  si.StartupInfo.hStdError = err_handle->h;
  si.lpAttributeList = list;

  std::wstring env;
  // Without extra variables the block stays empty and null is passed, which gives the child the
  // parent's environment.
  if (!options.env_extra.empty()) env = environment_block(options.env_extra);
  const std::wstring cwd = options.cwd ? options.cwd->native() : std::wstring();

  auto state = std::make_shared<ProcState>();
  // Not having a job is tolerated: the child still runs, but killing it no longer reaches its
  // descendants.
  state->job = Handle(CreateJobObjectW(nullptr, nullptr));
  if (state->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(state->job.h, JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
      state->job.reset();
    }
  }

  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  {
    // Creation and registration share one lock, so kill_all_children cannot take its copy between
    // them and miss the new child.
    std::lock_guard hold(g_registry_lock);
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &si.StartupInfo, &pi)) {
      // Read before the message is built, since later calls may overwrite the last error.
      const DWORD code = GetLastError();
      return fail("No se pudo iniciar " + path_utf8(*program) + ": " + error_text(code));
    }
    state->process = Handle(pi.hProcess);
    state->pid = pi.dwProcessId;
    // Joined before it runs a single instruction, so nothing it starts escapes.
    if (state->job && !AssignProcessToJobObject(state->job.h, pi.hProcess)) state->job.reset();
    g_registry.push_back(state);
  }
  // The child was created suspended and does nothing until this call.
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  child->state = std::move(state);
  // Returning closes our copies of the child's handles. The writing ends must go, or the pipes
  // would never report their end after the child exits.
  return child;
}

bool drain(const ChildHandle& child, const ChunkSink& on_out, const ChunkSink& on_err,
           std::optional<std::chrono::milliseconds> timeout) {
  if (!child) return false;
  // A plain time point (read only when `timeout` is set): an optional one
  // draws a maybe-uninitialized warning from g++.
  const auto deadline =
      std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds{0});
  PipeReader* readers[2] = {&child->out, &child->err};
  const ChunkSink* sinks[2] = {&on_out, &on_err};
  while (!child->out.eof || !child->err.eof) {
    HANDLE events[2];
    int owner[2];
    DWORD n = 0;
    for (int i = 0; i < 2; ++i) {
      // A read left pending by an earlier drain that timed out is taken up again here, so its
      // bytes are not lost.
      readers[i]->start();
      if (readers[i]->pending) {
        events[n] = readers[i]->event.h;
        owner[n++] = i;
      }
    }
    if (n == 0) continue;  // both ended while starting
    DWORD wait_ms = INFINITE;
    if (timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Time-outs end here, as WAIT_TIMEOUT only loops back. The cast cuts fractions, so 0.6 ms
      // left counts as 0; a zero timeout starts reads but collects nothing.
      if (left.count() <= 0) return false;
      wait_ms = to_wait_ms(left);
    }
    const DWORD r = WaitForMultipleObjects(n, events, FALSE, wait_ms);
    if (r == WAIT_TIMEOUT) continue;
    if (r == WAIT_FAILED) return false;
    // The wait names just one signalled event, so both are tested; otherwise a busy stdout could
    // starve stderr.
    for (DWORD k = 0; k < n; ++k) {
      if (WaitForSingleObject(events[k], 0) != WAIT_OBJECT_0) continue;
      const int i = owner[k];
      const std::string_view chunk = readers[i]->finish();
      // An empty chunk means the stream ended or the child wrote zero bytes; the sink is not
      // called. On an early stop, a finished read of the other stream stays pending for the next
      // drain.
      if (!chunk.empty() && *sinks[i] && !(*sinks[i])(chunk)) return false;
    }
  }
  return true;
}

std::optional<int> poll(const ChildHandle& child) {
  if (!child) return std::nullopt;
  // The handle is tested rather than the exit code, because a child may really exit with 259, the
  // value that also means still active.
  if (!has_ended(*child->state)) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(child->state->process.h, &code);
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

std::optional<int> wait(const ChildHandle& child,
                        std::optional<std::chrono::milliseconds> timeout) {
  if (!child) return std::nullopt;
  // Nothing is read here: a child blocked on a full pipe will not end, so drain piped output
  // first, as run_capture does.
  if (WaitForSingleObject(child->state->process.h, to_wait_ms(timeout)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(child->state->process.h, &code);
  return static_cast<int>(code);
}

std::optional<int> end_signal(const ChildHandle&) { return std::nullopt; }

void kill(const ChildHandle& child) {
  // Termination may finish after this returns; call wait to learn the exit code.
  if (child) kill_state(*child->state);
}

std::uint32_t pid(const ChildHandle& child) { return child ? child->state->pid : 0; }

void kill_all_children() {
  std::vector<std::shared_ptr<ProcState>> all;
  {
    std::lock_guard hold(g_registry_lock);
    // The copy lets the kills and waits run without the registry lock, and its shares keep the
    // handles open.
    all = g_registry;
  }
  for (const auto& st : all) kill_state(*st);
  // All are told to end before the first wait, so they shut down side by side. The limit is per
  // child: three that hang take up to 15 seconds.
  for (const auto& st : all) WaitForSingleObject(st->process.h, 5000);
  sweep_registry();
}

}  // namespace tlv::os
