// Parts joined one after another (montages, the director's videos), read
// back: each part's sound stays on its own picture's clock, whatever its
// timestamps say, so every click of every part sounds with its picture.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/join.h"
#include "jobs/jobs.h"
#include "media_fixture.h"
#include "timed_clip.h"

using namespace render_test;
using namespace tlv;

namespace {

// Where a click is found against where it belongs: the encoder's smoothing
// and the onset search add a sample or two; half a frame at 60 fps is what
// the renders keep to.
constexpr double kWithin = 1.0 / 120;
constexpr double kPartSeconds = 2.0;

struct Part {
  const char* name;
  SoundLayout layout;
};

// The output times each part's clicks belong at: a part's clip moment c
// sounds at the part's start plus c, none before its sound starts or in its
// gap. The very first moment of the output has no quiet before it and is
// never heard as an onset.
std::vector<double> clicks_due(const std::vector<Part>& parts) {
  std::vector<double> due;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const SoundLayout& l = parts[p].layout;
    const double offset = static_cast<double>(p) * kPartSeconds;
    for (double c = 0; c < kPartSeconds - 0.01; c += kBeepEvery) {
      if (p == 0 && c == 0) continue;
      if (c < l.late - 1e-9) continue;
      if (l.gap > 0 && c >= l.gap_at - 1e-9 && c < l.gap_at + l.gap - 1e-9) continue;
      due.push_back(offset + c);
    }
  }
  return due;
}

std::string listed(const std::vector<double>& values) {
  std::ostringstream s;
  for (double v : values) s << v << " ";
  return s.str();
}

void expect_clicks(const fs::path& video, const std::vector<double>& due) {
  const std::vector<double> heard = onsets(video);
  SCOPED_TRACE("heard: " + listed(heard));
  EXPECT_EQ(heard.size(), due.size()) << "due: " << listed(due);
  for (double d : due) {
    const auto near = std::min_element(heard.begin(), heard.end(), [&](double x, double y) {
      return std::abs(x - d) < std::abs(y - d);
    });
    ASSERT_NE(near, heard.end());
    EXPECT_NEAR(*near, d, kWithin) << "the click due at " << d;
  }
}

class JoinClock : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    ASSERT_TRUE(jobs::job_register(key, "montaje", "t", std::nullopt));
    work = root / "trabajo";
    fs::create_directories(work);
  }
  std::vector<fs::path> make_parts(const std::vector<Part>& parts) {
    std::vector<fs::path> files;
    for (const Part& p : parts) {
      files.push_back(make_moment_clip(work / (std::string("parte_") + p.name + ".mp4"), k30,
                                       kPartSeconds, 0, kBeeps, {}, p.layout));
    }
    return files;
  }
  std::string key = "mont:horizontal:reloj";
  fs::path work;
};

}  // namespace

// Recordings drop sound buffers and start their sound late, and a part
// may carry either: each part's sound is placed by its timestamps from its
// picture's start, silence where it has none, before it is cut to its
// picture's length; the next part's sound starts with the next picture.
TEST_F(JoinClock, EachPartsSoundKeepsToItsOwnPicture) {
  const std::vector<Part> parts = {
      {"tarde", {0.4, 0, 0}}, {"hueco", {0, 1.0, 0.2}}, {"llano", {}}, {"tarde_poco", {0.3, 0, 0}}};
  const std::vector<fs::path> files = make_parts(parts);
  const std::vector<double> due = clicks_due(parts);

  const fs::path joined = root / "unidos.mp4";
  ASSERT_TRUE(ffmpeg::concat_videos(key, files, joined, work));
  {
    SCOPED_TRACE("joined");
    expect_clicks(joined, due);
  }
  // Joined and mixed in one run (no song: the parts' own sound alone).
  const fs::path mixed = root / "mezclados.mp4";
  ASSERT_TRUE(ffmpeg::join_remix(key, files, mixed, work, kPartSeconds * 4, {}, std::nullopt));
  {
    SCOPED_TRACE("joined and mixed");
    expect_clicks(mixed, due);
  }
  // A finished video's sound remixed on its own keeps to its picture too.
  const fs::path remixed = root / "remezcla.mp4";
  ASSERT_TRUE(ffmpeg::audio_remix(key, files[0], remixed, work, kPartSeconds, {}));
  {
    SCOPED_TRACE("remixed");
    expect_clicks(remixed, clicks_due({parts[0]}));
  }
}
