#pragma once
// Talking to the user outside the page and handing things to the desktop:
// native message boxes and opening a file, folder or address with the
// user's default program. On Linux the stand-ins are zenity (stderr when
// there is no zenity or no display) and xdg-open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::os {

// Opens `target` with the shell's "open" verb; true when the system took it.
// The caller decides which targets are allowed.
bool shell_open(const std::string& target);

enum class BoxButtons { Ok, YesNo, YesNoCancel };
enum class BoxIcon { Information, Question, Warning };
// The Windows button values.
enum class BoxAnswer : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct BoxRequest {
  std::string text;
  std::string caption;
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::Information;
  bool in_front = false;  // in front of other windows and brought forward
};

// Shows the box with no owner window and waits until the user closes it.
BoxAnswer message_box(const BoxRequest& request);

// An information box with the OK button.
void info_box(const std::string& text, const std::string& caption);
// The uninstaller's question, captioned "Desinstalar Tolvana", in front of
// other windows; answers Yes, No or (with_cancel) Cancel.
BoxAnswer uninstall_question(const std::string& text, bool with_cancel, bool warning);

// Portable pieces of the above, kept apart so they can be tested anywhere.
BoxRequest uninstall_question_request(const std::string& text, bool with_cancel, bool warning);
// The MessageBoxW style bits for a request.
unsigned message_box_style(const BoxRequest& request);
// Text for MessageBoxW: UTF-16, a NUL inside the text becomes a blank so
// nothing after it is silently lost.
std::u16string message_box_text(std::string_view text);
// zenity's arguments (markup off: the text is shown as it stands).
std::vector<std::string> zenity_arguments(const BoxRequest& request);
// zenity's exit code and printed text turned into the answer.
BoxAnswer zenity_answer(const BoxRequest& request, int exit_code, std::string_view printed);
// The answer when no box can be shown: the most cautious one (Cancel when
// offered, else No; Ok for an information box).
BoxAnswer box_answer_when_not_shown(const BoxRequest& request);
// One line for standard error when no box can be shown.
std::string box_stderr_line(const BoxRequest& request);
// xdg-open's arguments; absent for a target that xdg-open would read as an
// option (a leading "-").
std::optional<std::vector<std::string>> xdg_open_arguments(std::string_view target);

}  // namespace tlv::os
