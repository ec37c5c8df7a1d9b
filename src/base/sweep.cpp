/*
 * Names temporary files after the copy of the program that makes them, and later deletes those
 * whose copy no longer runs. A name is built as the target's name, an owner tag, 16 hex digits and
 * ".tmp", with the output's own extension last for a render. The recognisers take that layout
 * apart from the right, so builders and recognisers must change together or leftovers stop being
 * found. The sweeps pass what they list to one shared check and count what it deletes; everything
 * they decide on comes from the name, the entry's kind and whether the owner runs.
 */
#include "base/sweep.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "os/path_form.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTmp = ".tmp";
constexpr std::size_t kHex = 16;
// A render's output extension: "mp4", "jpg"; never a long or odd one.
constexpr std::size_t kMaxExtension = 5;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when `name` is "<something>.<16 lower-case hex>.tmp".
bool ends_in_hex_tmp(std::string_view name) {
  // The least length is 22: one byte of name, the dot, 16 digits and ".tmp". It also keeps the
  // index of the dot below from going under zero.
  if (name.size() < kHex + 2 + kTmp.size() || !name.ends_with(kTmp)) return false;
  const std::string_view hex = name.substr(name.size() - kTmp.size() - kHex, kHex);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name[name.size() - kTmp.size() - kHex - 1] == '.';
}

// The mark of a cut temporary: "~" and the 32-bit FNV-1a digest of the
// output's file name in 8 lower-case hex digits.
constexpr std::size_t kDigest = 8;

// Names on disk carry this digest and render_temporary_holds computes it again, so another formula
// would no longer match files left by an earlier run. The product wraps at 32 bits on purpose.
std::string name_digest(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out(kDigest, '0');
  // Fills from the right, lowest four bits first, so the text reads high digit first and keeps its
  // leading zeros.
  for (std::size_t i = kDigest; i-- > 0; h >>= 4) out[i] = kHexDigits[h & 0xF];
  return out;
}

// At most `room` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view utf8_head(std::string_view text, std::size_t room) {
  // text[room] is the first byte left out; while it is a continuation byte the cut moves back. "é"
  // (C3 A9) with room 1 gives an empty text, not a lone C3.
  if (text.size() <= room) return text;
  while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80) --room;
  return text.substr(0, room);
}

// Whether a folder may hold ffmpeg's temporaries: not beside the clips.
enum class RenderNames { none, owned, all };

// Removes an abandoned temporary of ours.
bool remove_if_abandoned(const os::FolderEntry& entry, RenderNames render) {
  const std::string name = path_to_utf8(entry.path.filename());
  // Only a name that records the copy of the program that made it is ours:
  // a file that merely looks like a temporary (an older build's, or the
  // user's own "<name>.<16 hex>.tmp") is left alone, however old.
  const std::optional<CopyOwner> owner = temporary_owner(name);
  if (!owner) return false;
  // A render name can have an owner and still be refused here, when the caller's folder should
  // hold none.
  const bool ours = is_own_temporary_name(name) ||
                    (render != RenderNames::none && is_render_temporary_name(name));
  if (!ours) return false;
  if (entry.kind != os::EntryKind::file) return false;  // never a link or a folder
  // A running copy may still be writing the file.
  if (owner_running(*owner)) return false;
  std::error_code ec;
  // A file that is already gone gives false without an error, so it is not counted as removed.
  return fs::remove(os::path_long_form(entry.path), ec) && !ec;
}

}  // namespace

// A known owner decides alone, whatever the age; age counts only without one. A write time in the
// future gives a negative age, so the file is kept.
bool leftover_abandoned(const std::optional<CopyOwner>& owner, fs::file_time_type written) {
  if (owner) return !owner_running(*owner);
  return fs::file_time_type::clock::now() - written >= kStaleTemporaryAge;
}

std::string temporary_suffix() {
  std::string suffix = "." + owner_tag(this_copy()) + ".";
  suffix.append(random_id(), 0, kHex);
  suffix += kTmp;
  return suffix;
}

bool is_own_temporary_name(std::string_view name) { return ends_in_hex_tmp(name); }

// The head gives way, never the tail: with room 100 and a tail of 41 bytes, 50 are fixed and 50
// remain for the head. When the fixed part alone exceeds the room, the head is empty and the
// result is longer than the room.
std::string name_fitted(std::string_view name, std::string_view tail, std::size_t room,
                        std::string_view whole) {
  if (name.size() + tail.size() <= room) return std::string(name) + std::string(tail);
  const std::size_t fixed = 1 + kDigest + tail.size();
  return std::string(utf8_head(name, room > fixed ? room - fixed : 0)) + "~" +
         name_digest(whole) + std::string(tail);
}

std::string name_cut_to(std::string_view name, std::size_t room) {
  return name_fitted(name, "", room, name);
}

// Each call draws new random digits, so the caller must keep the path it got.
fs::path atomic_temporary_path(const fs::path& target) {
  const std::string name = path_to_utf8(target.filename());
  const std::size_t room = std::max(name.size(), kRenderTemporaryRoom);
  return target.parent_path() / path_from_utf8(name_fitted(name, temporary_suffix(), room, name));
}

// The extension stays last because ffmpeg picks the output format from it. The digest covers the
// full file name, not just the stem, as render_temporary_holds expects.
fs::path render_temporary_path(const fs::path& output) {
  const std::string name = path_to_utf8(output.filename());
  const std::size_t room = std::max(name.size(), kRenderTemporaryRoom);
  return output.parent_path() /
         path_from_utf8(name_fitted(path_to_utf8(output.stem()),
                                    temporary_suffix() + path_to_utf8(output.extension()), room,
                                    name));
}

// "clip.<tag>.<16 hex>.tmp.mp4" passes; without ".mp4" the last extension is "tmp" and what
// precedes it ends in hex, so no name is of both kinds.
bool is_render_temporary_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtension) return false;
  for (char c : extension) {
    if (!is_ascii_alnum(c)) return false;
  }
  return ends_in_hex_tmp(name.substr(0, dot));
}

std::optional<CopyOwner> temporary_owner(std::string_view name) {
  if (is_render_temporary_name(name)) {
    name = name.substr(0, name.rfind('.'));
  } else if (!is_own_temporary_name(name)) {
    return std::nullopt;
  }
  name.remove_suffix(1 + kHex + kTmp.size());  // ".<16 hex>.tmp"
  // The tag is what follows the last dot left, so a tag must not contain a dot itself.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return owner_from_tag(name.substr(dot + 1));
}

// For a cut name the result still holds the mark, as in "head~0123abcd.mp4", and is not the real
// output's name.
std::optional<std::string> render_temporary_target(std::string_view name) {
  if (!is_render_temporary_name(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = name.substr(dot);
  std::string_view stem = name.substr(0, dot);
  stem.remove_suffix(1 + kHex + kTmp.size());  // ".<16 hex>.tmp"
  const std::size_t tag = stem.rfind('.');
  if (tag == std::string_view::npos || !owner_from_tag(stem.substr(tag + 1))) return std::nullopt;
  return std::string(stem.substr(0, tag)) + std::string(extension);
}

bool render_temporary_holds(std::string_view name, std::string_view target) {
  const std::optional<std::string> held = render_temporary_target(name);
  if (!held) return false;
  if (*held == target) return true;
  // A cut one: the same extension, the stem's head, then the digest.
  const std::size_t dot = held->rfind('.');
  const std::size_t target_dot = target.rfind('.');
  if (dot == std::string::npos || target_dot == std::string_view::npos) return false;
  if (held->substr(dot) != target.substr(target_dot)) return false;
  const std::string_view stem = std::string_view(*held).substr(0, dot);
  if (stem.size() < 1 + kDigest || stem[stem.size() - kDigest - 1] != '~') return false;
  if (stem.substr(stem.size() - kDigest) != name_digest(target)) return false;
  // Digest and head must both agree, so a chance match of the 32-bit digest is not enough.
  return target.substr(0, target_dot).starts_with(stem.substr(0, stem.size() - kDigest - 1));
}

bool remove_if_stale_temporary(const os::FolderEntry& entry) {
  return remove_if_abandoned(entry, RenderNames::none);
}

// A folder that cannot be listed adds nothing, and the sweep goes on with the others.
std::size_t sweep_stale_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  const auto listed = os::folder_list(folder);
  if (!listed) return 0;
  for (const os::FolderEntry& entry : *listed) {
    if (entry.kind == os::EntryKind::folder) {
      removed += sweep_stale_temporaries(entry.path);  // a link to a folder is not followed
    } else if (remove_if_abandoned(entry, RenderNames::owned)) {
      ++removed;
    }
  }
  return removed;
}

std::size_t sweep_render_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  const auto listed = os::folder_list(folder);
  if (!listed) return 0;
  for (const os::FolderEntry& entry : *listed) {
    if (remove_if_abandoned(entry, RenderNames::all)) ++removed;
    // Goes one level down only: files in the folder and in its direct subfolders are checked,
    // deeper ones are not.
    if (entry.kind != os::EntryKind::folder) continue;
    if (const auto inner = os::folder_list(entry.path)) {
      for (const os::FolderEntry& sub : *inner) {
        if (remove_if_abandoned(sub, RenderNames::all)) ++removed;
      }
    }
  }
  return removed;
}

}  // namespace tlv
