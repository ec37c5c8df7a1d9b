// Child processes on POSIX: fork and exec with an argument list, pipes made
// close-on-exec, stdin from /dev/null, each child the leader of its own
// process group so that a kill reaches what it started as well, and on Linux
// a child that dies with the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/process.h"

extern char** environ;

namespace tlv::os {

namespace {

// The part of a child that the registry shares: whether it was reaped and how
// it ended. The lock keeps a kill from ever hitting a reaped (reusable) pid.
struct ProcState {
  pid_t pid = -1;
  std::mutex lock;
  bool reaped = false;
  int exit_code = -1;
  int end_signal = 0;  // the signal that ended it; 0 when it exited
};

std::mutex g_registry_lock;
std::vector<std::shared_ptr<ProcState>> g_registry;

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the child when it has ended; never blocks. Call with st.lock held.
bool try_reap_locked(ProcState& st) {
  if (st.reaped) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(st.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == st.pid) {
    st.reaped = true;
    st.exit_code = decode_status(status);
    if (WIFSIGNALED(status)) st.end_signal = WTERMSIG(status);
  } else if (r < 0 && errno == ECHILD) {
    st.reaped = true;  // reaped elsewhere: nothing left to kill
  }
  return st.reaped;
}

// Drops the registry's entries of reaped children and reaps ended ones.
void sweep_registry() {
  std::lock_guard hold(g_registry_lock);
  std::erase_if(g_registry, [](const std::shared_ptr<ProcState>& st) {
    std::lock_guard s(st->lock);
    return try_reap_locked(*st);
  });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_text(int err) { return std::strerror(err); }

bool is_executable_file(const std::filesystem::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// What the child does between fork and exec, prepared by the parent.
struct StreamSetup {
  OutputMode mode = OutputMode::Pipe;
  const char* file = nullptr;
  int write_end = -1;
};

struct ChildSetup {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* cwd = nullptr;
  StreamSetup streams[2];
  pid_t parent = 0;
  int report[2] = {-1, -1};
};

[[noreturn]] void child_fail(const ChildSetup& setup) {
  const int err = errno;
  (void)!::write(setup.report[1], &err, sizeof err);
  ::_exit(127);
}

// Opens `path` onto `target`; false on failure (errno set).
bool open_onto(int target, const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  const bool ok = ::dup2(fd, target) >= 0;
  ::close(fd);
  return ok;
}

// Runs in the child of fork: only async-signal-safe calls from here on.
[[noreturn]] void child_after_fork(const ChildSetup& setup) {
  // The program's signal handlers and mask are not the child's business.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  // Its own process group, so that a kill reaches what it starts as well.
  ::setpgid(0, 0);
#ifdef __linux__
  // Ends with the program even when the program is killed outright. The
  // signal follows the spawning thread, which always waits for its child.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(setup);
  if (::getppid() != setup.parent) ::_exit(127);
#endif
  if (!open_onto(0, "/dev/null", O_RDONLY)) child_fail(setup);
  for (int i = 0; i < 2; ++i) {
    const StreamSetup& stream = setup.streams[i];
    const int target = i + 1;
    switch (stream.mode) {
      case OutputMode::Pipe:
        if (::dup2(stream.write_end, target) < 0) child_fail(setup);
        break;
      case OutputMode::Discard:
        if (!open_onto(target, "/dev/null", O_WRONLY)) child_fail(setup);
        break;
      case OutputMode::File:
        if (!open_onto(target, stream.file, O_WRONLY | O_CREAT | O_TRUNC)) child_fail(setup);
        break;
    }
  }
  if (setup.cwd != nullptr && ::chdir(setup.cwd) != 0) child_fail(setup);
  // Whatever some library opened without close-on-exec stays ours; the
  // report pipe closes by itself at the exec.
#ifdef SYS_close_range
  const unsigned report = static_cast<unsigned>(setup.report[1]);
  if (report > 3) ::syscall(SYS_close_range, 3u, report - 1, 0u);
  ::syscall(SYS_close_range, report + 1, ~0u, 0u);
#endif
  ::execve(setup.program, setup.argv, setup.envp);
  child_fail(setup);
}

}  // namespace

struct Child {
  std::shared_ptr<ProcState> state;
  int out_fd = -1;
  int err_fd = -1;
  ~Child() {
    close_fd(out_fd);
    close_fd(err_fd);
  }
};

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p{std::string(name)};
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current folder; skip it rather than run what
    // happens to lie there.
    if (!dir.empty()) {
      std::filesystem::path p = std::filesystem::path(std::string(dir)) / std::string(name);
      if (is_executable_file(p)) return p;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ChildHandle> spawn(const SpawnOptions& options) {
  sweep_registry();
  const std::string name = options.program.native();
  std::optional<std::filesystem::path> program;
  if (name.find('/') != std::string::npos) {
    program = options.program;
  } else {
    program = find_on_path(name);
  }
  if (!program) return fail("No se encontró el programa " + name);
  for (const auto& a : options.args) {
    if (a.find('\0') != std::string::npos) return fail("Argumento no válido");
  }

  auto child = std::make_shared<Child>();
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (options.out == OutputMode::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return fail("No se pudo crear una tubería: " + errno_text(errno));
  }
  if (options.err == OutputMode::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_pipes();
    return fail("No se pudo crear una tubería: " + errno_text(errno));
  }

  std::vector<std::string> arg_store;
  arg_store.reserve(options.args.size() + 1);
  arg_store.push_back(name);
  for (const auto& a : options.args) arg_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    const bool replaced = std::any_of(options.env_extra.begin(), options.env_extra.end(),
                                      [&](const auto& kv) { return kv.first == key; });
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env_extra) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything the child needs is prepared here: after the fork it may only
  // make system calls.
  ChildSetup setup;
  setup.program = program->c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.cwd = options.cwd ? options.cwd->c_str() : nullptr;
  const std::string out_file = options.out_file.native();
  const std::string err_file = options.err_file.native();
  setup.streams[0] = {options.out, out_file.c_str(), out_pipe[1]};
  setup.streams[1] = {options.err, err_file.c_str(), err_pipe[1]};
  setup.parent = ::getpid();
  if (::pipe2(setup.report, O_CLOEXEC) != 0) {
    close_pipes();
    return fail("No se pudo crear una tubería: " + errno_text(errno));
  }

  auto state = std::make_shared<ProcState>();
  int fork_error = 0;
  {
    // Registered under the registry lock so that kill_all_children never
    // misses a child that is being born.
    std::lock_guard hold(g_registry_lock);
    state->pid = ::fork();
    if (state->pid == 0) child_after_fork(setup);
    if (state->pid < 0) {
      fork_error = errno;
    } else {
      g_registry.push_back(state);
    }
  }
  close_fd(setup.report[1]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (fork_error != 0) {
    close_fd(setup.report[0]);
    close_pipes();
    return fail("No se pudo iniciar " + program->native() + ": " + errno_text(fork_error));
  }
  // The report pipe closes at the exec; an error number arrives instead when
  // the child could not become the program.
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(setup.report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close_fd(setup.report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    {
      std::lock_guard hold(state->lock);
      int status = 0;
      while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
      }
      state->reaped = true;
      state->exit_code = decode_status(status);
    }
    sweep_registry();
    close_pipes();
    return fail("No se pudo iniciar " + program->native() + ": " + errno_text(exec_error));
  }
  child->state = std::move(state);
  child->out_fd = out_pipe[0];
  child->err_fd = err_pipe[0];
  return child;
}

bool drain(const ChildHandle& child, const ChunkSink& on_out, const ChunkSink& on_err,
           std::optional<std::chrono::milliseconds> timeout) {
  if (!child) return false;
  const auto deadline =
      timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  std::string buffer(64 * 1024, '\0');
  while (child->out_fd >= 0 || child->err_fd >= 0) {
    pollfd fds[2];
    int n = 0;
    int* owners[2];
    const ChunkSink* sinks[2];
    if (child->out_fd >= 0) {
      fds[n] = {child->out_fd, POLLIN, 0};
      owners[n] = &child->out_fd;
      sinks[n++] = &on_out;
    }
    if (child->err_fd >= 0) {
      fds[n] = {child->err_fd, POLLIN, 0};
      owners[n] = &child->err_fd;
      sinks[n++] = &on_err;
    }
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60 * 60 * 1000));
    }
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(*owners[i], buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close_fd(*owners[i]);
        continue;
      }
      const ChunkSink& sink = *sinks[i];
      if (sink && !sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return false;
      }
    }
  }
  return true;
}

std::optional<int> poll(const ChildHandle& child) {
  if (!child) return std::nullopt;
  std::lock_guard hold(child->state->lock);
  if (!try_reap_locked(*child->state)) return std::nullopt;
  return child->state->exit_code;
}

std::optional<int> end_signal(const ChildHandle& child) {
  if (!child) return std::nullopt;
  std::lock_guard hold(child->state->lock);
  if (!try_reap_locked(*child->state) || child->state->end_signal == 0) return std::nullopt;
  return child->state->end_signal;
}

std::optional<int> wait(const ChildHandle& child,
                        std::optional<std::chrono::milliseconds> timeout) {
  if (!child) return std::nullopt;
  ProcState& st = *child->state;
  if (!timeout) {
    // Wait for the end without reaping, so that the pid stays reserved until
    // the reap below happens under the lock that kill also takes.
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(st.pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard hold(st.lock);
    try_reap_locked(st);
    if (!st.reaped) return std::nullopt;
    return st.exit_code;
  }
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard hold(st.lock);
      if (try_reap_locked(st)) return st.exit_code;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

namespace {
void kill_state(ProcState& st) {
  std::lock_guard hold(st.lock);
  if (try_reap_locked(st)) return;
  // The whole process group first (what the child started), then the child
  // itself in case it left the group.
  ::kill(-st.pid, SIGKILL);
  ::kill(st.pid, SIGKILL);
}
}  // namespace

void kill(const ChildHandle& child) {
  if (!child) return;
  kill_state(*child->state);
}

std::uint32_t pid(const ChildHandle& child) {
  return child ? static_cast<std::uint32_t>(child->state->pid) : 0;
}

void kill_all_children() {
  std::vector<std::shared_ptr<ProcState>> all;
  {
    std::lock_guard hold(g_registry_lock);
    all = g_registry;
  }
  for (const auto& st : all) kill_state(*st);
  // Reap what died so that no zombie stays behind.
  for (const auto& st : all) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard hold(st->lock);
        if (try_reap_locked(*st)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  sweep_registry();
}

}  // namespace tlv::os
