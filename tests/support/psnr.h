#pragma once
// Comparing pictures by PSNR with ffmpeg's own measure: for tests whose
// pictures may differ by encoding but must show the same frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "os/process.h"
#include "support/wait.h"

namespace tlv::test {

// The PSNR (dB, over all planes) of every frame of `b` against `a`, frame by
// frame; an identical frame counts as infinity.
inline std::vector<double> frame_psnr(const std::filesystem::path& a,
                                      const std::filesystem::path& b) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-v",      "error", "-i", a.string(), "-i", b.string(),
            "-lavfi",       "[0:v][1:v]psnr=stats_file=-",  "-f", "null", "-"};
  auto r = tlv::os::run_capture(o, kToolBound);
  std::vector<double> out;
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  if (!r) return out;
  const std::string key = "psnr_avg:";
  for (std::size_t at = r->out.find(key); at != std::string::npos;
       at = r->out.find(key, at + key.size())) {
    const std::string value = r->out.substr(at + key.size(), r->out.find(' ', at) - at - key.size());
    out.push_back(value.starts_with("inf") ? std::numeric_limits<double>::infinity()
                                           : std::stod(value));
  }
  return out;
}

}  // namespace tlv::test
