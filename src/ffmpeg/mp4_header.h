// The probe of a plain MP4 or QuickTime file read from its own header, without
// starting ffprobe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ffmpeg/ffmpeg.h"

namespace tlv::ffmpeg {

// What ffprobe would report for a file of one video track (and any sound
// tracks) with its index in a `moov` box: the length to the picture's end
// (the movie's, when that is shorter), the picture's
// coded size and whether there is sound. None for anything less plain
// (fragments, several pictures, cover art, damage, another container): the
// caller then asks ffprobe.
std::optional<ProbeInfo> mp4_header_probe(const std::filesystem::path& path);
// Whether the file's top-level boxes are whole: an `ftyp` first, each box
// within the file, an index (`moov`) and media data (`mdat`). A file cut
// short (a full disk, a crash) fails this even when its index was written
// at its front.
bool mp4_file_whole(const std::filesystem::path& path);
// The same over a `moov` box's contents.
std::optional<ProbeInfo> mp4_movie_probe(std::string_view movie);

// The length of the picture alone (its track's own duration, which the
// sound's may exceed): the seconds its frames last, to the tick of the
// track's time scale. None when the file is not that plain or has no
// picture, or several.
std::optional<double> mp4_picture_seconds(const std::filesystem::path& path);
std::optional<double> mp4_movie_picture_seconds(std::string_view movie);

}  // namespace tlv::ffmpeg
