// Child program for the process tests:
//   args A B ...   writes each argument followed by \x1f to stdout
//   spew N         writes N bytes to stdout and N to stderr, interleaved
//   exit N         ends with code N
//   sleep          sleeps for ten minutes
//   env NAME       writes the variable's value
//   cwd            writes the current folder
//   stdin          writes how many bytes standard input gave
//   parent         starts itself with "ready-sleep" and waits for it
//   ready-sleep    writes "ready", then sleeps for ten minutes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int run(int argc, const std::vector<std::string>& argv);

#ifdef _WIN32
// Wide arguments, so that text outside the ANSI code page arrives whole.
int wmain(int argc, wchar_t** wargv) {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::u8string u = std::filesystem::path(wargv[i]).u8string();
    args.emplace_back(u.begin(), u.end());
  }
  return run(argc, args);
}
#else
int main(int argc, char** argv) { return run(argc, std::vector<std::string>(argv, argv + argc)); }
#endif

static int run(int argc, const std::vector<std::string>& argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::fputs(argv[i].c_str(), stdout);
      std::fputc('\x1f', stdout);
    }
    return 0;
  }
  if (mode == "spew" && argc > 2) {
    const long total = std::atol(argv[2].c_str());
    const std::string out_chunk(4096, 'o');
    const std::string err_chunk(4096, 'e');
    for (long done = 0; done < total; done += 4096) {
      const std::size_t n = static_cast<std::size_t>(std::min<long>(4096, total - done));
      std::fwrite(out_chunk.data(), 1, n, stdout);
      std::fwrite(err_chunk.data(), 1, n, stderr);
    }
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2].c_str());
  if (mode == "parent") {
    // Through the C library's command runner: the grandchild shares our
    // standard handles, so a pipe stays open as long as it lives.
    const std::string command = "\"" + argv[0] + "\" ready-sleep";
    return std::system(command.c_str()) == 0 ? 0 : 3;
  }
  if (mode == "ready-sleep") {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* v = std::getenv(argv[2].c_str());
    std::fputs(v ? v : "(none)", stdout);
    return 0;
  }
  if (mode == "cwd") {
    std::cout << std::filesystem::current_path().filename().string();
    return 0;
  }
  if (mode == "stdin") {
    long n = 0;
    while (std::fgetc(stdin) != EOF) ++n;
    std::cout << n;
    return 0;
  }
  return 2;
}
