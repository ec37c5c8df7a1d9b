#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/detached.h"
#include "os/utf16.h"

namespace tlv::os {

Status spawn_detached(const DetachedOptions& options) {
  // Everything the children need is prepared before fork: only
  // async-signal-safe calls happen between fork and exec.
  std::string program = path_to_utf8(options.program);
  std::vector<std::string> storage;
  storage.push_back(program);
  for (const auto& a : options.args) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string cwd = options.cwd ? path_to_utf8(*options.cwd) : std::string();
  const bool quiet_streams = options.own_group;

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return fail("No se pudo iniciar el programa.");
  pid_t first = fork();
  if (first < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    return fail("No se pudo iniciar el programa.");
  }
  if (first == 0) {
    // The middle process starts a new session and leaves at once, so the
    // program is adopted by init and never becomes our zombie.
    setsid();
    pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in >= 0) dup2(null_in, 0);
    if (quiet_streams) {
      int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_out >= 0) {
        dup2(null_out, 1);
        dup2(null_out, 2);
      }
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!write(status_pipe[1], &e, sizeof e);
      _exit(127);
    }
    execv(argv[0], argv.data());
    int e = errno;
    (void)!write(status_pipe[1], &e, sizeof e);
    _exit(127);
  }
  close(status_pipe[1]);
  int child_status = 0;
  while (waitpid(first, &child_status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (got > 0 || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
    return fail("No se pudo iniciar el programa.");
  }
  return {};
}

}  // namespace tlv::os
