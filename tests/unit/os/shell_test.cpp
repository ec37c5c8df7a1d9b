/*
 * Checks the message boxes and the opening of files and links. A request describes a box once;
 * from it come the Windows style bits, the arguments for zenity, and the line and answer used when
 * no box can be shown. Most of this is pure and tested on every system. The last tests call the
 * real functions, but just in cases where no box appears and no program starts.
 */
#include "os/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "os/system.h"

namespace {

using namespace tlv::os;

TEST(MessageBox, StyleBits) {
  // The first flag of the question adds a Cancel button, which turns 0x4 into 0x3. The second
  // changes the question icon 0x20 into the warning icon 0x30. The plain Ok box adds no button
  // bits, so 0x40 is all that is left.
  struct Case {
    BoxRequest request;
    unsigned style;
  } cases[] = {
      {{"t", "c", BoxButtons::Ok, BoxIcon::Information, false}, 0x40},
      {uninstall_question_request("t", false, false), 0x4 | 0x20 | 0x10000 | 0x40000},
      {uninstall_question_request("t", true, false), 0x3 | 0x20 | 0x10000 | 0x40000},
      {uninstall_question_request("t", false, true), 0x4 | 0x30 | 0x10000 | 0x40000},
      {uninstall_question_request("t", true, true), 0x3 | 0x30 | 0x10000 | 0x40000},
  };
  for (const auto& c : cases) EXPECT_EQ(message_box_style(c.request), c.style);
  EXPECT_EQ(uninstall_question_request("t", true, false).caption, "Desinstalar Tolvana");
}

// A C string would end at the NUL and hide the rest of the message. It becomes a space instead:
// the 22 characters stay 22, with two spaces in a row.
TEST(MessageBox, TextKeepsEverythingAfterANul) {
  EXPECT_EQ(message_box_text(std::string("Hay 2 copias\0 abiertas", 22)),
            u"Hay 2 copias  abiertas");
  EXPECT_EQ(message_box_text("¿Borrar?"), u"¿Borrar?");
}

// When nobody could answer, the result must not start an uninstall: Cancel if the box has that
// button, otherwise No. A request with just text and caption is an Ok box, where Ok is the sole
// answer.
TEST(MessageBox, NotShownGivesTheCautiousAnswer) {
  EXPECT_EQ(box_answer_when_not_shown(uninstall_question_request("t", true, false)),
            BoxAnswer::Cancel);
  EXPECT_EQ(box_answer_when_not_shown(uninstall_question_request("t", false, false)),
            BoxAnswer::No);
  EXPECT_EQ(box_answer_when_not_shown({"t", "c"}), BoxAnswer::Ok);
  // Line breaks inside the text become spaces, so each message takes exactly one line of standard
  // error.
  EXPECT_EQ(box_stderr_line({"línea 1\nlínea 2", "Tolvana"}), "Tolvana: línea 1 línea 2\n");
}

TEST(MessageBox, ZenityArgumentsShowTextAsItStands) {
  // Yes and No take the places of zenity's own OK and Cancel buttons, so the third answer needs an
  // extra button. Without "--no-markup" the "<b>" would be read as formatting and not shown.
  const auto args = zenity_arguments(uninstall_question_request("<b>x</b> & y", true, true));
  const std::vector<std::string> expected = {"--question",
                                             "--ok-label=Sí",
                                             "--cancel-label=No",
                                             "--extra-button=Cancelar",
                                             "--icon-name=dialog-warning",
                                             "--no-markup",
                                             "--title=Desinstalar Tolvana",
                                             "--text=<b>x</b> & y"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(zenity_arguments({"hola", "Tolvana"}),
            (std::vector<std::string>{"--info", "--no-markup", "--title=Tolvana", "--text=hola"}));
}

// Exit code 1 is shared by No and the extra button, and the printed label tells them apart. Any
// other code, such as 5 here, is no clear answer and gives the cautious one.
TEST(MessageBox, ZenityAnswers) {
  const auto yes_no = uninstall_question_request("t", false, false);
  const auto with_cancel = uninstall_question_request("t", true, false);
  EXPECT_EQ(zenity_answer(yes_no, 0, ""), BoxAnswer::Yes);
  EXPECT_EQ(zenity_answer(yes_no, 1, ""), BoxAnswer::No);
  EXPECT_EQ(zenity_answer(with_cancel, 1, ""), BoxAnswer::No);
  EXPECT_EQ(zenity_answer(with_cancel, 1, "Cancelar\n"), BoxAnswer::Cancel);
  EXPECT_EQ(zenity_answer(with_cancel, 5, ""), BoxAnswer::Cancel);
  // An Ok box has nothing to decide, so closing it counts as Ok.
  EXPECT_EQ(zenity_answer({"t", "c"}, 1, ""), BoxAnswer::Ok);
}

TEST(ShellOpen, XdgOpenArguments) {
  // The target stays one argument although it holds a space, because no shell splits it.
  EXPECT_EQ(xdg_open_arguments("https://example.org/a b"),
            (std::vector<std::string>{"https://example.org/a b"}));
  EXPECT_EQ(xdg_open_arguments("/home/u/Vídeos"), (std::vector<std::string>{"/home/u/Vídeos"}));
  // A target that starts with a dash would be read by xdg-open as an option, so no arguments are
  // made for it.
  EXPECT_FALSE(xdg_open_arguments("--help"));
  EXPECT_FALSE(xdg_open_arguments(""));
}

#ifndef _WIN32
// Without a display no box can be shown: the line goes to standard error and
// the answer is the cautious one.
TEST(MessageBox, WithoutDisplayAnswersCautiously) {
  // Both variables are kept and put back, since later tests in the same process see the same
  // environment. Either one could point to a display, so both have to go.
  const auto display = tlv::os::env_get("DISPLAY");
  const auto wayland = tlv::os::env_get("WAYLAND_DISPLAY");
  tlv::os::env_unset("DISPLAY");
  tlv::os::env_unset("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  const BoxAnswer answer = uninstall_question("¿Quitar Tolvana?", true, true);
  info_box("No se pudo abrir el servidor local.", "Tolvana");
  // This also ends the capture, so it comes before the checks, whose own messages should reach the
  // normal output.
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (display) tlv::os::env_set("DISPLAY", *display);
  if (wayland) tlv::os::env_set("WAYLAND_DISPLAY", *wayland);
  EXPECT_EQ(answer, BoxAnswer::Cancel);
  // Both lines in order: the question prints its line as well as giving its answer, and the info
  // box has nothing to return.
  EXPECT_EQ(
      err, "Desinstalar Tolvana: ¿Quitar Tolvana?\nTolvana: No se pudo abrir el servidor local.\n");
}

TEST(ShellOpen, RefusesMissingTargetsAndOptions) {
  EXPECT_FALSE(shell_open("/nonexistent-tlv-folder/clip.mp4"));
  EXPECT_FALSE(shell_open("--help"));
  EXPECT_FALSE(shell_open(""));
}
#endif

#ifdef _WIN32
// The shell refuses what it cannot open; nothing here starts a program.
TEST(ShellOpen, RefusesMissingAndUnassociatedTargets) {
  namespace fs = std::filesystem;
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tlv-shell-" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path odd = dir / "clip.tlvsinprograma";
  // The file does exist, so the refusal below comes from its extension, which no program is
  // registered for, and not from a missing file.
  std::ofstream(odd) << "x";
  // The narrow string of a Windows path depends on the code page, so the UTF-8 bytes are copied
  // out by hand.
  auto utf8 = [](const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
  };
  EXPECT_FALSE(shell_open(utf8(dir / "no-existe.txt")));
  EXPECT_FALSE(shell_open(utf8(odd)));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
#endif

}  // namespace
