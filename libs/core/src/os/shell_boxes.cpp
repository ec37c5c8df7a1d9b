// The two fixed message boxes of the shell, on top of message_box.
#include "os/shell.h"

namespace tlv::os {

void info_box(const std::string& text, const std::string& caption) {
  message_box(BoxRequest{text, caption, BoxButtons::Ok, BoxIcon::Information, false});
}

BoxAnswer uninstall_question(const std::string& text, bool with_cancel, bool warning) {
  return message_box(uninstall_question_request(text, with_cancel, warning));
}

}  // namespace tlv::os
