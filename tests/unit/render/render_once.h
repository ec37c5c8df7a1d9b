/*
 * Registers a job, probes the clip, prepares its work folder and renders, with one name serving as
 * job key, folder key and output file stem.
 */
#pragma once
// One clip rendered the way an export job renders it, into a test's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exporting/exporting.h"
#include "jobs/jobs.h"

namespace render_test {

inline std::filesystem::path render_once(const std::filesystem::path& root,
                                         const std::filesystem::path& clip,
                                         const std::vector<tlv::ffmpeg::RenderSegment>& segments,
                                         const tlv::exporting::ExportOptions& options,
                                         const std::string& name) {
  tlv::jobs::job_register(name, "exportar", name, std::nullopt);
  auto probe = tlv::ffmpeg::media_probe(clip, tlv::ffmpeg::kProbeLimit, {});
  // ASSERT_TRUE needs a void function, so the failure is recorded here and an empty path returned
  // before *probe is read.
  EXPECT_TRUE(probe);
  if (!probe) return {};
  // Folder preparation and render share this copy, so changes made by the first reach the second.
  tlv::exporting::ExportOptions o = options;
  const std::filesystem::path work = tlv::exporting::work_folder_prepare(name, o);
  const std::filesystem::path out = root / (name + ".mp4");
  auto made = tlv::exporting::render_clip(name, clip, out, segments, *probe, o, work, 5, 88);
  EXPECT_TRUE(made) << name << ": " << (made ? "" : made.error());
  // Returned even when the render failed, so the file may not exist.
  return out;
}

}  // namespace render_test
