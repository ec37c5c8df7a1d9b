// The render jobs' frame without a render: what stays after each way a job
// ends, and the record its finishing steps append.
#include "exporting/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/folders.h"
#include "exporting/outputs.h"
#include "jobs/jobs.h"
#include "support.h"

namespace tlv::exporting {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

// A second of video as far as the index tells.
const std::string kVideo = testing::tiny_mp4(1.0);

Status write_video(const fs::path& target) {
  write_all(target, kVideo);
  return {};
}

FrameFinish montage_finish() {
  FrameFinish finish;
  finish.texts = Json{{"tiktok", Json{{"titulo", "T"}, {"descripcion", "D"}}}};
  finish.format = "vertical";
  finish.fecha = "2026-12-14 09:05:07";
  finish.clip = "director";
  finish.clips = Json::array({"a", "b"});
  finish.duracion = 12.345;
  finish.extra["pedido"] = "bajas";
  return finish;
}

// Each way out before the finish: nothing of the job stays, a folder the
// job made goes when empty, a folder that was there before stays.
TEST(JobFrame, AnEndBeforeTheFinishLeavesNothingOfTheJob) {
  struct Case {
    const char* name;
    bool folder_before;
    bool make_video;
    bool stray;  // a picture under the video's name from before
  };
  for (const Case& c :
       {Case{"nuevo, sin video", false, false, false}, Case{"nuevo, con video", false, true, false},
        Case{"anterior, con video", true, true, true}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp;
    const fs::path day = output_folder() / "2026-12-14";
    if (c.folder_before) fs::create_directories(day);
    write_all(day.parent_path() / "ajeno.jpg", "de otro");
    fs::path work;
    {
      JobFrame frame{"exportar-1"};
      ASSERT_TRUE(frame_slot_take(frame).has_value());
      ExportOptions options;
      ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
      work = frame.work;
      EXPECT_TRUE(fs::is_directory(work));
      ASSERT_TRUE(frame_folder_make(frame, day).has_value());
      ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
      // A stray picture under the video's name is not the job's to remove.
      if (c.stray) write_all(day / "v.jpg", "de antes");
      if (c.make_video) {
        ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
      }
      // With the stray picture there, the video settles at the next name.
      EXPECT_EQ(frame.video, day / (c.stray && c.make_video ? "v_2.mp4" : "v.mp4"));
      EXPECT_EQ(fs::exists(frame.video), c.make_video);
    }
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(day / "v.mp4"));
    EXPECT_FALSE(fs::exists(day / "v_2.mp4"));
    EXPECT_EQ(read_all(day / "v.jpg"), c.stray ? "de antes" : "");
    EXPECT_EQ(fs::exists(day), c.folder_before);
    EXPECT_EQ(read_all(day.parent_path() / "ajeno.jpg"), "de otro");
  }
}

// A name is held from the moment a job chooses it, before anything is
// written under it: a second job picks the next name meanwhile, and the
// name is free again once the first job ended without its video. What a
// dead copy left holds nothing.
TEST(JobFrame, AChosenNameIsHeldUntilTheJobEnds) {
  testing::TempFolder temp;
  const fs::path day = output_folder() / "2026-12-14";
  fs::create_directories(day);
  write_all(day / "v.p1-00000000.0123456789abcdef.tmp.mp4", "de una copia muerta");
  {
    JobFrame first{"exportar-a"};
    ASSERT_TRUE(frame_video_claim(first, day / "v.mp4").has_value());
    EXPECT_EQ(first.video, day / "v.mp4");
    EXPECT_FALSE(fs::exists(day / "v.mp4"));
    {
      JobFrame second{"montaje-b"};
      ASSERT_TRUE(frame_video_claim(second, day / "v.mp4").has_value());
      EXPECT_EQ(second.video, day / "v_2.mp4");
      ASSERT_TRUE(frame_video_make(second, 1.0, write_video).has_value());
    }
    EXPECT_FALSE(fs::exists(day / "v_2.mp4"));
    ASSERT_TRUE(frame_video_make(first, 1.0, write_video).has_value());
    EXPECT_EQ(read_all(day / "v.mp4"), kVideo);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(day)) {
      names.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"v.mp4", "v.p1-00000000.0123456789abcdef.tmp.mp4"}));
  }
  JobFrame again{"exportar-c"};
  ASSERT_TRUE(frame_video_claim(again, day / "v.mp4").has_value());
  EXPECT_EQ(again.video, day / "v.mp4");
}

TEST(JobFrame, AFailedStepRemovesItsOutputAndTheWorkFolder) {
  testing::TempFolder temp;
  JobFrame frame{"montaje-1"};
  ASSERT_TRUE(frame_slot_take(frame).has_value());
  ExportOptions options;
  ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
  ASSERT_TRUE(frame_folder_make(frame, output_folder()).has_value());
  ASSERT_TRUE(frame_video_claim(frame, output_folder() / "v.mp4").has_value());
  const Status made = frame_video_make(frame, 1.0, [](const fs::path& target) -> Status {
    write_all(target, "a medias");
    return fail("ffmpeg falló: x");
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "ffmpeg falló: x");
  EXPECT_FALSE(fs::exists(frame.work));
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(output_folder())) {
    (void)entry;
    ++left;
  }
  EXPECT_EQ(left, 0u);  // neither the temporary nor the video
}

// A file that appears at the chosen name while the video is made is never
// replaced nor removed: a made video takes the next free name, and its
// cover, texts file and record follow it; a failed one leaves the file.
TEST(JobFrame, AFileAtTheChosenNameIsNeverTheJobs) {
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    testing::TempFolder temp;
    const fs::path day = output_folder() / "2026-12-14";
    {
      JobFrame frame{"exportar-6"};
      ASSERT_TRUE(frame_slot_take(frame).has_value());
      ExportOptions options;
      ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
      ASSERT_TRUE(frame_folder_make(frame, day).has_value());
      ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
      const Status made = frame_video_make(frame, 1.0, [&](const fs::path& target) -> Status {
        write_all(day / "v.mp4", "del usuario");
        write_all(day / "v_2.mp4", "también");
        if (!succeeds) return fail("ffmpeg falló: x");
        return write_video(target);
      });
      EXPECT_EQ(made.has_value(), succeeds);
      if (succeeds) {
        EXPECT_EQ(frame.video, day / "v_3.mp4");
        ASSERT_TRUE(frame_finish(frame, montage_finish()));
        EXPECT_EQ(frame_outcome(frame).salida, path_to_utf8(day / "v_3.mp4"));
      }
    }
    EXPECT_EQ(read_all(day / "v.mp4"), "del usuario");
    EXPECT_EQ(read_all(day / "v_2.mp4"), "también");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(day)) {
      names.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        succeeds ? std::vector<std::string>{"v.mp4", "v_2.mp4", "v_3.mp4", "v_3.txt"}
                 : std::vector<std::string>{"v.mp4", "v_2.mp4"};
    EXPECT_EQ(names, expected);
    if (succeeds) {
      EXPECT_EQ(read_all(day / "v_3.mp4"), kVideo);
      EXPECT_NE(read_all(export_log_path()).find(json_compact(Json(path_to_utf8(day / "v_3.mp4")))),
                std::string::npos);
    }
  }
}

// A long name holds and takes its place wherever it fits (its temporary is
// never longer); one longer than the disk allows says so, not that the
// folder is read-only.
TEST(JobFrame, ALongNameFitsAndATooLongOneSaysSo) {
  testing::TempFolder temp;
  const fs::path day = output_folder() / "2026-12-14";
  fs::create_directories(day);
  for (std::size_t size : {220u, 250u, 255u}) {
    SCOPED_TRACE(size);
    const std::string name = "TLV_" + std::string(size - 4 - 4 - 2, 'x') + "ñ.mp4";
    ASSERT_EQ(name.size(), size);
    JobFrame frame{"exportar-7"};
    ASSERT_TRUE(frame_video_claim(frame, day / path_from_utf8(name)).has_value());
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    EXPECT_EQ(read_all(day / path_from_utf8(name)), kVideo);
    frame.stage = FrameStage::finished;
  }
  JobFrame frame{"exportar-8"};
  const Status claimed = frame_video_claim(frame, day / (std::string(256 - 4, 'y') + ".mp4"));
  ASSERT_FALSE(claimed.has_value());
  EXPECT_TRUE(claimed.error().starts_with("El nombre del video es demasiado largo")) << claimed.error();
}

// ffmpeg can end with 0 after a write that failed: a video that does not
// read back whole and about as long as planned never stays under its name,
// and a full disk is named as the cause.
TEST(JobFrame, AVideoThatDoesNotReadBackIsNoVideo) {
  const std::string index_last = testing::tiny_mp4(1.0);
  const std::string index_first = testing::tiny_mp4(1.0, true);
  const std::string no_space =
      "[out#0/mp4 @ 0x1] Error writing trailer of v.tmp.mp4: No space left on device\n";
  struct Case {
    const char* name;
    std::string bytes;
    double planned;
    std::string log;
    std::string error;  // empty: made
  };
  const std::string full = "No hay espacio libre en el disco de {}: el video no se guardó";
  for (const Case& c : {
           Case{"whole", index_last, 1.0, "", ""},
           Case{"whole, index first", index_first, 1.2, "", ""},
           Case{"cut before its index", index_last.substr(0, 2000), 1.0, no_space, full},
           Case{"cut before its index, no log", index_last.substr(0, 2000), 1.0, "",
                "El video salió incompleto (no se puede leer)"},
           Case{"index first, data cut", index_first.substr(0, index_first.size() - 100), 1.0,
                "", "El video salió incompleto (no se puede leer)"},
           Case{"empty", "", 1.0, no_space, full},
           Case{"shorter than planned", index_last, 3.0, "",
                "El video salió incompleto (dura 1.0 s de 3.0 s)"},
       }) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp;
    const fs::path out = output_folder();
    std::string error = c.error;
    if (error == full) error.replace(error.find("{}"), 2, path_to_utf8(out));
    JobFrame frame{"exportar-4"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ExportOptions options;
    ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
    ASSERT_TRUE(frame_folder_make(frame, output_folder()).has_value());
    ASSERT_TRUE(frame_video_claim(frame, output_folder() / "v.mp4").has_value());
    write_all(frame.work / "ffmpeg.log", c.log);
    const Status made = frame_video_make(frame, c.planned, [&](const fs::path& target) {
      write_all(target, c.bytes);
      return Status{};
    });
    if (c.error.empty()) {
      EXPECT_TRUE(made.has_value()) << made.error();
      EXPECT_EQ(read_all(out / "v.mp4"), c.bytes);
      continue;
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), error);
    EXPECT_TRUE(fs::is_empty(out));  // neither the temporary nor the video
  }
}

// A failed run whose log says the disk is full says so too.
TEST(JobFrame, AFailedRunOnAFullDiskSaysSo) {
  testing::TempFolder temp;
  JobFrame frame{"exportar-5"};
  ASSERT_TRUE(frame_slot_take(frame).has_value());
  ExportOptions options;
  ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
  ASSERT_TRUE(frame_folder_make(frame, output_folder()).has_value());
  ASSERT_TRUE(frame_video_claim(frame, output_folder() / "v.mp4").has_value());
  write_all(frame.work / "ffmpeg.log",
            "av_interleaved_write_frame(): No space left on device\nConversion failed!\n");
  const Status made = frame_video_make(frame, 1.0, [](const fs::path& target) -> Status {
    write_all(target, "a medias");
    return fail("ffmpeg falló: Conversion failed!");
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "No hay espacio libre en el disco de " + path_to_utf8(output_folder()) +
                              ": el video no se guardó");
}

TEST(JobFrame, AFinishedVideoKeepsItsTextsAndAppendsItsRecord) {
  testing::TempFolder temp;
  const fs::path day = output_folder() / "2026-12-14";
  fs::path work;
  {
    JobFrame frame{"director-1"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ExportOptions options;
    ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
    work = frame.work;
    ASSERT_TRUE(frame_folder_make(frame, day).has_value());
    ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    ASSERT_TRUE(frame_finish(frame, montage_finish()));
    EXPECT_FALSE(fs::exists(work));  // gone before the record
  }
  EXPECT_EQ(read_all(day / "v.mp4"), kVideo);
  EXPECT_NE(read_all(day / "v.txt").find("Título: T\r\n"), std::string::npos);
  const std::string archivo = json_compact(Json(path_to_utf8(day / "v.mp4")));
  EXPECT_EQ(read_all(export_log_path()),
            "{\"fecha\":\"2026-12-14 09:05:07\",\"clip\":\"director\",\"clips\":[\"a\",\"b\"],"
            "\"formato\":\"vertical\",\"archivo\":" +
                archivo + ",\"duracion\":12.3,\"titulo\":\"T\",\"pedido\":\"bajas\"}\n");
}

// A cover the render wrote into the work folder is put beside the video;
// without one, the cover is grabbed from the video (this one is no video,
// so there is no picture).
TEST(JobFrame, TheRendersOwnCoverGoesBesideTheVideo) {
  for (bool made : {true, false}) {
    SCOPED_TRACE(made);
    testing::TempFolder temp;
    const fs::path day = output_folder() / "2026-12-14";
    JobFrame frame{"exportar-3"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ExportOptions options;
    ASSERT_TRUE(frame_work_prepare(frame, options).has_value());
    const fs::path work = frame.work;
    ASSERT_TRUE(frame_folder_make(frame, day).has_value());
    ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    if (made) write_all(work / "portada.jpg", "portada");
    FrameFinish finish = montage_finish();
    finish.cover_made = work / "portada.jpg";
    ASSERT_TRUE(frame_finish(frame, finish));
    EXPECT_EQ(fs::exists(day / "v.jpg"), made);
    if (made) {
      EXPECT_EQ(read_all(day / "v.jpg"), "portada");
    }
    EXPECT_FALSE(fs::exists(work));
  }
}

// A cancel that arrives while the cover and texts are made still ends the
// job as cancelled: no record, and nothing it wrote stays.
TEST(JobFrame, ACancelDuringTheFinishLeavesNoVideoAndNoRecord) {
  testing::TempFolder temp;
  jobs::job_register("exportar-2", "exportar", "x", std::nullopt);
  {
    JobFrame frame{"exportar-2"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ASSERT_TRUE(frame_folder_make(frame, output_folder()).has_value());
    ASSERT_TRUE(frame_video_claim(frame, output_folder() / "v.mp4").has_value());
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    jobs::job_cancel("exportar-2");
    EXPECT_FALSE(frame_finish(frame, montage_finish()));
  }
  jobs::job_finish("exportar-2", jobs::JobOutcome::failure("Cancelado"));
  EXPECT_FALSE(fs::exists(output_folder() / "v.mp4"));
  EXPECT_FALSE(fs::exists(output_folder() / "v.txt"));
  EXPECT_FALSE(fs::exists(output_folder() / "v.jpg"));
  EXPECT_FALSE(fs::exists(export_log_path()));
}

// The user's own picture and texts file at a name make it taken, and a job
// that ends cancelled removes only the files it wrote itself.
TEST(JobFrame, TheUsersCoverAndTextsAreNeverTheJobs) {
  testing::TempFolder temp;
  const fs::path day = output_folder() / "2026-12-14";
  fs::create_directories(day);
  const std::vector<std::string> mine = {"v.txt", "v_2.jpg"};
  for (const std::string& name : mine) write_all(day / name, "del usuario");
  jobs::job_register("exportar-9", "exportar", "x", std::nullopt);
  {
    JobFrame frame{"exportar-9"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
    EXPECT_EQ(frame.video, day / "v_3.mp4");
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    EXPECT_TRUE(frame_finish(frame, montage_finish()));
    EXPECT_TRUE(fs::exists(day / "v_3.txt"));
    // Once more at the same name, by another job cancelled during the
    // finish (the first job made its video final: it refuses a cancel now):
    // the user's file that appeared at the texts name stays.
    // Another video (a job is known by what it makes).
    jobs::job_register("exportar-10", "exportar", "y", std::nullopt);
    JobFrame again{"exportar-10"};
    ASSERT_TRUE(frame_video_claim(again, day / "w.mp4").has_value());
    ASSERT_TRUE(frame_video_make(again, 1.0, write_video).has_value());
    write_all(day / "w.txt", "del usuario");
    jobs::job_cancel("exportar-10");
    EXPECT_FALSE(frame_finish(again, montage_finish()));
  }
  jobs::job_finish("exportar-9", jobs::JobOutcome::success());
  jobs::job_finish("exportar-10", jobs::JobOutcome::failure("Cancelado"));
  for (const char* name : {"v.txt", "v_2.jpg", "w.txt"}) {
    EXPECT_EQ(read_all(day / name), "del usuario") << name;
  }
  EXPECT_FALSE(fs::exists(day / "w.mp4"));
  EXPECT_TRUE(fs::exists(day / "v_3.mp4"));
}

// Once the finish records the video, a cancel is refused: the job ends
// finished with its video, files and record, never "Cancelado" beside them.
// The same for every kind of render job, which all end through this frame.
TEST(JobFrame, ACancelAfterTheRecordIsRefused) {
  for (const char* kind : {"exportar", "montaje", "director"}) {
    SCOPED_TRACE(kind);
    testing::TempFolder temp;
    jobs::job_table_reset_for_tests();
    const std::string key = std::string(kind) + "-5";
    jobs::job_register(key, kind, "x", std::nullopt);
    jobs::JobOutcome outcome;
    {
      JobFrame frame{key};
      ASSERT_TRUE(frame_slot_take(frame).has_value());
      ASSERT_TRUE(frame_folder_make(frame, output_folder()).has_value());
      ASSERT_TRUE(frame_video_claim(frame, output_folder() / "v.mp4").has_value());
      ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
      ASSERT_TRUE(frame_finish(frame, montage_finish()));
      EXPECT_FALSE(jobs::job_cancel(key));
      EXPECT_EQ(jobs::job_cancel_all(), 0u);
      outcome = frame_outcome(frame);
    }
    jobs::job_finish(key, outcome);
    const auto record = jobs::job_record(key);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->cancelar);
    EXPECT_TRUE(record->salida.has_value());
    EXPECT_TRUE(fs::exists(output_folder() / "v.mp4"));
    EXPECT_TRUE(fs::exists(output_folder() / "v.txt"));
    EXPECT_NE(read_all(export_log_path()).find("v.mp4"), std::string::npos);
    const Json listed = jobs::job_list_json();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const Json& job) { return job["id"] == key; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ((*it)["cancelado"], false);
  }
}

// A finished video whose cover or texts file could not be put beside it
// says so in its outcome, with why, as a missing record is said: a picture
// that could not be taken from the video by the grab's own cause (here a
// video without pictures), never as a folder that refused it.
TEST(JobFrame, AMissingCoverOrTextsFileIsTold) {
  struct Case {
    const char* name;
    bool user_cover;  // a file of the user's appears at the cover's name
    bool user_texts;
    std::string notice;  // after the folder's name is put in
  };
  const Case cases[] = {
      {"no picture from a video that is none", false, false,
       "El video se guardó, pero sin portada ({grab})"},
      {"the user's picture appeared", true, false,
       "El video se guardó, pero sin portada (ya había un archivo con su nombre, que quedó como "
       "estaba)"},
      {"the user's picture and texts appeared", true, true,
       "El video se guardó, pero sin portada ni archivo de textos (ya había un archivo con su "
       "nombre, que quedó como estaba)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp;
    const fs::path day = output_folder() / "2026-12-14";
    JobFrame frame{"exportar-7"};
    ASSERT_TRUE(frame_slot_take(frame).has_value());
    ASSERT_TRUE(frame_folder_make(frame, day).has_value());
    ASSERT_TRUE(frame_video_claim(frame, day / "v.mp4").has_value());
    ASSERT_TRUE(frame_video_make(frame, 1.0, write_video).has_value());
    if (c.user_cover) write_all(day / "v.jpg", "del usuario");
    if (c.user_texts) write_all(day / "v.txt", "del usuario");
    ASSERT_TRUE(frame_finish(frame, montage_finish()));
    std::string notice = c.notice;
    if (const auto at = notice.find("{grab}"); at != std::string::npos) {
      const Status grab = cover_frame(day / "v.mp4", 0, temp.path() / "otra.jpg");
      ASSERT_FALSE(grab);
      EXPECT_EQ(grab.error().find("no se pudo crear"), std::string::npos) << grab.error();
      notice.replace(at, 6, grab.error());
    }
    const jobs::JobOutcome outcome = frame_outcome(frame);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.notice, notice);
    if (c.user_cover) {
      EXPECT_EQ(read_all(day / "v.jpg"), "del usuario");
    }
  }
}

// Claims made at once (threads here, copies of the program alike: the turn
// is a lock between processes that threads take in turn too) take the first
// free names, one each: no name twice, none skipped.
TEST(JobFrame, ClaimsAtOnceTakeTheFirstFreeNames) {
  testing::TempFolder temp;
  const fs::path day = output_folder() / "2026-12-14";
  fs::create_directories(day);
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  std::vector<std::vector<fs::path>> claimed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto name = output_name_reserve(day / "v.mp4");
        if (name) claimed[t].push_back(*name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> names;
  for (const auto& list : claimed) {
    for (const fs::path& name : list) names.push_back(path_to_utf8(name.filename()));
  }
  std::vector<std::string> expected = {"v.mp4"};
  for (int n = 2; n <= kThreads * kEach; ++n) expected.push_back("v_" + std::to_string(n) + ".mp4");
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const auto& list : claimed) {
    for (const fs::path& name : list) output_name_release(name);
  }
}

TEST(ClockFileText, HoursMinutesSecondsWithDashes) {
  EXPECT_EQ(clock_file_text("2026-12-14 09:05:07"), "09-05-07");
  EXPECT_EQ(clock_file_text("2026-12-14 23:59:59.5"), "23-59-59");
  EXPECT_EQ(clock_file_text("2026-12-14"), "00-00-00");
}

}  // namespace
}  // namespace tlv::exporting
