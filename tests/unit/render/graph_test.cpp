#include "ffmpeg/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.h"

using namespace tlv::ffmpeg;

namespace {

ProbeInfo probe(std::uint32_t w, std::uint32_t h, bool audio = true) {
  ProbeInfo p;
  p.width = w;
  p.height = h;
  p.has_audio = audio;
  p.duration = 10;
  return p;
}

ExportOptions plain(ExportShape shape = ExportShape::recorte) {
  ExportOptions o;
  o.shape = shape;
  o.slow_mode = SlowFrameMode::no;
  o.signature_on = false;
  o.watermark_on = false;
  return o;
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(ShapeFilter, Table) {
  struct Case {
    std::uint32_t w, h;
    ExportShape shape;
    const char* filter;
  } cases[] = {
      {1920, 1080, ExportShape::recorte, "crop=606:1080:656:2"},
      {2560, 1080, ExportShape::recorte, "crop=606:1080:976:2"},
      {1920, 1080, ExportShape::difuminado, "scale=1080:-2:flags=lanczos"},
      {1920, 1080, ExportShape::horizontal, "null"},
      {2560, 1080, ExportShape::horizontal, "crop=1920:1080:320:0"},
      {1440, 1080, ExportShape::horizontal, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_filter(c.w, c.h, c.shape), c.filter);
}

TEST(EvenSize, RoundsDownToEvenWithFloorOfTwo) {
  EXPECT_EQ(even_size(607.5), 606u);
  EXPECT_EQ(even_size(0), 2u);
  EXPECT_EQ(even_size(-5), 2u);
  EXPECT_EQ(even_size(std::numeric_limits<double>::quiet_NaN()), 2u);
  EXPECT_EQ(even_size(1e12), 4294967295u);
}

TEST(FilterGraph, SegmentsSlowFillerAndLength) {
  std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}};
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::mezcla;
  o.music.push_back({"song.mp3", {}, 0, 1, false});
  auto g = filter_graph(segs, probe(1920, 1080), o);
  // The copies are the clip's own frames: a slow stretch is slowed on the
  // clip's time line (from its start, not from the first frame after it),
  // read from just before its start to past its end, filled to 60 fps, then
  // cut to its exact 206 frames; the others go to 60 fps first.
  EXPECT_TRUE(g.text.starts_with("[0:v]crop=606:1080:656:2,split=3[vs0][vs1][vs2];"));
  EXPECT_TRUE(has(g.text,
                  "[vs1]trim=start=5.365000:end=6.780833,tpad=stop=2:stop_mode=clone,settb=AVTB,"
                  "setpts='round((if(lt(T,5.465000),(5.465000-5.500000)/0.350000+"
                  "(T-5.465000)*0.020000,if(gt(T,6.730833),(6.730833-5.500000)/0.350000+"
                  "(T-6.730833)*0.020000,(T-5.500000)/0.350000)))/TB)',framerate=fps=60,fps=60:start_time=0.000000,"
                  "tpad=stop=-1:stop_mode=clone,trim=end_frame=206,setpts=PTS-STARTPTS,"
                  "format=yuv420p,setsar=1[v1];"));
  // The others show, at each of their frames, the clip's frame on screen at
  // the moment the plan's time line puts there: the stretch before the
  // last one ends 0.29 frame after 6.928571 s on the line, so that one's
  // frames show the clip from 6.704762 s on. Each one's sound starts there
  // too and lasts as long as its frames.
  EXPECT_TRUE(has(g.text,
                  "[vs0]trim=start=1.900000:end=5.500000,settb=AVTB,"
                  "setpts='round((T-2.000500)/1.000000/TB)',fps=60:start_time=0:round=up,"
                  "tpad=stop=-1:stop_mode=clone,trim=end_frame=210,setpts=PTS-STARTPTS,format="));
  EXPECT_TRUE(has(g.text, "[as0]atrim=start_pts=96000:end_pts=264000,asetpts=PTS-STARTPTS,"
                          "apad=whole_len=168000[a0];"));
  // After the slow stretch, whose last frame shows 6.695833 s, its frames go
  // on a step of normal speed later each, from 6.7125 s (a frame within
  // what blending hands on as it is, a sixteenth of a sixtieth, counting as
  // on screen), read from that last moment less the same: never a frame
  // before it.
  EXPECT_TRUE(has(g.text, "[vs2]trim=start=6.694792:end=9.012500,settb=AVTB,"
                          "setpts='round((T-6.713542)/1.000000/TB)',fps=60:start_time=0:round=up,"
                          "tpad=stop=-1:stop_mode=clone,trim=end_frame=138,"));
  EXPECT_TRUE(has(g.text, "[as2]atrim=start_pts=321829:end_pts=432229,"));
  // 554 frames in all, the plan's 9.2286 s to the nearest frame.
  EXPECT_TRUE(has(g.text, "atrim=end_sample=443200[ac]"));
  EXPECT_TRUE(has(g.text, "concat=n=3:v=1:a=1[vc][ac0];"));
  EXPECT_TRUE(g.has_sound);
}

TEST(FilterGraph, RifeOutputReplacesTheSlowPicture) {
  std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}};
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::ia;
  o.rife_outputs.push_back({1, "rife1/out"});
  o.watermark_on = true;
  auto g = filter_graph(segs, probe(1920, 1080), o);
  // Input 1 is the RIFE folder (no microphone, no songs); the watermark is input 2.
  EXPECT_TRUE(has(g.text,
                  "[vs1]trim=end_frame=1,nullsink;[1:v]setpts=N/60/"
                  "TB,fps=60,format=yuv420p,setsar=1,trim=end_frame=206[v1];"));
  EXPECT_TRUE(
      has(g.text, ";[2:v]format=rgba,scale=-1:84:flags=lanczos:threads=1,loop=loop=83:size=1,"));
  EXPECT_TRUE(has(g.text, "[vfin][mark]overlay=x=840:y=1614:eof_action=repeat:threads=1,"));
}

TEST(FilterGraph, SlowPartsMadeApartReplaceTheInlineInterpolation) {
  std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}, {9, 9.6, 0.5}};
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::ia;
  o.rife_outputs = {{3, "rife3/out"}};
  o.optical_outputs = {{1, "lento1.mkv"}};
  o.watermark_on = true;
  auto g = filter_graph(segs, probe(1920, 1080), o);
  // Inputs: 1 the RIFE frames, 2 the interpolated picture, 3 the watermark.
  EXPECT_TRUE(has(g.text,
                  "[vs1]trim=end_frame=1,nullsink;[2:v]settb=expr=1/60,setpts=N,format=yuv420p,"
                  "setsar=1[v1];"));
  EXPECT_FALSE(has(g.text, "minterpolate"));
  EXPECT_TRUE(has(g.text, "[1:v]setpts=N/60/TB,"));
  EXPECT_TRUE(has(g.text, ";[3:v]format=rgba,scale=-1:84:"));
  // The sound of the slow part is slowed in the graph as before, cut to its
  // picture's 206 frames.
  EXPECT_TRUE(has(g.text,
                  "[as1]atrim=start=5.500000:end=6.902,asetpts=PTS-STARTPTS,asetrate=16800,"
                  "aresample=48000,atrim=end_sample=164800,asetpts=PTS-STARTPTS,"
                  "apad=whole_len=164800[a1];"));

  auto args = render_args("c.mp4", "o.mp4", segs, probe(1920, 1080), o);
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-i") inputs.push_back(args[i + 1]);
  const std::string frames = tlv::path_to_utf8(std::filesystem::path("rife3/out") / "%08d.jpg");
  EXPECT_EQ(inputs, (std::vector<std::string>{"c.mp4", frames, "lento1.mkv", "marca.png"}));
}

TEST(FilterGraph, ASlowPartMadeInChunksIsJoinedInOrder) {
  std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}, {9, 9.6, 0.5}};
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::optico;
  o.optical_outputs = {
      {1, "lento1_0.mkv"}, {1, "lento1_1.mkv"}, {1, "lento1_2.mkv"}, {3, "lento3.mkv"}};
  auto g = filter_graph(segs, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "[vs1]trim=end_frame=1,nullsink;[1:v][2:v][3:v]concat=n=3:v=1:a=0,settb=expr=1/"
                  "60,setpts=N,format=yuv420p,setsar=1[v1];"));
  EXPECT_TRUE(has(g.text,
                  "[vs3]trim=end_frame=1,nullsink;[4:v]settb=expr=1/60,setpts=N,format=yuv420p,"
                  "setsar=1[v3];"));
  EXPECT_FALSE(has(g.text, "minterpolate"));
}

// The chunks of the slow parts over the cores: each part's frames covered
// once, cut where the next chunk starts (the borders the seam check of the
// render tests joins), and the work spread so that, started longest first
// on the first free core, every core that gets work ends within about one
// chunk of the others.
TEST(OpticalChunks, EqualChunksOverAllPartsKeepEveryCoreWorking) {
  struct Case {
    const char* name;
    std::vector<double> frames;
    unsigned cores;
    std::vector<std::size_t> want;  // chunks per part
  } cases[] = {
      // Two slow parts of 1.2 s at 0.35 with their ramps (0.22 s at 0.675):
      // the ramps' cores take a second ramp instead of waiting.
      {"rampas", {20, 206, 20, 20, 206, 20}, 8, {1, 3, 1, 1, 3, 1}},
      {"rampas_4", {20, 206, 20, 20, 206, 20}, 4, {1, 2, 1, 1, 2, 1}},
      {"rampas_2", {20, 206, 20, 20, 206, 20}, 2, {1, 1, 1, 1, 1, 1}},
      {"dos_largos", {206, 206}, 8, {4, 4}},
      {"dos_largos_2", {206, 206}, 2, {1, 1}},
      {"uno", {206}, 2, {2}},
      {"tres", {206, 206, 206}, 8, {2, 2, 2}},  // a third each would leave 9 for 8 cores
      {"desiguales", {300, 100}, 8, {6, 2}},
      {"mezcla", {480, 35, 90, 12, 150}, 6, {3, 1, 1, 1, 1}},
      {"cortos", {30, 20}, 8, {2, 1}},  // no chunk under 12 frames
      {"uno_corto", {11}, 8, {1}},
      {"un_nucleo", {206, 20}, 1, {1, 1}},
      {"nada", {}, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = optical_chunk_plan(c.frames, c.cores);
    std::vector<std::size_t> counts(c.frames.size(), 0);
    double longest = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const OpticalPlanChunk& p = plan[i];
      ASSERT_LT(p.part, c.frames.size());
      // In part order, each part's chunks one after the other from frame 0.
      if (counts[p.part] == 0) {
        EXPECT_EQ(p.chunk.first, 0);
        if (p.part > 0) {
          EXPECT_GT(counts[p.part - 1], 0u);
        }
      } else {
        ASSERT_TRUE(plan[i - 1].chunk.end);
        EXPECT_EQ(plan[i - 1].part, p.part);
        EXPECT_EQ(p.chunk.first, *plan[i - 1].chunk.end);
      }
      ++counts[p.part];
      const double end = p.chunk.end ? static_cast<double>(*p.chunk.end) : c.frames[p.part];
      EXPECT_DOUBLE_EQ(p.frames, end - static_cast<double>(p.chunk.first));
      if (!p.whole) {
        EXPECT_GE(p.frames, kOpticalChunkFrames - 0.5);
      }
      longest = std::max(longest, p.frames);
      // The last chunk runs to the part's end; a part in one chunk is whole.
      const bool last = i + 1 == plan.size() || plan[i + 1].part != p.part;
      EXPECT_EQ(!p.chunk.end.has_value(), last);
    }
    for (std::size_t k = 0; k < counts.size(); ++k) {
      for (const auto& p : plan) {
        if (p.part == k) {
          EXPECT_EQ(p.whole, counts[k] == 1);
        }
      }
    }
    EXPECT_EQ(counts, c.want);

    // The queue: longest first, each on the core free first.
    const auto order = optical_start_order(plan);
    ASSERT_EQ(order.size(), plan.size());
    for (std::size_t i = 1; i < order.size(); ++i) {
      EXPECT_GE(plan[order[i - 1]].frames, plan[order[i]].frames);
    }
    if (c.cores < 2 || plan.size() < 2) continue;
    std::vector<double> load(std::min<std::size_t>(c.cores, plan.size()), 0.0);
    for (std::size_t i : order) {
      *std::min_element(load.begin(), load.end()) += plan[i].frames + kOpticalChunkStartFrames;
    }
    const auto [low, high] = std::minmax_element(load.begin(), load.end());
    EXPECT_LE(*high - *low, longest + kOpticalChunkStartFrames)
        << "cores end at " << *low << " to " << *high;
  }
}

// The ramps' case on 8 cores ends well before the rule that only split the
// longest parts (two chunks each, 103 frames, with the ramps' cores idle).
TEST(OpticalChunks, RampsNoLongerHoldTheStageToHalfTheCores) {
  const auto plan = optical_chunk_plan({20, 206, 20, 20, 206, 20}, 8);
  const auto order = optical_start_order(plan);
  std::vector<double> load(8, 0.0);
  for (std::size_t i : order) {
    *std::min_element(load.begin(), load.end()) += plan[i].frames + kOpticalChunkStartFrames;
  }
  const double finish = *std::max_element(load.begin(), load.end());
  EXPECT_LT(finish, 0.8 * (103 + kOpticalChunkStartFrames));
}

// A chunk reads from where its whole part reads, so its motion search goes
// over the part's frames before its own: the later chunks of a part make
// fewer frames, every chunk of a part costs about the same, and the part's
// last chunk no longer holds the stage after the others are done.
TEST(OpticalChunks, LaterChunksMakeFewerFramesForTheSearchBeforeThem) {
  const std::vector<double> frames = {20, 206, 20, 20, 206, 20};
  const std::vector<double> reads = {0.675, 0.35, 0.675, 0.675, 0.35, 0.675};
  // What a chunk costs, counted the same way for either plan.
  auto cost = [&](const OpticalPlanChunk& c) {
    return c.frames + kOpticalSearchShare * reads[c.part] * static_cast<double>(c.chunk.first) +
           kOpticalChunkStartFrames;
  };
  auto finish = [&](const std::vector<OpticalPlanChunk>& plan) {
    std::vector<double> load(8, 0.0);
    for (std::size_t i : optical_start_order(plan)) {
      *std::min_element(load.begin(), load.end()) += cost(plan[i]);
    }
    return *std::max_element(load.begin(), load.end());
  };
  const auto plan = optical_chunk_plan(frames, 8, reads);
  std::vector<std::vector<OpticalPlanChunk>> parts(frames.size());
  for (const auto& c : plan) parts[c.part].push_back(c);
  for (std::size_t k : {1u, 4u}) {
    SCOPED_TRACE(k);
    const auto& chunks = parts[k];
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].chunk.first, 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(chunks[2].chunk.first) + chunks[2].frames, 206);
    for (std::size_t j = 1; j < chunks.size(); ++j) {
      EXPECT_EQ(chunks[j].chunk.first, *chunks[j - 1].chunk.end);
      EXPECT_LT(chunks[j].frames, chunks[j - 1].frames);
      EXPECT_NEAR(cost(chunks[j]), cost(chunks[0]), 1.5);
    }
    for (const auto& c : chunks) EXPECT_NEAR(c.cost, cost(c), 1e-9);
  }
  for (std::size_t k : {0u, 2u, 3u, 5u}) EXPECT_EQ(parts[k].size(), 1u);
  // Against equal chunks, the cores are done sooner.
  const auto equal = optical_chunk_plan(frames, 8);
  EXPECT_LT(finish(plan), finish(equal) - 5);
  // Started costliest first.
  const auto order = optical_start_order(plan);
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_GE(plan[order[i - 1]].cost, plan[order[i]].cost);
  }
}

TEST(OpticalChunkArgs, ReadTheFramesAroundTheChunkAtTheirOwnTimes) {
  const RenderSegment seg{5.5, 6.7, 0.35};
  auto args = optical_chunk_args("c.mp4", seg, probe(1920, 1080), ExportShape::recorte, {70, 140},
                                 "lento0_1.mkv", "lento0_1.progreso");
  // Chunk frames 70 to 139 show the clip from 5.5 + 70 x 0.35 / 60 s on,
  // to 5.5 + 140 x 0.35 / 60. From 0.035 s before that (0.623333 s after the
  // seek to 5.25 s) to 0.035 s after the last moment it shows (1.095833 s)
  // the frames sit at their slowed times (exactly). Before them it reads
  // from where the whole stretch reads (0.135 s before its start), after
  // them 0.05 s (the clip's frame gap unknown), all
  // squeezed into less than a frame: the motion search goes through the
  // frames one run goes through, but next to no frames are filled there.
  // The result is put on the grid from frame 70 and cut to 70 frames.
  const std::vector<std::string> want = {
      "-hide_banner", "-nostats", "-v", "error", "-y", "-progress", "lento0_1.progreso",
      "-filter_threads", "1", "-ss", "5.250", "-t", "1.950", "-threads", "1", "-i", "c.mp4", "-an", "-sn", "-dn", "-filter:v",
      "crop=606:1080:656:2,trim=start=0.115000:end=1.145833,tpad=stop=2:stop_mode=clone,"
      "settb=AVTB,setpts='round((if(lt(T,0.623333),(0.623333-0.250000)/0.350000+"
      "(T-0.623333)*0.015738,if(gt(T,1.095833),(1.095833-0.250000)/0.350000+"
      "(T-1.095833)*0.015738,if(lt(abs((((T-0.250000)/0.350000)*60)-round(((T-0.250000)/"
      "0.350000)*60)),0.154286),round(((T-0.250000)/0.350000)*60)/60-0.000001,"
      "(T-0.250000)/0.350000))))/TB)',"
      "minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,"
      "fps=60:start_time=1.166667,tpad=stop=-1:stop_mode=clone,trim=end_frame=70,"
      "setpts=PTS-STARTPTS,format=yuv420p,setsar=1",
      "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-threads", "1", "lento0_1.mkv"};
  EXPECT_EQ(args, want);

  // The last chunk runs to the stretch's 206th frame.
  args = optical_chunk_args("c.mp4", seg, probe(1920, 1080), ExportShape::recorte, {140, {}},
                            "l.mkv", "l.progreso");
  EXPECT_TRUE(std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.find("fps=60:start_time=2.333333,tpad=stop=-1:stop_mode=clone,trim=end_frame=66,") !=
           std::string::npos;
  }));
}

TEST(OpticalPartArgs, TheSegmentsOwnChainAroundItsStretch) {
  // The process runs the very chain the graph would, from its own seek: a
  // whole quarter second, so that the times it reads are exactly the clip's.
  const RenderSegment seg = shown_segments({{5.5, 6.7, 0.35}}, 10)[0];
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::optico;
  // It is given the segment as its frames show the clip (shown_segments):
  // 206 frames from 5.5 s, to 6.701667 s.
  auto g = filter_graph({{5.5, 6.7, 0.35}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "[vs0]trim=start=5.365000:end=6.780833,tpad=stop=2:stop_mode=clone,settb=AVTB,"
                  "setpts='round((if(lt(T,5.465000),(5.465000-5.500000)/0.350000+"
                  "(T-5.465000)*0.020000,if(gt(T,6.730833),(6.730833-5.500000)/0.350000+"
                  "(T-6.730833)*0.020000,if(lt(abs((((T-5.500000)/0.350000)*60)-round(((T-"
                  "5.500000)/0.350000)*60)),0.154286),round(((T-5.500000)/0.350000)*60)/60-"
                  "0.000001,(T-5.500000)/0.350000))))/TB)',"
                  "minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,"
                  "fps=60:start_time=0.000000,tpad=stop=-1:stop_mode=clone,trim=end_frame=206,"
                  "setpts=PTS-STARTPTS,format=yuv420p,setsar=1[v0];"));

  auto args = optical_part_args("c.mp4", seg, probe(1920, 1080), ExportShape::recorte,
                                "lento0.mkv", "lento0.progreso");
  const std::vector<std::string> want = {
      "-hide_banner", "-nostats", "-v", "error", "-y", "-progress", "lento0.progreso",
      "-filter_threads", "1", "-ss", "5.250", "-t", "1.952", "-threads", "1", "-i", "c.mp4", "-an", "-sn", "-dn", "-filter:v",
      "crop=606:1080:656:2,trim=start=0.115000:end=1.530833,tpad=stop=2:stop_mode=clone,"
      "settb=AVTB,setpts='round((if(lt(T,0.215000),(0.215000-0.250000)/0.350000+"
      "(T-0.215000)*0.020000,if(gt(T,1.480833),(1.480833-0.250000)/0.350000+"
      "(T-1.480833)*0.020000,if(lt(abs((((T-0.250000)/0.350000)*60)-round(((T-0.250000)/"
      "0.350000)*60)),0.154286),round(((T-0.250000)/0.350000)*60)/60-0.000001,"
      "(T-0.250000)/0.350000))))/TB)',"
      "minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,"
      "fps=60:start_time=0.000000,tpad=stop=-1:stop_mode=clone,trim=end_frame=206,"
      "setpts=PTS-STARTPTS,format=yuv420p,setsar=1",
      "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-threads", "1", "lento0.mkv"};
  EXPECT_EQ(args, want);

  // A segment from the clip's start is read without a seek.
  args = optical_part_args("c.mp4", {0, 1, 0.5}, probe(1920, 1080), ExportShape::horizontal,
                           "l.mkv", "l.progreso");
  EXPECT_EQ(std::count(args.begin(), args.end(), "-ss"), 0);
  EXPECT_TRUE(std::find(args.begin(), args.end(),
                        "null,trim=start=0.000000:end=1.076667,tpad=stop=2:stop_mode=clone,"
                        "settb=AVTB,setpts='round((if(gt(T,1.026667),(1.026667-0.000000)/"
                        "0.500000+(T-1.026667)*0.020000,"
                        "if(lt(abs((((T-0.000000)/0.500000)*60)-"
                        "round(((T-0.000000)/0.500000)*60)),0.108000),"
                        "round(((T-0.000000)/0.500000)*60)/60-0.000001,"
                        "(T-0.000000)/0.500000)))/TB)',"
                        "minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,"
                        "fps=60:start_time=0.000000,tpad=stop=-1:stop_mode=clone,"
                        "trim=end_frame=120,setpts=PTS-STARTPTS,format=yuv420p,setsar=1") !=
              args.end());

  EXPECT_TRUE(motion_interpolated(SlowFrameMode::optico, 0.35));
  EXPECT_TRUE(motion_interpolated(SlowFrameMode::ia, 0.35));
  EXPECT_FALSE(motion_interpolated(SlowFrameMode::optico, 0.999));
  EXPECT_FALSE(motion_interpolated(SlowFrameMode::mezcla, 0.35));
  EXPECT_FALSE(motion_interpolated(SlowFrameMode::no, 0.35));
}

TEST(FilterGraph, WatermarkIsDrawnOnceAndHeldToTheEnd) {
  struct Case {
    ExportShape shape;
    std::vector<RenderSegment> segments;
    const char* final_chain;  // the picture chain now ends in [vfin]
    const char* watermark;
  } cases[] = {
      {ExportShape::recorte,
       {{0, 0.5, 1}},
       "[vc]scale=1080:1920:flags=lanczos,setsar=1[vfin];",
       // A half-second video: the animation stops with it, at 30 frames.
       // The emblem and the text strip are made once and repeated 29 times.
       // Every filter of the two chains, and their conversion to the
       // overlays' format, on one thread.
       "[1:v]format=rgba,scale=-1:84:flags=lanczos:threads=1,loop=loop=29:size=1,settb=expr=1/60,"
       "setpts=N,rotate=a='if(lt(t,0.8),-PI*(1-clip((t-0.3)/0.5,0,1)),0)':c=black@0:ow='hypot(iw,"
       "ih)':oh=ow:threads=1,fade=t=in:st=0.3:d=0.4:alpha=1:threads=1,colorchannelmixer=aa=0.92:"
       "threads=1[mk];color=c=black@0.0:s=203x58:r=60,trim=end_frame=1,format=rgba,drawtext="
       "fontfile=font.ttf:textfile=marca.txt:fontcolor=white:fontsize=29:x=(w-text_w)/2:y=(h-"
       "text_h)/2:shadowcolor=black@0.85:shadowx=2:shadowy=2,loop=loop=29:size=1,settb=expr=1/60,"
       "setpts=N,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W*clip((T-0.6)/0.7,0,1)),alpha(X,"
       "Y)*0.92,0)':threads=1[mt];[mk]scale=threads=1,format=yuva420p[mky];[mt]scale=threads=1,"
       "format=yuva420p[mty];"
       // Logo and strip laid on a transparent canvas as long as they are,
       // at the even offsets two overlays on the picture would round to;
       // the picture takes the canvas in one overlay.
       "color=c=black@0.0:s=204x156:r=60,format=yuva420p,trim=end_frame=30[mcv];[mcv][mky]"
       "overlay=x=42:y=0:eof_action=repeat:threads=1[mkc];[mkc][mty]overlay=x=0:y=98:eof_action="
       "repeat:threads=1[mark];[vfin][mark]overlay=x=840:y=1614:eof_action=repeat:threads=1,"
       "format=yuv420p[vout]"},
      {ExportShape::horizontal,
       {{3, 30, 1}},
       "pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1[vfin];",
       "[1:v]format=rgba,scale=-1:62:flags=lanczos:threads=1,loop=loop=83:size=1,"},
      {ExportShape::difuminado,
       {{0, 10, 1}},
       "[bg][fg]overlay=(W-w)/2:(H-h)/2,setsar=1[vfin];",
       "trim=end_frame=84[mcv];[mcv][mky]overlay=x=42:y=0:eof_action=repeat:threads=1[mkc];"
       "[mkc][mty]overlay=x=0:y=98:eof_action=repeat:threads=1[mark];[vfin][mark]overlay=x=840:"
       "y=1614:eof_action=repeat:threads=1,format=yuv420p[vout]"},
  };
  for (const auto& c : cases) {
    ExportOptions o = plain(c.shape);
    o.watermark_on = true;
    auto g = filter_graph(c.segments, probe(1920, 1080), o);
    EXPECT_TRUE(has(g.text, c.final_chain)) << g.text;
    EXPECT_TRUE(has(g.text, c.watermark)) << g.text;
    EXPECT_EQ(g.text.find("[vout]"), g.text.rfind("[vout]")) << g.text;
  }
  // A range that runs past the end of a 1 s clip shows 0.5 s: the
  // watermark stops with that picture, not with the asked length.
  ExportOptions o = plain();
  o.watermark_on = true;
  ProbeInfo one_second = probe(1920, 1080);
  one_second.duration = 1;
  EXPECT_TRUE(
      has(filter_graph({{0.5, 3, 1}}, one_second, o).text, "lanczos:threads=1,loop=loop=29:"));
  one_second.duration = 0;  // unknown: the asked length counts
  EXPECT_TRUE(
      has(filter_graph({{0.5, 3, 1}}, one_second, o).text, "lanczos:threads=1,loop=loop=83:"));

  o = plain(ExportShape::horizontal);
  o.watermark_on = true;
  auto g = filter_graph({{0, 10, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text, "color=c=black@0.0:s=147x42:r=60,trim=end_frame=1,"));
  EXPECT_TRUE(has(g.text, "shadowy=2,loop=loop=83:size=1,settb=expr=1/60,setpts=N,geq="));
  EXPECT_TRUE(has(g.text, "fontsize=21:"));
  EXPECT_TRUE(has(g.text, "color=c=black@0.0:s=148x114:r=60,format=yuva420p,trim=end_frame=84"));
  EXPECT_TRUE(has(g.text, "[mcv][mky]overlay=x=30:y=0:eof_action=repeat:threads=1[mkc]"));
  EXPECT_TRUE(has(g.text, "[mkc][mty]overlay=x=0:y=72:eof_action=repeat:threads=1[mark]"));
  EXPECT_TRUE(has(g.text, "[vfin][mark]overlay=x=1742:y=932:eof_action=repeat:threads=1,format"));
}

TEST(FilterGraph, SlowSoundKeepsOrLowersPitch) {
  struct Case {
    double speed;
    bool grave;
    const char* chain;
  } cases[] = {
      // The stretch starts the clip: the 0.2 s atempo gets before it is
      // silence. Its output is cut where the stretch's start lands (0.2 s
      // of lead, less what atempo lags, slowed) and to the picture's frames.
      {0.35, false,
       "[as0]atrim=start=0.000000:end=1.198,asetpts=PTS-STARTPTS,adelay=delays=9600S:all=1,"
       "atempo=0.5,atempo=0.7000,atrim=start_sample=26945:end_sample=163745,"
       "asetpts=PTS-STARTPTS,apad=whole_len=136800[a0]"},
      {0.2, false,
       "adelay=delays=9600S:all=1,atempo=0.5,atempo=0.5,atempo=0.8000,"
       "atrim=start_sample=47013:end_sample=287013,asetpts=PTS-STARTPTS,apad=whole_len=240000[a0]"},
      {0.5, false,
       "atempo=0.5000,atrim=start_sample=18974:end_sample=114974,asetpts=PTS-STARTPTS,"
       "apad=whole_len=96000[a0]"},
      {0.35, true,
       "[as0]atrim=start=0.000000:end=1.198,asetpts=PTS-STARTPTS,asetrate=16800,aresample=48000,"
       "atrim=end_sample=136800,asetpts=PTS-STARTPTS,apad=whole_len=136800[a0]"},
      {0.999, true,
       "[as0]atrim=start_pts=0:end_pts=48000,asetpts=PTS-STARTPTS,apad=whole_len=48000[a0]"},
  };
  for (const auto& c : cases) {
    ExportOptions o = plain();
    o.grave_audio = c.grave;
    auto g = filter_graph({{0, 1, c.speed}}, probe(1920, 1080), o);
    EXPECT_TRUE(has(g.text, c.chain)) << c.speed << " " << g.text;
  }
}

TEST(FilterGraph, SoundSources) {
  // Game sound off and no microphone: the chain stays at volume 0.
  ExportOptions o = plain();
  o.game_audio_kept = false;
  auto g = filter_graph({{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(
      has(g.text, "[0:a:0]aresample=48000:async=1:min_hard_comp=0.004:first_pts=0,aformat=channel_"
                  "layouts=stereo,volume=0,apad,asplit=1[as0];"));

  // Game sound and a microphone stream of the clip.
  o = plain();
  o.microphone = MicTrack{std::nullopt, 2, 0.5};
  g = filter_graph({{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "[0:a:0]aresample=48000:async=1:min_hard_comp=0.004:first_pts=0,aformat="
                  "channel_layouts=stereo,apad[ga];[0:a:2]aresample=48000:async=1:min_hard_comp="
                  "0.004:first_pts=0,aformat=channel_layouts=stereo,apad[ma];[ga][ma]amix=inputs=2"));

  // A microphone file starts at the clip's start whatever its offset.
  o = plain();
  o.microphone = MicTrack{"mic.wav", std::nullopt, 0.3};
  g = filter_graph({{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "[ga];[1:a:0]aresample=48000:async=1:min_hard_comp=0.004:first_pts=0,aformat="
                  "channel_layouts=stereo,apad[ma];[ga][ma]amix=inputs=2"));
  // Alone, it goes on as silence past its end: the segments' cuts end it.
  g = filter_graph({{0.5, 1, 1}, {2, 3.25, 0.5}}, probe(1920, 1080, false), o);
  EXPECT_TRUE(has(g.text,
                  "[1:a:0]aresample=48000:async=1:min_hard_comp=0.004:first_pts=0,aformat="
                  "channel_layouts=stereo,apad,asplit=2[as0][as1];"));

  // No source sound, no songs: no sound unless a silent track is asked for.
  o = plain();
  o.audio_on = false;
  g = filter_graph({{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_FALSE(g.has_sound);
  EXPECT_TRUE(has(g.text, "concat=n=1:v=1:a=0[vc];"));
  o.silent_track = true;
  g = filter_graph({{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(g.has_sound);
  EXPECT_TRUE(g.text.starts_with("anullsrc=r=48000:cl=stereo,atrim=end_sample=48000[ac];"));
  // The silence lasts as long as the picture, which is held to that length;
  // a range past the clip's end counts up to the end.
  EXPECT_TRUE(has(g.text, "concat=n=1:v=1:a=0,settb=expr=1/60,setpts=N,tpad=stop_mode=clone:"
                          "stop_duration=1,trim=end_frame=60[vc];"));
  g = filter_graph({{8, 12, 1}}, probe(1920, 1080, false), o);
  EXPECT_TRUE(g.text.starts_with("anullsrc=r=48000:cl=stereo,atrim=end_sample=96000[ac];"));
  EXPECT_TRUE(has(g.text, ",trim=end_frame=120[vc];"));

  // Sound off with songs: the songs play over silence, as inputs 1 and 2.
  o = plain();
  o.audio_on = false;
  o.microphone = MicTrack{"mic.wav", std::nullopt, 0};
  o.music = {{"a.mp3", {}, 12, 1, false}, {"b.mp3", {{1, 3}}, 12, 0.5, false}};
  g = filter_graph({{0, 4, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(g.text.starts_with("anullsrc=r=48000:cl=stereo,atrim=end_sample=192000[ac0];"));
  EXPECT_TRUE(has(g.text,
                  "[1:a:0]atrim=start=12.000,asetpts=PTS-STARTPTS,aresample=48000,aformat="
                  "channel_layouts=stereo,volume=1.00,afade=t=in:st=0:d=0.4,afade=t=out:st=2.500:d="
                  "1.5,apad[mu0];"));
  EXPECT_TRUE(has(g.text, "[2:a:0]atrim=start=12.000,"));
  EXPECT_TRUE(has(
      g.text, "volume=0.50,volume='clip(min((t-1.000)/0.060,(3.000-t)/0.060),0,1)':eval=frame,"));
  EXPECT_TRUE(has(g.text,
                  "[ac0][mu0][mu1]amix=inputs=3:duration=first:dropout_transition=0:normalize=0,"
                  "atrim=end_sample=192000[ac]"));
}

TEST(FilterGraph, MusicWindowsRampAndCombination) {
  ExportOptions o = plain();
  o.music = {{"a.mp3", {{0, 2}, {5, 5.08}}, 0, 1, true}};
  auto g = filter_graph({{0, 6, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "volume='max(clip(min((t-0.000)/1.000,(2.000-t)/1.000),0,1),clip(min((t-5.000)/"
                  "0.040,(5.080-t)/0.040),0,1))'"));
}

TEST(FilterGraph, EffectsOnBlurredBackground) {
  ExportOptions o = plain(ExportShape::difuminado);
  o.effects = {
      {"zoom", 3.5, true}, {"sacudida", 5, false}, {"destello", 1, true}, {"otro", 2, true}};
  auto g = filter_graph({{0, 6, 1}}, probe(1920, 1080), o);
  EXPECT_TRUE(has(g.text,
                  "concat=n=1:v=1:a=1[vc0][ac];[vc0]zoompan=z='1+0.2*if(between(it,3.500,4."
                  "400),exp(-(it-3.500)*6),0)+0.09*"));
  EXPECT_TRUE(has(g.text, ":x='iw/2-iw/zoom/2+23.8*sin(it*73)*"));
  EXPECT_TRUE(has(g.text, ":y='ih/2-ih/zoom/2+16.6*cos(it*61)*"));
  EXPECT_TRUE(has(g.text,
                  ":d=1:s=1080x606:fps=60,drawbox=c=white@0.85:t=fill:enable='between(t,1.000,1."
                  "050)',drawbox=c=white@0.38:t=fill:enable='between(t,1.050,1.160)'[vc];"));
  EXPECT_TRUE(has(g.text, "[bgs]crop=340:606:370:0,scale=1080:1920"));
}

TEST(FilterGraph, NonFiniteValuesNeverReachTheText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExportOptions o = plain();
  o.music = {{"a.mp3", {{nan, 2}}, nan, nan, false}};
  auto g = filter_graph({{0, 2, 1}}, probe(1920, 1080), o);
  EXPECT_FALSE(has(g.text, "nan"));
  EXPECT_FALSE(has(g.text, "inf"));
}

TEST(RenderArgs, PlainExport) {
  ExportOptions o = plain();
  o.watermark_on = true;
  std::vector<RenderSegment> segs = {{0, 2, 1}};
  auto args = render_args("clip.mp4", "out.mp4", segs, probe(1920, 1080), o);
  auto graph = filter_graph(segs, probe(1920, 1080), o).text;
  std::vector<std::string> expected = {
      "-hide_banner", "-y",   "-nostats",   "-progress",  "pipe:1", "-i",        "clip.mp4",
      "-framerate",   "60",   "-i",         "marca.png",  "-filter_complex",
      graph,          "-map", "[vout]",     "-map",       "[ac]",   "-c:a",      "aac",
      "-b:a",         "192k", "-ar",        "48000",      "-c:v",   "libx264",   "-preset",
      "veryfast",     "-crf", "19",         "-profile:v", "high",   "-g",        "120",
      "-r",           "60",   "-movflags",  "+faststart", "out.mp4"};
  EXPECT_EQ(args, expected);

  // A part joined into a montage skips the pass that moves the index.
  o.faststart = false;
  expected.erase(expected.end() - 3, expected.end() - 1);
  EXPECT_EQ(render_args("clip.mp4", "out.mp4", segs, probe(1920, 1080), o), expected);
}

TEST(RenderArgs, MicrophoneShiftSongsRifeAndNoSound) {
  ExportOptions o = plain();
  o.microphone = MicTrack{"mic.wav", std::nullopt, 0.0004};
  auto args = render_args("c.mp4", "o.mp4", {{0, 1, 1}}, probe(1920, 1080), o);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-itsoffset"), 0);
  o.microphone->desfase = -1.25;
  args = render_args("c.mp4", "o.mp4", {{0, 1, 1}}, probe(1920, 1080), o);
  auto at = std::find(args.begin(), args.end(), "-itsoffset");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "-1.250");
  EXPECT_EQ(*(at + 3), "mic.wav");

  o.audio_on = false;
  o.music = {{"s.mp3", {}, 0, 1, false}};
  o.rife_outputs = {{0, "rife0/out"}};
  args = render_args("c.mp4", "o.mp4", {{0, 1, 0.5}}, probe(1920, 1080), o);
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-i") inputs.push_back(args[i + 1]);
  const std::string frames = tlv::path_to_utf8(std::filesystem::path("rife0/out") / "%08d.jpg");
  EXPECT_EQ(inputs, (std::vector<std::string>{"c.mp4", "s.mp3", frames}));

  o.music.clear();
  args = render_args("c.mp4", "o.mp4", {{0, 1, 1}}, probe(1920, 1080, false), o);
  EXPECT_NE(std::find(args.begin(), args.end(), "-an"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "[ac]"), args.end());

  o.nvenc = true;
  args = render_args("c.mp4", "o.mp4", {{0, 1, 1}}, probe(1920, 1080, false), o);
  EXPECT_NE(std::find(args.begin(), args.end(), "h264_nvenc"), args.end());
}

TEST(RenderArgs, TheClipIsReadFromJustBeforeItsFirstKeptMoment) {
  ExportOptions o = plain();
  std::vector<RenderSegment> segs = {{12.5, 14, 1}, {14, 14.6, 0.5}, {20, 21, 1}};
  auto args = render_args("c.mp4", "o.mp4", segs, probe(1920, 1080), o);
  auto at = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(at, args.end());
  // A tenth of a second before it, where the frame on screen there may
  // start, down to a quarter second.
  EXPECT_EQ(*(at + 1), "12.250");
  EXPECT_EQ(*(at + 2), "-i");
  EXPECT_EQ(*(at + 3), "c.mp4");
  // The graph sees the clip's times shifted by the seek.
  const std::string graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
  std::vector<RenderSegment> shifted = {{0.25, 1.75, 1}, {1.75, 2.35, 0.5}, {7.75, 8.75, 1}};
  EXPECT_EQ(graph, filter_graph(shifted, probe(1920, 1080), o).text);
  EXPECT_TRUE(has(graph, "[vs2]trim=start=7.650000:end=8.750000,settb=AVTB,"
                         "setpts='round((T-7.750500)/1.000000/TB)',"));
  // The clip's length moves with the seek as well: 10 s of a 13.5 s clip
  // read from 12.25 s leaves 1 s of picture for the watermark to span.
  o.watermark_on = true;
  ProbeInfo clip = probe(1920, 1080);
  clip.duration = 13.5;
  args = render_args("c.mp4", "o.mp4", segs, clip, o);
  EXPECT_TRUE(has(*(std::find(args.begin(), args.end(), "-filter_complex") + 1),
                  "[1:v]format=rgba,scale=-1:84:flags=lanczos:threads=1,loop=loop=59:size=1,"));
  o.watermark_on = false;

  struct Case {
    std::vector<RenderSegment> segments;
    double seek;
  } seeks[] = {
      {{{0, 3, 1}}, 0},
      {{{0.0004, 3, 1}}, 0},
      {{{-2, 3, 1}}, 0},
      {{{5, 6, 1}, {2.25, 3, 1}}, 2},  // the earliest start, not the first segment's
      {{{2.35, 3, 1}}, 2.25},
      {{{1.23456, 2, 1}}, 1},             // down to a whole quarter second
      {{{0.2, 2, 1}}, 0},
      // A slow stretch is read from 0.3 s before its start.
      {{{5, 6, 1}, {2.75, 3, 0.35}}, 2.25},
      {{{5, 6, 0.35}}, 4.5},
      {{{0.2, 1, 0.35}}, 0},
      {{{std::numeric_limits<double>::quiet_NaN(), 2, 1}}, 0},
      {{}, 0},
  };
  for (const auto& c : seeks) EXPECT_DOUBLE_EQ(input_seek(c.segments), c.seek);
  args = render_args("c.mp4", "o.mp4", {{0, 3, 1}}, probe(1920, 1080), o);
  EXPECT_EQ(std::find(args.begin(), args.end(), "-ss"), args.end());
}

TEST(PictureSeconds, OnlyWhatTheClipHolds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<RenderSegment> segments;
    double clip_seconds, expected;
  } cases[] = {
      {{{1, 3, 1}, {3, 3.5, 0.5}}, 10, 3},
      {{{0.5, 3, 1}}, 1, 0.5},
      {{{5, 6, 1}}, 1, 0},
      {{{-1, 0.5, 1}}, 1, 0.5},
      {{{0.5, 3, 1}}, 0, 2.5},  // length unknown
      {{{0.5, 3, 1}}, nan, 2.5},
      {{{2, 1, 1}}, 10, 0},
      {{{0, 1, nan}, {1, 2, 0}}, 10, 2},  // speeds that are no speed count as 1
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(picture_seconds(c.segments, c.clip_seconds), c.expected) << c.clip_seconds;
}

TEST(RenderArgs, TheMicrophoneFileMovesWithTheSeek) {
  struct Case {
    double desfase;
    const char* itsoffset;  // nullptr: none
  } cases[] = {{0.3, "-3.450"}, {3.75, nullptr}, {4, "0.250"}, {-1, "-4.750"}, {6.5, "2.750"}};
  for (const auto& c : cases) {
    ExportOptions o = plain();
    o.microphone = MicTrack{"mic.wav", std::nullopt, c.desfase};
    auto args = render_args("c.mp4", "o.mp4", {{4, 6, 1}}, probe(1920, 1080, false), o);
    auto at = std::find(args.begin(), args.end(), "-itsoffset");
    if (!c.itsoffset) {
      EXPECT_EQ(at, args.end()) << c.desfase;
      continue;
    }
    ASSERT_NE(at, args.end()) << c.desfase;
    EXPECT_EQ(*(at + 1), c.itsoffset);
    EXPECT_EQ(*(at + 3), "mic.wav");
    // Alone, the microphone goes on as silence past its end; the range's
    // cut, shifted with the seek, ends it.
    const std::string graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
    EXPECT_TRUE(has(graph, "stereo,apad,asplit=1[as0];")) << graph;
    EXPECT_TRUE(has(graph, "[as0]atrim=start_pts=12000:end_pts=108000,")) << graph;
  }
}

TEST(CoverFrameIndex, TheFrameASeekFinds) {
  struct Case {
    double seconds;
    long long frame;
  };
  for (const Case& c : {Case{0, 0}, Case{-2, 0}, Case{std::nan(""), 0}, Case{0.1, 6},
                        Case{1, 60}, Case{1.005, 61}, Case{1.0004, 60}, Case{1.016, 61},
                        Case{1.017, 62}, Case{12.3456, 741}}) {
    EXPECT_EQ(cover_frame_index(c.seconds), c.frame) << c.seconds;
  }
}

TEST(RenderArgs, TheCoverIsASecondOutputOfTheRender) {
  ExportOptions o = plain();
  o.watermark_on = true;
  o.signature_on = true;
  o.music = {MusicTrack{}};
  const std::vector<RenderSegment> segs = {{0, 2, 1}};
  const std::string without = filter_graph(segs, probe(1920, 1080), o).text;
  o.cover_second = 1.0;
  auto args = render_args("clip.mp4", "out.mp4", segs, probe(1920, 1080), o);
  const std::string graph = filter_graph(segs, probe(1920, 1080), o).text;
  // The video's own chain is unchanged up to its end, which now also feeds
  // the cover: one frame, number 60.
  std::string expected = without;
  expected.replace(expected.find("[vout]"), 6, "[vall]");
  const std::size_t songs = expected.find(";[1:a:0]");
  ASSERT_NE(songs, std::string::npos);
  // The first frame goes to the cover's output too, so that it begins with
  // the video: ffmpeg reports no progress before every output has begun.
  expected.insert(songs, ";[vall]split=2[vout][vcs];[vcs]select='eq(n,0)+eq(n,60)'[vcover]");
  EXPECT_EQ(graph, expected);
  const std::vector<std::string> tail = {
      "-r",         "60",          "-movflags", "+faststart", "out.mp4",       "-map",
      "[vcover]",   "-fps_mode",   "passthrough", "-frames:v", "2",            "-start_number",
      "0",          "-q:v",        "2",         "portada%d.jpg"};
  EXPECT_EQ(std::vector<std::string>(args.end() - 16, args.end()), tail);

  // A cover that is the first frame is the one picture, numbered 1.
  o.cover_second = 0.0;
  args = render_args("clip.mp4", "out.mp4", segs, probe(1920, 1080), o);
  EXPECT_NE(filter_graph(segs, probe(1920, 1080), o).text.find("[vcs]trim=end_frame=1[vcover]"),
            std::string::npos);
  const std::vector<std::string> first = {"-frames:v", "1", "-start_number", "1", "-q:v", "2",
                                          "portada%d.jpg"};
  EXPECT_EQ(std::vector<std::string>(args.end() - 7, args.end()), first);
}

TEST(RenderArgs, AWholeWatermarkAnimationIsReadOrWrittenAsAFile) {
  // The canvas the picture takes ([mark]) comes from a file an earlier
  // render wrote, or is drawn and also written for the next renders. Only a
  // whole animation: a picture shorter than its 1.4 s draws it as always.
  const std::string drawn_overlay =
      "[mkc][mty]overlay=x=0:y=98:eof_action=repeat:threads=1[mark];[vfin][mark]overlay=x=840:"
      "y=1614:";
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    double seconds;
    bool read, written;
  } cases[] = {
      {"neither", "", "", 10, false, false},
      {"read", "/kept/a.nut", "", 10, true, false},
      {"read wins over write", "/kept/a.nut", "w.nut", 10, true, false},
      {"written", "", "w.nut", 10, false, true},
      {"1 s picture: drawn", "/kept/a.nut", "w.nut", 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions o = plain();
    o.watermark_on = true;
    o.watermark_from = c.from;
    o.watermark_to = c.to;
    const std::vector<RenderSegment> segs = {{0, c.seconds, 1}};
    const FilterGraph g = filter_graph(segs, probe(1920, 1080), o);
    const auto args = render_args("clip.mp4", "out.mp4", segs, probe(1920, 1080), o);
    EXPECT_EQ(g.watermark_read, c.read);
    EXPECT_EQ(g.watermark_written, c.written);
    const auto input = std::find(args.begin(), args.end(), "-i");
    ASSERT_NE(input, args.end());
    const auto second_input = std::find(input + 1, args.end(), "-i");
    ASSERT_NE(second_input, args.end());
    if (c.read) {
      // Input 1 is the file, straight onto the picture at the canvas's place.
      EXPECT_EQ(*(second_input + 1), c.from);
      EXPECT_TRUE(has(g.text, "[vfin][1:v]overlay=x=840:y=1614:eof_action=repeat:threads=1,"
                              "format=yuv420p[vout]"))
          << g.text;
      EXPECT_FALSE(has(g.text, "marca.png") || has(g.text, "[mark]") || has(g.text, "geq="));
    } else {
      EXPECT_EQ(*(second_input + 1), "marca.png");
      EXPECT_TRUE(has(g.text, "geq=")) << g.text;
    }
    if (c.written) {
      std::string split = drawn_overlay;
      split.replace(split.find("[mark]"), 6, ",split=2[mkw][mark]");
      EXPECT_TRUE(has(g.text, split)) << g.text;
      const std::vector<std::string> tail = {"out.mp4", "-map", "[mkw]", "-c:v",
                                             "rawvideo", "-f", "nut", "w.nut"};
      EXPECT_EQ(std::vector<std::string>(args.end() - 8, args.end()), tail);
    } else {
      EXPECT_EQ(args.back(), "out.mp4");
      EXPECT_FALSE(has(g.text, "[mkw]"));
    }
    if (!c.read && c.seconds >= 10) {
      EXPECT_TRUE(has(g.text, c.written ? "" : drawn_overlay));
    }
  }
  // 84 canvases of 204x156 (vertical) and 148x114 (horizontal), 4:2:0 with
  // opacity: what a whole written animation holds at least.
  EXPECT_EQ(watermark_file_least_bytes(ExportShape::recorte), 84u * 204 * 156 * 5 / 2);
  EXPECT_EQ(watermark_file_least_bytes(ExportShape::difuminado), 84u * 204 * 156 * 5 / 2);
  EXPECT_EQ(watermark_file_least_bytes(ExportShape::horizontal), 84u * 148 * 114 * 5 / 2);
}

TEST(RenderArgs, AMontagePartCanKeepItsSoundUncompressed) {
  // For a join that mixes and encodes the sound again: 16-bit PCM at the
  // same rate, nothing else of the command changed.
  ExportOptions o = plain();
  const std::vector<RenderSegment> segs = {{0, 2, 1}};
  auto aac = render_args("clip.mp4", "parte_00.mp4", segs, probe(1920, 1080), o);
  o.sound_pcm = true;
  auto pcm = render_args("clip.mp4", "parte_00.mov", segs, probe(1920, 1080), o);
  const auto codec = std::find(pcm.begin(), pcm.end(), "-c:a");
  ASSERT_NE(codec, pcm.end());
  EXPECT_EQ(std::vector<std::string>(codec, codec + 4),
            (std::vector<std::string>{"-c:a", "pcm_s16le", "-ar", "48000"}));
  EXPECT_EQ(std::find(pcm.begin(), pcm.end(), "aac"), pcm.end());
  const std::vector<std::string> aac_sound = {"-c:a", "aac", "-b:a", "192k", "-ar", "48000"};
  const auto at = std::search(aac.begin(), aac.end(), aac_sound.begin(), aac_sound.end());
  ASSERT_NE(at, aac.end());
  aac.erase(at + 1, at + 4);
  aac.insert(at + 1, "pcm_s16le");
  aac.back() = "parte_00.mov";
  EXPECT_EQ(aac, pcm);
  // Without sound there is nothing to keep.
  o.audio_on = false;
  auto silent = render_args("clip.mp4", "parte_00.mov", segs, probe(1920, 1080, false), o);
  EXPECT_EQ(std::find(silent.begin(), silent.end(), "pcm_s16le"), silent.end());
}

TEST(SlowStretch, FramesAsPlannedAndOnlyWhatTheClipHolds) {
  EXPECT_EQ(slow_stretch_frames({5.5, 6.7, 0.35}, 10), 206);
  EXPECT_EQ(slow_stretch_frames({5.5, 6.7, 0.35}, 0), 206);   // length unknown
  EXPECT_EQ(slow_stretch_frames({5.5, 6.7, 0.35}, 6.1), 103);  // the clip ends at 6.1 s
  EXPECT_EQ(slow_stretch_frames({7, 8, 0.35}, 6.1), 1);
}

TEST(RifeStretch, TheClipsOwnFramesAndTheOnesTheStretchShows) {
  // The frames of the stretch and just around it, each once and with its
  // time, from a seek in whole quarter seconds.
  const std::vector<std::string> want = {
      "-hide_banner", "-v", "error", "-y", "-ss", "5.250", "-to", "7.200", "-i", "c.mp4", "-an",
      "-sn", "-dn", "-vf",
      "crop=606:1080:656:2,trim=start=0.215000:end=1.480833,metadata=mode=add:key=tlv_cuadro:value=1,"
      "metadata=mode=print:file=-",
      "-fps_mode", "passthrough", "-q:v", "2", "-start_number", "1", "in/%08d.jpg"};
  EXPECT_EQ(rife_extract_args("c.mp4", {5.5, 6.7, 0.35}, probe(1920, 1080), ExportShape::recorte,
                              "in/%08d.jpg"),
            want);
  // A stretch that reads to the clip's end is given the clip's last frame
  // twice more after it, as the other kinds are.
  ProbeInfo ending = probe(1920, 1080);
  ending.duration = 6.7;
  const auto to_end =
      rife_extract_args("c.mp4", {5.5, 6.7, 0.35}, ending, ExportShape::recorte, "in/%08d.jpg");
  EXPECT_NE(std::find(to_end.begin(), to_end.end(),
                      "crop=606:1080:656:2,trim=start=0.215000:end=1.480833,tpad=stop=2:stop_mode=clone,"
                      "metadata=mode=add:key=tlv_cuadro:value=1,metadata=mode=print:file=-"),
            to_end.end());
  // A 24 fps clip's frames are 42 ms apart: the frame on screen at the
  // stretch's start, and the one after its last moment, lie within one gap
  // of them, where every slow picture reads (slow_stretch_times).
  ProbeInfo gapped = probe(1920, 1080);
  gapped.frame_gap = 1.0 / 24;
  const RenderSegment stretch{5.5, 6.7, 0.35};
  const SlowStretchTimes times = slow_stretch_times(
      5.5, 6.7, 0.35, slow_stretch_frames(stretch, 10), OpticalChunk{}, gapped.frame_gap);
  const auto at_24 =
      rife_extract_args("c.mp4", stretch, gapped, ExportShape::recorte, "in/%08d.jpg");
  EXPECT_NEAR(times.slowed_from, 5.5 - 1.0 / 24, 0.002);
  EXPECT_NE(std::find(at_24.begin(), at_24.end(),
                      "crop=606:1080:656:2,trim=start=" + std::to_string(times.slowed_from - 5.25) +
                          ":end=" + std::to_string(times.slowed_to - 5.25) +
                          ",metadata=mode=add:key=tlv_cuadro:value=1,metadata=mode=print:file=-"),
            at_24.end());
  EXPECT_EQ(printed_frame_times("frame:0    pts:500     pts_time:0.5\ntlv_cuadro=1\n"
                                "frame:1    pts:533     pts_time:0.533\r\ntlv_cuadro=1\n"),
            (std::vector<double>{0.5, 0.533}));

  struct Case {
    const char* name;
    RenderSegment segment;
    double rate, first_time;  // the frames given: from first_time on (after the seek)
    int given;
    long long asked, first, frames;
  } cases[] = {
      // 60 fps, 2.0 to 2.3 s at 0.5 (seek 1.75): 23 frames from 1.9667 s;
      // one made frame every 0.5 / 60 s is twice as many, and the stretch's
      // 36 start at the fourth, 2.0 s.
      {"60", {2.0, 2.3, 0.5}, 60, 0.216667, 23, 46, 4, 36},
      // 29.97 fps, 1.013 to 1.813 s at 0.35 (seek 0.75): 26 frames from
      // 1.001 s; 149 made, the stretch's 137 from the third (1.0127 s).
      {"29.97", {1.013, 1.813, 0.35}, 30000.0 / 1001, 30 * 1001.0 / 30000 - 0.75, 26, 149, 2, 137},
  };
  for (const Case& c : cases) {
    std::vector<double> times;
    for (int k = 0; k < c.given; ++k) times.push_back(c.first_time + k / c.rate);
    const auto count = rife_count(c.segment, probe(1920, 1080), times);
    ASSERT_TRUE(count) << c.name;
    EXPECT_EQ(count->asked, c.asked) << c.name;
    EXPECT_EQ(count->first, c.first) << c.name;
    EXPECT_EQ(count->frames, c.frames) << c.name;
  }
  // Frames that stop before the stretch's end cannot make it.
  std::vector<double> short_times;
  for (int k = 0; k < 10; ++k) short_times.push_back(0.216667 + k / 60.0);
  EXPECT_FALSE(rife_count({2.0, 2.3, 0.5}, probe(1920, 1080), short_times));
  EXPECT_FALSE(rife_count({2.0, 2.3, 0.5}, probe(1920, 1080), {0.25}));
}

TEST(SlowStretch, ACatchUpAfterNormalSpeedWhereTheClipsFramesOutpaceTheSteps) {
  // After normal speed the stretch's frames catch up with the line one
  // clip frame an output frame: for fewer than gap / (gap - step) frames,
  // and only where a clip frame lasts longer than a step. A process making
  // frames from past the frames it shapes has no catch-up and reads as
  // before; one that has reads the slowed pace from the stretch's start.
  struct Case {
    double gap, speed;
    long long first;
    long long catch_up;
  } cases[] = {
      {1.0 / 60, 0.675, 1, 4},      // 16.7 / (16.7 - 11.25) = 3.1
      {1001.0 / 60000, 0.675, 1, 4},
      {1.0 / 50, 0.35, 1, 2},       // 20 / (20 - 5.8) = 1.4
      {1.0 / 60, 0.35, 10, 2},      // the frames it shapes reach the 10th
      {1.0 / 60, 0.35, 11, 0},
      {1.0 / 120, 0.675, 1, 0},     // the clip's frames come faster than the steps
      {1.0 / 72, 0.85, 1, 0},       // 13.9 ms against steps of 14.2
  };
  // Normal speed's last frame one output frame before the stretch's start.
  const FromNormal kAfterNormal{1.0 / 60 - kOnScreenSlack};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gap) + " at " + std::to_string(c.speed) + " from " +
                 std::to_string(c.first));
    const SlowStretchTimes t =
        slow_stretch_times(5.5, 6.7, c.speed, 200, OpticalChunk{c.first, std::nullopt}, c.gap,
                           kAfterNormal);
    EXPECT_EQ(t.catch_up, c.catch_up);
    const std::string chain = slow_picture_chain(t, SlowFrameMode::optico);
    EXPECT_EQ(has(chain, "st(1,0)"), c.catch_up > 0) << chain;
    const double lead = c.gap * 1.02 + 1e-4;
    EXPECT_NEAR(t.slowed_from, c.catch_up > 0 ? 5.5 - lead : t.shows_first - lead, 1e-9);
    if (c.catch_up == 0) continue;
    // The count starts again on normal speed's last frame and on the
    // stretch's first, the one on screen or the next within a step.
    EXPECT_TRUE(has(chain, "if(lte(T,5.483833),st(1,0);st(2,0);")) << chain;
    EXPECT_TRUE(has(chain, ",if(lte(T,5.500500)+eq(ld(2),0)*lt(T,")) << chain;
    EXPECT_TRUE(has(chain, ",st(2,1);st(1,ld(1)+1);if(lte(ld(1)," + std::to_string(c.catch_up) +
                               ")*gt((ld(1)/60-0.000001),(T-5.500000)/"))
        << chain;
  }
  // Not after normal speed, or the gap unknown: none.
  EXPECT_EQ(slow_stretch_times(5.5, 6.7, 0.675, 200, OpticalChunk{1, std::nullopt}, 1.0 / 60)
                .catch_up,
            0);
  EXPECT_EQ(slow_stretch_times(5.5, 6.7, 0.675, 200, OpticalChunk{1, std::nullopt},
                               std::nullopt, kAfterNormal)
                .catch_up,
            0);
  // The made-apart process is told: its chain counts the frames.
  const auto args = optical_part_args("c.mp4", {5.5, 6.7, 0.675}, [] {
    ProbeInfo p = probe(1920, 1080);
    p.frame_gap = 1.0 / 60;
    return p;
  }(), ExportShape::horizontal, "l.mkv", "l.progreso", kAfterNormal);
  EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                          [](const std::string& a) { return has(a, "st(1,0)"); }));
}

namespace {

// The graph of `segments` from a clip of that frame gap, with that filler.
std::string graph_with(const std::vector<RenderSegment>& segments, std::optional<double> gap,
                       SlowFrameMode mode) {
  ProbeInfo p = probe(1920, 1080);
  p.frame_gap = gap;
  ExportOptions o = plain();
  o.slow_mode = mode;
  return filter_graph(segments, p, o).text;
}

}  // namespace

TEST(FilterGraph, NormalSpeedAfterAStretchMakesItsFirstFramesUntilANewOneIsOnScreen) {
  // From clips whose frames last longer than an output frame, normal speed
  // after a stretch makes its first frames with the stretch's filler until
  // a frame the stretch has not shown is on screen: at most
  // ceil(gap x 60) - 1 of them (from 59.94 fps one, where a frame lies 17
  // microseconds too late to be on screen), and the head made so has one
  // more. The frames the stretch has shown go in at their moments, the
  // later ones on the output frame where they come on screen, a
  // microsecond early.
  const std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}};
  struct Case {
    std::optional<double> gap;
    SlowFrameMode mode;
    long long head;  // 0: the plain normal chain
    const char* filler;
  } cases[] = {
      {1.0 / 60, SlowFrameMode::optico, 0, ""},
      {1001.0 / 60000, SlowFrameMode::optico, 2, "minterpolate"},
      {1.0 / 50, SlowFrameMode::optico, 2, "minterpolate"},
      {1.0 / 30, SlowFrameMode::optico, 2, "minterpolate"},
      {1001.0 / 30000, SlowFrameMode::ia, 3, "minterpolate"},  // as 59.94 against 60
      // (the motion filler, whichever filler the stretch has)
      {1.0 / 24, SlowFrameMode::mezcla, 3, "minterpolate"},
      {1.0 / 24, SlowFrameMode::no, 0, ""},
      {std::nullopt, SlowFrameMode::optico, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap ? *c.gap : -1);
    const std::string text = graph_with(segs, c.gap, c.mode);
    EXPECT_EQ(has(text, "[vs2]split=3[vs2o][vs2n][vs2r];"), c.head > 0) << text;
    if (c.head == 0) continue;
    EXPECT_TRUE(has(text, "[vo2][vn2]interleave=nb_inputs=2," + std::string(c.filler))) << text;
    EXPECT_TRUE(has(text, "trim=end_frame=" + std::to_string(c.head) +
                              ",setpts=PTS-STARTPTS,format=yuv420p,setsar=1[vh2];"))
        << text;
    // The frames the stretch has shown, up to its last moment (6.7 less a
    // step) and the copy window, at their moments from one step of normal
    // speed after it.
    // (blended, none is surely shown past it)
    const double window = c.mode == SlowFrameMode::mezcla ? 0 : 0.0009;
    const double last = shown_segments(segs, probe(1920, 1080).duration)[1].b - 0.35 / 60;
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "[vs2o]trim=start=%.6f:end=%.6f,settb=AVTB,setpts='round((T-%.6f)/1.000000/TB)'",
                  last - 3 * *c.gap, last + window + 0.000001, last + 1.0 / 60);
    EXPECT_TRUE(has(text, expected)) << expected << "\n" << text;
    EXPECT_TRUE(has(text, "fps=60:round=up,settb=AVTB,setpts=PTS-1[vn2];")) << text;
    EXPECT_TRUE(has(text, "[vh2][vr2]concat=n=2:v=1:a=0[v2];")) << text;
  }
}

TEST(FilterGraph, AStretchAfterNormalSpeedStartsOnAFrameOfTheClip) {
  // Normal speed into a slow stretch, from clips of every rate: the
  // stretch's first frame is a frame of the clip taken from the render's
  // own copy, the last one past normal speed's last frame (5.483333 s, on
  // screen up to half a millisecond later) up to what is on screen at the
  // stretch's first moment, or else the first one past it within the
  // stretch's first step (5.505833 s); where none comes there, the one
  // made (put a frame early, so a frame of the clip takes its place).
  // Its other frames follow, made here or apart. Without a filler, with the
  // clip's gap unknown, or after a cut the stretch is made whole as before.
  const std::vector<RenderSegment> segs = {{2, 5.5, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}};
  const std::string head =
      "trim=start=5.483834:end=5.505833,select='lte(t,5.500500)+eq(n,0)',format=yuv420p,"
      "setsar=1,settb=expr=1/60,setpts=0[vh1];";
  const std::string joined =
      "[vf1]settb=expr=1/60,setpts='if(eq(N,0),-1,N)',tpad=stop=1:stop_mode=clone[vg1];"
      "[vh1][vg1]interleave=nb_inputs=2,fps=60:start_time=0,trim=end_frame=206,setpts=PTS-STARTPTS,format=yuv420p,"
      "setsar=1[v1];";
  struct Case {
    std::optional<double> gap;
    SlowFrameMode mode;
    std::vector<RenderSegment> segments;
    bool headed;
  } cases[] = {
      {1.0 / 60, SlowFrameMode::optico, segs, true},
      {1001.0 / 60000, SlowFrameMode::mezcla, segs, true},
      {1.0 / 120, SlowFrameMode::optico, segs, true},
      {1.0 / 50, SlowFrameMode::optico, segs, true},
      {1.0 / 30, SlowFrameMode::optico, segs, true},
      {1.0 / 24, SlowFrameMode::mezcla, segs, true},
      {std::nullopt, SlowFrameMode::optico, segs, false},
      {1.0 / 60, SlowFrameMode::no, segs, false},
      {1.0 / 60, SlowFrameMode::optico, {{2, 5.3, 1}, {5.5, 6.7, 0.35}, {6.7, 9, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap ? *c.gap : -1);
    const std::string text = graph_with(c.segments, c.gap, c.mode);
    EXPECT_EQ(has(text, "[vs1]split=2[vs1h][vs1f];"), c.headed) << text;
    if (!c.headed) continue;
    // The filler's frames, all 206, then the first one chosen.
    EXPECT_TRUE(has(text, ",fps=60:start_time=0.000000,tpad=stop=-1:stop_mode=clone,"
                          "trim=end_frame=206,setpts=PTS-STARTPTS,format=yuv420p,setsar=1[vf1];"
                          "[vs1h]" + head + joined))
        << text;
  }

  // Made apart, whole or in chunks, and by RIFE: the same choice.
  ProbeInfo p = probe(1920, 1080);
  p.frame_gap = 1.0 / 60;
  ExportOptions o = plain();
  o.slow_mode = SlowFrameMode::optico;
  o.optical_outputs = {{1, "lento1_0.mkv"}, {1, "lento1_1.mkv"}};
  std::string text = filter_graph(segs, p, o).text;
  EXPECT_TRUE(has(text, "[1:v][2:v]concat=n=2:v=1:a=0,settb=expr=1/60,setpts=N,"
                        "format=yuv420p,setsar=1[vf1];[vs1]" + head + joined))
      << text;
  o.slow_mode = SlowFrameMode::ia;
  o.optical_outputs.clear();
  o.rife_outputs = {{1, "rife1/out"}};
  text = filter_graph(segs, p, o).text;
  EXPECT_TRUE(has(text, "[1:v]setpts=N/60/TB,fps=60,format=yuv420p,setsar=1,"
                        "trim=end_frame=206[vf1];[vs1]" + head + joined))
      << text;
}
