#pragma once
// The uninstaller: asks the user, stops every running piece of the program,
// removes the logon task (or autostart entry) and the shortcuts, and removes
// the program's own items from its folder: on Windows through a script that
// runs after the program has ended, elsewhere in-process. What is not the
// program's own stays.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::uninstall {

// Message-box answers, the Windows values.
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
inline constexpr int kAnswerCancel = 2;

struct UninstallUi {
  // The question box: answers kAnswerYes, kAnswerNo or kAnswerCancel.
  std::function<int(const std::string& text, bool with_cancel, bool warning)> ask;
  // The information box; returns when the user closed it.
  std::function<void(const std::string& text)> inform;
};

// The folders the uninstaller works on.
struct UninstallPlace {
  std::filesystem::path program_dir;
  std::filesystem::path data_dir;
  // Both read when the videos are looked at (reading the output folder reads
  // the settings): empty here means "the program's own".
  std::filesystem::path output_folder;
  std::filesystem::path default_output_folder;  // the Videos folder and "Tolvana"
  std::filesystem::path temp_dir;
  // Folders that hold more than the program and are never emptied of
  // generic folder names: the user's (home, Desktop, Downloads, Documents,
  // Videos, ...) and the system's (Program Files, the temporary folder, ...).
  std::vector<std::filesystem::path> user_folders;
};

// The program's own folders and the real message boxes.
UninstallPlace uninstall_place();
void uninstall();
// The whole dialog with the program's own folders.
void uninstall_run(const UninstallUi& ui);
void uninstall_with(const UninstallPlace& place, const UninstallUi& ui);

// --- Pieces, tested on their own. ---

struct KnownItem {
  std::string name;
  bool folder;
};
// The items the program puts into its folder, in removal order.
const std::vector<KnownItem>& known_items();

struct FileCount {
  std::uint64_t files = 0;
  bool complete = true;  // false when some folder could not be listed
};
FileCount tree_file_count(const std::filesystem::path& folder);
// Whether the videos question is asked: files were found, or the folder
// could not be looked through whole (never deleted unasked then).
bool videos_need_question(const FileCount& count);
// Names of the folder's entries that are none of `known_lower`, in listing order.
std::vector<std::string> unlisted_dir_entries(const std::filesystem::path& folder,
                                              const std::vector<std::string>& known_lower);

// Whether the program folder is a place the program does not own alone: a
// drive or file-system root, or one of the user's folders.
bool is_shared_folder(const std::filesystem::path& dir,
                      const std::vector<std::filesystem::path>& user_folders);
// Whether a running process's image belongs to the program: inside its
// folder, or, for a shared folder, the executable itself or its tools.
bool image_belongs_to_program(std::string_view image, std::string_view dir, bool shared);

// Text of a path for a cmd script: every "%" doubled.
std::string cmd_escape(std::string_view text);
// The removal script's lines (without line ends).
std::vector<std::string> removal_script_lines(std::string_view dir,
                                              const std::optional<std::string>& videos,
                                              bool shared);
// The lines joined with CR LF.
std::string removal_script_text(const std::vector<std::string>& lines);
// The PowerShell script that removes the program's shortcuts.
std::string shortcut_script(std::string_view dir);

// Texts of the dialogs.
std::string first_question(std::string_view dir);
std::string videos_question(std::string_view folder, const FileCount& count);

struct FinalMessage {
  std::vector<std::string> notes;
  std::string dir;
  std::vector<std::string> foreign;
  std::optional<std::string> videos_kept;  // folder named when the videos stay
  bool shared = false;
  bool script_failed = false;
};
std::string final_message(const FinalMessage& m);

}  // namespace tlv::uninstall
