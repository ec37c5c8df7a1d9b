#pragma once
// Names that come from outside (requests, sidecars, stored edits) and are
// joined to a folder: one rule for all of them, the same on both targets.
#include <string_view>

namespace tlv {

// True when `name` names one entry of the folder it is joined to, on
// Windows as well as here: not empty, no "..", no "/", "\" or ":" (a drive
// or a data stream), no NUL or other control character, no Windows device
// name, no trailing dot or blank (Windows drops them).
bool name_stays_in_folder(std::string_view name);

// A Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, their
// superscript forms, CONIN$, CONOUT$), in any case, with or without an
// extension and blanks before it.
bool windows_device_name(std::string_view name);

}  // namespace tlv
