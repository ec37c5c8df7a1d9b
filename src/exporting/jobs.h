#pragma once
// The bodies of the render jobs "exportar" (one clip into one video) and
// "montaje" (several clips rendered and joined into one video). Each runs on
// its job's thread, holds the render slot to its end and answers how it
// ended; a failed or cancelled job leaves no video and no work folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "clips/clips.h"
#include "common/json.h"
#include "edit/edit.h"
#include "ffmpeg/options.h"
#include "jobs/jobs.h"

namespace tlv::exporting {

// A clip as a render job takes it: its record and its edit as read when the
// job was asked for. The job is known by that edit's stamp and renders that
// edit, whatever is saved while it waits or runs.
struct ClipToRender {
  clips::ClipRecord clip;
  edit::StoredEdit edit;
};
// The clip with its edit as stored now.
ClipToRender clip_to_render(clips::ClipRecord clip);
// What a render job of these clips makes beside its kind, clips and shape:
// each clip's edit stamp, in one canonical text.
std::string edits_identity(const std::vector<ClipToRender>& clips);

jobs::JobOutcome export_clip_job(const std::string& key, const ClipToRender& clip,
                                 const std::string& format);
jobs::JobOutcome montage_job(const std::string& key, const std::vector<ClipToRender>& clips,
                             const std::string& format);

// A render's options with the clip's own edit: microphone, game sound, songs.
ffmpeg::ExportOptions clip_render_options(const ffmpeg::ExportOptions& base,
                                          const ClipToRender& clip);
// The video's path with another extension ("jpg", "txt").
std::filesystem::path companion_path(const std::filesystem::path& video, const char* extension);

// "<stem with MRV_ as TLV_>_<format>.mp4" for a clip file.
std::string export_file_name(const std::filesystem::path& clip, std::string_view format);
// The output second that shows clip second `k` of the segments.
double cover_time(const std::vector<edit::RenderSegment>& segments, double k);
// The output second of a cover on a video of `frames` frames at 60 fps: a
// second past its last frame's start (a cover at the video's end) is moved
// to where a seek finds the last frame, so that the cover is that picture.
double cover_on_video(double second, long long frames);
// "TLV_<date>_montaje_<hh-mm-ss>_<format>.mp4" from a local time text.
std::string montage_file_name(std::string_view date, std::string_view local_time,
                              std::string_view format);
// The first clip's texts with each network's title and description made for
// the montage.
Json montage_texts(const Json& first_texts, std::size_t clip_count, std::size_t kills,
                   const std::vector<std::string>& credits);
// Every clip's song credits in order, a line equal to the one before dropped.
std::vector<std::string> montage_credits(const std::vector<std::vector<std::string>>& per_clip);

}  // namespace tlv::exporting
