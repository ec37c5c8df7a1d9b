// Child for the command-line test: writes the words that the program's own
// command-line reading finds (on Windows: the process's command line, split
// by the program), each followed by \x1f. Built as a windowed program like
// the product, so its output also shows that a redirected standard output
// reaches the parent.
#include <chrono>
#include <string>
#include <thread>

#include "main/command_line.h"
#include "os/console.h"

// With "--esperar" first it stays alive (ten minutes) so that a test can
// look at it from outside; the test ends it.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--esperar") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  std::string out;
  for (const std::string& word : tlv::app::command_line_words(argc, argv)) out += word + '\x1f';
  return tlv::os::write_stdout(out) ? 0 : 3;
}
