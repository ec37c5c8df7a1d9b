// MP4 boxes read just far enough to know a clip's length, picture size and
// sound. Starting ffprobe costs about as long as the probe itself (its
// libraries load first), and the jobs probe every clip and part before they
// render, so the plain files the recorder and the renders write are read here.
#include "ffmpeg/mp4_header.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace tlv::ffmpeg {
namespace {

namespace fs = std::filesystem;

// Larger indexes are read by ffprobe: hours of clip fit in a few MB.
constexpr std::uint64_t kMaxMovie = 64ull << 20;

std::uint64_t big(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A box's header read from `head` (its first 8 or 16 bytes, or fewer when
// the data ends): its type, the header's length and the whole box's size,
// with `room` bytes left from the box's start to the end of what holds it.
// None when the header is cut or the box does not fit.
struct BoxHeader {
  std::string_view type;
  std::size_t length = 8;
  std::uint64_t size = 0;
};

std::optional<BoxHeader> box_header(std::string_view head, std::uint64_t room) {
  if (head.size() < 8 || room < 8) return std::nullopt;
  BoxHeader box{head.substr(4, 4), 8, big(head, 0, 4)};
  if (box.size == 1) {
    if (head.size() < 16) return std::nullopt;
    box.size = big(head, 8, 8);
    box.length = 16;
  } else if (box.size == 0) {
    box.size = room;  // runs to the end
  }
  if (box.size < box.length || box.size > room) return std::nullopt;
  return box;
}

// One box inside `bytes`: its type and contents.
struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes directly inside `bytes`; none when one of them does not fit.
std::optional<std::vector<Box>> boxes_in(std::string_view bytes) {
  std::vector<Box> found;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<BoxHeader> box = box_header(bytes.substr(at, 16), bytes.size() - at);
    if (!box) return std::nullopt;
    found.push_back({box->type, bytes.substr(at + box->length, box->size - box->length)});
    at += box->size;
  }
  return found;
}

const Box* child(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// The box at `path` under `bytes` (one type per level, the first of each).
std::optional<std::string_view> descend(std::string_view bytes,
                                        std::initializer_list<std::string_view> path) {
  for (std::string_view type : path) {
    const std::optional<std::vector<Box>> inside = boxes_in(bytes);
    if (!inside) return std::nullopt;
    const Box* box = child(*inside, type);
    if (box == nullptr) return std::nullopt;
    bytes = box->body;
  }
  return bytes;
}

// A length from `mvhd` or `mdhd`, which lay out version, time scale and
// duration alike: the duration over the time scale.
std::optional<double> header_seconds(std::string_view header) {
  if (header.empty()) return std::nullopt;
  const auto version = static_cast<unsigned char>(header[0]);
  const bool wide = version == 1;
  if (version > 1 || header.size() < (wide ? 32u : 20u)) return std::nullopt;
  const std::uint64_t scale = big(header, wide ? 20 : 12, 4);
  const std::uint64_t duration = wide ? big(header, 24, 8) : big(header, 16, 4);
  // All ones says the length is unknown.
  const std::uint64_t unknown = wide ? ~0ull : 0xffffffffull;
  if (scale == 0 || duration == 0 || duration == unknown) return std::nullopt;
  return static_cast<double>(duration) / static_cast<double>(scale);
}

// The time scale of `mvhd`, in which the edit lists count.
std::optional<std::uint64_t> movie_scale(std::string_view mvhd) {
  if (mvhd.empty()) return std::nullopt;
  const bool wide = static_cast<unsigned char>(mvhd[0]) == 1;
  if (mvhd.size() < (wide ? 24u : 16u)) return std::nullopt;
  const std::uint64_t scale = big(mvhd, wide ? 20 : 12, 4);
  if (scale == 0) return std::nullopt;
  return scale;
}

// Where a track ends on the movie's time line, as ffprobe places it: its
// edit list's entries one after another (an empty one is a late start),
// else its media's own length.
std::optional<double> track_end_seconds(std::string_view trak, std::uint64_t scale) {
  if (const std::optional<std::string_view> elst = descend(trak, {"edts", "elst"})) {
    if (elst->size() < 8) return std::nullopt;
    const bool wide = static_cast<unsigned char>((*elst)[0]) == 1;
    const std::size_t entry = wide ? 20 : 12;
    const std::uint64_t entries = big(*elst, 4, 4);
    if (entries == 0 || entries > (elst->size() - 8) / entry) return std::nullopt;
    std::uint64_t total = 0;
    for (std::uint64_t k = 0; k < entries; ++k) total += big(*elst, 8 + entry * k, wide ? 8 : 4);
    if (total == 0) return std::nullopt;
    return static_cast<double>(total) / static_cast<double>(scale);
  }
  const std::optional<std::string_view> mdhd = descend(trak, {"mdia", "mdhd"});
  return mdhd ? header_seconds(*mdhd) : std::nullopt;
}

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The coded size in the track's first visual sample entry.
std::optional<PictureSize> sample_entry_size(std::string_view trak) {
  const std::optional<std::string_view> stsd = descend(trak, {"mdia", "minf", "stbl", "stsd"});
  // Version and flags, entry count, then the entry: size, format, six
  // reserved bytes, its reference index, 16 bytes, width, height.
  if (!stsd || stsd->size() < 8 + 36 || big(*stsd, 4, 4) < 1) return std::nullopt;
  const PictureSize size{static_cast<std::uint32_t>(big(*stsd, 8 + 32, 2)),
                         static_cast<std::uint32_t>(big(*stsd, 8 + 34, 2))};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

// The longest gap between two frames of a picture track, from its time
// scale (`mdhd`) and its frames' durations (`stts`, in decoding order). The
// last frame's duration is no gap and is left out. With reordered frames
// (`ctts`) the gaps as shown are the durations only when they are all one.
std::optional<double> track_frame_gap(std::string_view trak) {
  const std::optional<std::string_view> mdhd = descend(trak, {"mdia", "mdhd"});
  const std::optional<std::string_view> stbl = descend(trak, {"mdia", "minf", "stbl"});
  if (!mdhd || !stbl || mdhd->empty()) return std::nullopt;
  const bool wide = static_cast<unsigned char>((*mdhd)[0]) == 1;
  if (mdhd->size() < (wide ? 24u : 16u)) return std::nullopt;
  const std::uint64_t scale = big(*mdhd, wide ? 20 : 12, 4);
  const std::optional<std::vector<Box>> tables = boxes_in(*stbl);
  if (!tables || scale == 0) return std::nullopt;
  const Box* stts = child(*tables, "stts");
  if (stts == nullptr || stts->body.size() < 8) return std::nullopt;
  const std::uint64_t entries = big(stts->body, 4, 4);
  if (entries > (stts->body.size() - 8) / 8) return std::nullopt;
  std::uint64_t longest = 0, frames = 0;
  std::optional<std::uint64_t> first;
  bool uneven = false;
  for (std::uint64_t k = 0; k < entries; ++k) {
    std::uint64_t count = big(stts->body, 8 + 8 * k, 4);
    const std::uint64_t delta = big(stts->body, 12 + 8 * k, 4);
    if (k + 1 == entries && count > 0) --count;  // the last frame's own duration
    if (count == 0) continue;
    frames += count;
    if (!first) first = delta;
    uneven = uneven || delta != *first;
    longest = std::max(longest, delta);
  }
  if (frames == 0 || longest == 0) return std::nullopt;
  if (child(*tables, "ctts") != nullptr && uneven) return std::nullopt;
  return static_cast<double>(longest) / static_cast<double>(scale);
}

}  // namespace

std::optional<ProbeInfo> mp4_movie_probe(std::string_view movie) {
  const std::optional<std::vector<Box>> inside = boxes_in(movie);
  if (!inside) return std::nullopt;
  // Fragments carry samples the index does not count; cover art is a picture
  // ffprobe lists among the streams.
  if (child(*inside, "mvex") != nullptr || movie.find("covr") != std::string_view::npos) {
    return std::nullopt;
  }
  const Box* mvhd = child(*inside, "mvhd");
  if (mvhd == nullptr) return std::nullopt;
  const std::optional<double> seconds = header_seconds(mvhd->body);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;

  ProbeInfo info;
  info.duration = *seconds;
  const std::optional<std::uint64_t> scale = movie_scale(mvhd->body);
  std::optional<PictureSize> picture;
  for (const Box& box : *inside) {
    if (box.type != "trak") continue;
    const std::optional<std::string_view> hdlr = descend(box.body, {"mdia", "hdlr"});
    if (!hdlr || hdlr->size() < 12) return std::nullopt;
    const std::string_view handler = hdlr->substr(8, 4);
    if (handler == "soun") {
      info.has_audio = true;
    } else if (handler == "vide") {
      if (picture) return std::nullopt;
      picture = sample_entry_size(box.body);
      if (!picture) return std::nullopt;
      info.frame_gap = track_frame_gap(box.body);
      // The clip lasts as long as its picture (as the probe of ffprobe's
      // report says): sound past the last frame has nothing to show.
      const std::optional<double> end = scale ? track_end_seconds(box.body, *scale) : std::nullopt;
      if (end && std::isfinite(*end) && *end > 0) info.duration = std::min(info.duration, *end);
    }
  }
  if (!picture) return std::nullopt;
  info.width = picture->width;
  info.height = picture->height;
  return info;
}

namespace {

// The contents of the file's `moov` box; none for anything but a plain file
// whose index is there.
std::optional<std::string> movie_box(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Top-level boxes are walked by their headers only: the media data
  // between them is never read. A file still being written has its media
  // data running to the end and no index yet.
  char head[16];
  for (std::uint64_t at = 0; at < file_size;) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(head, sizeof head);
    const std::optional<BoxHeader> box =
        box_header(std::string_view(head, static_cast<std::size_t>(in.gcount())), file_size - at);
    if (!box || (at == 0 && box->type != "ftyp") || box->type == "moof") return std::nullopt;
    if (box->type == "moov") {
      if (box->size - box->length > kMaxMovie) return std::nullopt;
      std::string movie(box->size - box->length, '\0');
      in.clear();
      in.seekg(static_cast<std::streamoff>(at + box->length));
      in.read(movie.data(), static_cast<std::streamsize>(movie.size()));
      if (static_cast<std::uint64_t>(in.gcount()) != movie.size()) return std::nullopt;
      return movie;
    }
    at += box->size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProbeInfo> mp4_header_probe(const fs::path& path) {
  const std::optional<std::string> movie = movie_box(path);
  if (!movie) return std::nullopt;
  return mp4_movie_probe(*movie);
}

std::optional<double> mp4_movie_picture_seconds(std::string_view movie) {
  const std::optional<std::vector<Box>> inside = boxes_in(movie);
  if (!inside || child(*inside, "mvex") != nullptr) return std::nullopt;
  std::optional<double> seconds;
  for (const Box& box : *inside) {
    if (box.type != "trak") continue;
    const std::optional<std::string_view> hdlr = descend(box.body, {"mdia", "hdlr"});
    if (!hdlr || hdlr->size() < 12 || hdlr->substr(8, 4) != "vide") continue;
    if (seconds) return std::nullopt;  // several pictures
    const std::optional<std::string_view> mdhd = descend(box.body, {"mdia", "mdhd"});
    if (!mdhd) return std::nullopt;
    seconds = header_seconds(*mdhd);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  }
  return seconds;
}

std::optional<double> mp4_picture_seconds(const fs::path& path) {
  const std::optional<std::string> movie = movie_box(path);
  if (!movie) return std::nullopt;
  return mp4_movie_picture_seconds(*movie);
}

bool mp4_file_whole(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(path, ec);
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bool movie = false, media = false;
  char head[16];
  for (std::uint64_t at = 0; at < file_size;) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(head, sizeof head);
    const std::string_view bytes(head, static_cast<std::size_t>(in.gcount()));
    const std::optional<BoxHeader> box = box_header(bytes, file_size - at);
    // A size of 0 ("to the end") is what a writer leaves before it knows it.
    if (!box || (at == 0 && box->type != "ftyp") || big(bytes, 0, 4) == 0) return false;
    movie = movie || box->type == "moov";
    media = media || box->type == "mdat";
    at += box->size;
  }
  return movie && media;
}

}  // namespace tlv::ffmpeg
