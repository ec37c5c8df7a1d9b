// POSIX stand-ins: a file is "selected" by opening its folder with
// xdg-open; detached programs are adopted by init.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/launch.h"

extern char** environ;

namespace tlv::os {
namespace {

std::optional<std::string> resolve_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.find('/') != std::string::npos) return name;
  const char* path_env = std::getenv("PATH");
  std::string paths = path_env ? path_env : "/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= paths.size()) {
    const std::size_t colon = paths.find(':', pos);
    std::string candidate = paths.substr(pos, colon == std::string::npos ? colon : colon - pos);
    if (candidate.empty()) candidate.push_back('.');
    candidate += '/';
    candidate.append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return std::nullopt;
}

}  // namespace

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& cwd) {
  const std::optional<std::string> exe = resolve_program(program);
  if (!exe) return false;
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> argv_text{program.filename().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd ? cwd->string() : std::string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t first = ::fork();
  if (first < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (first == 0) {
    // First child: a new session, then a grandchild that outlives it, so the
    // program is adopted by init and never becomes our zombie.
    ::close(report[0]);
    ::setsid();
    const pid_t second = ::fork();
    if (second != 0) ::_exit(second < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execve(exe->c_str(), argv.data(), environ);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Nothing written: the pipe closed on a successful exec.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool shell_select_file(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::string target = folder.empty() ? std::string(".") : folder.string();
  // A leading "-" would be read as an option.
  if (target.starts_with("-")) target.insert(0, "./");
  return start_detached("xdg-open", {target});
}

}  // namespace tlv::os
