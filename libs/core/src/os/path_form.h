#pragma once
// How the system reads a path written as text: whether it names one place
// wherever the program stands, and the form in which a path of any length
// reaches the system whole.
#include <filesystem>

namespace tlv::os {

// True when `path` names one place whatever the current folder and drive:
// on Windows a drive with a separator ("C:\videos"), a network path
// ("\\server\share", "//server/share") or a device path ("\\?\C:\videos");
// not "C:videos" (relative to that drive's current folder) nor "\videos"
// (on the current drive). On POSIX a path from "/".
bool path_is_absolute(const std::filesystem::path& path);

// The form of an absolute path that the system takes past its old limit of
// 260 characters: on Windows "\\?\C:\…" or "\\?\UNC\server\share\…", its
// separators as "\" and its "." and ".." parts taken out (the system takes
// such a path literally). A path within the old limit, a relative one or one
// already in that form, and every path on POSIX, comes back as it is: there
// the system's usual reading (which drops dots and blanks at a name's end)
// holds as it always did.
std::filesystem::path path_long_form(const std::filesystem::path& path);

}  // namespace tlv::os
