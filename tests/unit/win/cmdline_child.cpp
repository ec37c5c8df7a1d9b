// Child for the command-line test: writes the words that the program's own
// command-line reading finds (on Windows: the process's command line, split
// by the program), each followed by \x1f. Built as a windowed program like
// the product, so its output also shows that a redirected standard output
// reaches the parent.
#include <string>

#include "main/command_line.h"
#include "win/console.h"

int main(int argc, char** argv) {
  std::string out;
  for (const std::string& word : tlv::app::command_line_words(argc, argv)) out += word + '\x1f';
  return tlv::core::write_stdout(out) ? 0 : 3;
}
