/*
 * Translates message boxes without showing them: a BoxRequest becomes a Windows style number or a
 * list of zenity arguments, and zenity's exit code and output become a BoxAnswer. For a box that
 * cannot be shown there are a fallback answer and a one-line text. A target for xdg-open is
 * checked here as well.
 */
#include "os/shell.h"

#include "common/identity.h"
#include "os/utf16.h"

namespace tlv::os {

namespace {

// Windows style values.
constexpr unsigned kYesNoCancel = 0x3, kYesNo = 0x4;
// Values of one field, not independent bits: 0x30 already contains 0x20, so a style may take only
// one of them.
constexpr unsigned kIconQuestion = 0x20, kIconWarning = 0x30, kIconInformation = 0x40;
constexpr unsigned kSetForeground = 0x10000, kTopmost = 0x40000;

}  // namespace

BoxRequest uninstall_question_request(const std::string& text, bool with_cancel, bool warning) {
  BoxRequest r;
  r.text = text;
  r.caption = "Desinstalar " + std::string(kAppName);
  r.buttons = with_cancel ? BoxButtons::YesNoCancel : BoxButtons::YesNo;
  r.icon = warning ? BoxIcon::Warning : BoxIcon::Question;
  r.in_front = true;
  return r;
}

// A yes/no warning in front gives 0x4 | 0x30 | 0x10000 | 0x40000 = 0x50034.
unsigned message_box_style(const BoxRequest& request) {
  unsigned style = 0;  // MB_OK
  if (request.buttons == BoxButtons::YesNo) style |= kYesNo;
  if (request.buttons == BoxButtons::YesNoCancel) style |= kYesNoCancel;
  switch (request.icon) {
    case BoxIcon::Information:
      style |= kIconInformation;
      break;
    case BoxIcon::Question:
      style |= kIconQuestion;
      break;
    case BoxIcon::Warning:
      style |= kIconWarning;
      break;
  }
  if (request.in_front) style |= kSetForeground | kTopmost;
  return style;
}

std::u16string message_box_text(std::string_view text) {
  std::u16string out = utf16_from_utf8(text);
  for (char16_t& c : out) {
    // Windows takes the text as NUL-terminated, so a NUL inside would cut off the rest.
    if (c == 0) c = u' ';
  }
  return out;
}

std::vector<std::string> zenity_arguments(const BoxRequest& request) {
  std::vector<std::string> args;
  if (request.buttons == BoxButtons::Ok) {
    args.push_back(request.icon == BoxIcon::Warning ? "--warning" : "--info");
  } else {
    args.push_back("--question");
    args.push_back("--ok-label=Sí");
    args.push_back("--cancel-label=No");
    // zenity_answer searches the output for this label, so the two must change together.
    if (request.buttons == BoxButtons::YesNoCancel) args.push_back("--extra-button=Cancelar");
    if (request.icon == BoxIcon::Warning) args.push_back("--icon-name=dialog-warning");
  }
  // Without this, zenity would read characters such as & and < in the text as markup.
  args.push_back("--no-markup");
  args.push_back("--title=" + request.caption);
  args.push_back("--text=" + request.text);
  return args;
}

// With three buttons, exit code 1 means No if the label was not printed and Cancel if it was; any
// other nonzero code is Cancel. With two buttons every nonzero code is No.
BoxAnswer zenity_answer(const BoxRequest& request, int exit_code, std::string_view printed) {
  if (request.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  if (exit_code == 0) return BoxAnswer::Yes;
  // The extra button prints its label and ends like "No"; closing the
  // window ends like "No" too.
  if (request.buttons == BoxButtons::YesNoCancel &&
      (printed.find("Cancelar") != std::string_view::npos || exit_code != 1)) {
    return BoxAnswer::Cancel;
  }
  return BoxAnswer::No;
}

// A question nobody saw is never answered Yes.
BoxAnswer box_answer_when_not_shown(const BoxRequest& request) {
  switch (request.buttons) {
    case BoxButtons::Ok:
      return BoxAnswer::Ok;
    case BoxButtons::YesNo:
      return BoxAnswer::No;
    case BoxButtons::YesNoCancel:
      return BoxAnswer::Cancel;
  }
  return BoxAnswer::Cancel;
}

std::string box_stderr_line(const BoxRequest& request) {
  std::string line = request.caption + ": ";
  for (char c : request.text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line + "\n";
}

std::optional<std::vector<std::string>> xdg_open_arguments(std::string_view target) {
  // A leading dash would be read as an option instead of a target.
  if (target.empty() || target.front() == '-') return std::nullopt;
  return std::vector<std::string>{std::string(target)};
}

}  // namespace tlv::os
