/*
 * Launches jobs through job_launch and checks the three places where the result shows: the reply
 * to the caller, the record in the job table and the log file. The work runs on another thread, so
 * a test first waits until the key no longer runs and only then reads the record or anything the
 * work wrote. Where a job has to stay busy, its work blocks on a shared future until the test sets
 * the promise. The table outlives a single test, so the fixture empties it around each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "base/folders.h"
#include "jobs/jobs.h"
#include "support/program_folder.h"
#include "support/wait.h"

namespace tlv::jobs {
namespace {

namespace fs = std::filesystem;

// Waits until the job's thread has finished it; the bound is only for a hang.
bool wait_finished(std::string_view key) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + test::kHangBound;
  // A key that was never registered counts as not running, so this returns true at once for it;
  // launch before waiting.
  while (job_is_running(key)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class JobLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    job_table_reset_for_tests();
  }
  void TearDown() override { job_table_reset_for_tests(); }
  // Gives an empty text when there is no log yet. Binary mode keeps carriage returns visible to
  // the checks.
  std::string log_text() {
    std::ifstream in(data_dir() / "tolvana.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // As a member it exists before SetUp and until after TearDown, so the table is reset while the
  // folder is still there.
  test::ProgramFolder folder_{"tlv_jobs_"};
};

TEST_F(JobLaunch, SimultaneousLaunchesOfOneKeyGiveExactlyOneOk) {
  constexpr int kRequests = 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> bodies{0};
  // Holds every worker until all eight have arrived, so that the launches really compete.
  std::latch start(kRequests);
  // Sized beforehand, so each thread writes only its own element and needs no lock.
  std::vector<Json> replies(kRequests);
  std::vector<std::thread> workers;
  for (int i = 0; i < kRequests; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = job_launch(kKindExport, "exp:v:c1", "Vertical", std::string("c1"),
                              [&](const std::string& key) {
                                ++bodies;
                                // The winner must keep running until every reply is in; if it
                                // ended early, a late launch could take the finished key and get a
                                // second ok.
                                released.wait();
                                return JobOutcome::success("out.mp4");
                              });
    });
  }
  // The joins return although the work is still blocked, because job_launch does not wait for it.
  for (auto& w : workers) w.join();
  int ok = 0;
  for (const Json& r : replies) {
    if (r == Json::parse(R"({"ok":true})")) {
      ++ok;
    } else {
      EXPECT_EQ(json_compact(r), R"({"ok":false,"msg":"Ya se está haciendo"})");
    }
  }
  EXPECT_EQ(ok, 1);
  release.set_value();
  ASSERT_TRUE(wait_finished("exp:v:c1"));
  EXPECT_EQ(bodies.load(), 1);
  auto rec = job_record("exp:v:c1");
  EXPECT_EQ(rec->tipo, "exportar");
  EXPECT_EQ(rec->etapa, "Listo");
  EXPECT_EQ(rec->salida, "out.mp4");
  EXPECT_EQ(rec->pct, 100);
  // The seven refused launches used up no number, so the relaunch below gets 2.
  EXPECT_EQ(rec->secuencia, 1u);

  // Launching the finished key again starts a fresh job.
  EXPECT_EQ(job_launch(kKindExport, "exp:v:c1", "Vertical", std::nullopt,
                       [](const std::string&) { return JobOutcome::success(); }),
            Json::parse(R"({"ok":true})"));
  ASSERT_TRUE(wait_finished("exp:v:c1"));
  EXPECT_EQ(job_record("exp:v:c1")->secuencia, 2u);
}

TEST_F(JobLaunch, FailedJobIsLoggedAndRecorded) {
  EXPECT_EQ(job_launch(kKindAi, "ia:dia/Bajas/x.mp4", "Análisis", std::string("dia/Bajas/x.mp4"),
                       [](const std::string& key) {
                         job_progress(key, "Preguntando", 30);
                         return JobOutcome::failure("Gemini: sin clave");
                       }),
            Json::parse(R"({"ok":true})"));
  ASSERT_TRUE(wait_finished("ia:dia/Bajas/x.mp4"));
  auto rec = job_record("ia:dia/Bajas/x.mp4");
  EXPECT_EQ(rec->tipo, "ia");
  EXPECT_EQ(rec->etapa, "Error");
  EXPECT_EQ(rec->error, "Gemini: sin clave");
  // A failure keeps the last reported progress; only success sets 100.
  EXPECT_EQ(rec->pct, 30);
  // The log is read as soon as the job stops running, so the entry has to be written before the
  // job is marked finished.
  EXPECT_NE(log_text().find(" [TRABAJO] ia:dia/Bajas/x.mp4: Gemini: sin clave"), std::string::npos)
      << log_text();
}

TEST_F(JobLaunch, SuccessIsNotLogged) {
  job_launch(kKindPublish, "pub:tt:v.mp4", "TikTok", std::nullopt,
             [](const std::string&) { return JobOutcome::success(); });
  ASSERT_TRUE(wait_finished("pub:tt:v.mp4"));
  EXPECT_EQ(job_record("pub:tt:v.mp4")->salida, std::nullopt);
  EXPECT_EQ(log_text().find("[TRABAJO]"), std::string::npos);
}

TEST_F(JobLaunch, ThrowingWorkEndsAsError) {
  // The return type must be spelled out: a lambda that only throws would be deduced as void and
  // not fit the work's signature.
  job_launch(kKindMontage, "m", "t", std::nullopt,
             [](const std::string&) -> JobOutcome { throw std::runtime_error("boom"); });
  ASSERT_TRUE(wait_finished("m"));
  EXPECT_EQ(job_record("m")->etapa, "Error");
  EXPECT_EQ(job_record("m")->error, "Error interno: boom");
}

TEST_F(JobLaunch, ThreadThatCannotStartDoesNotBlockTheKey) {
  bool ran = false;
  // The last argument replaces the thread starter. It returns false and drops the function it was
  // given, as if no thread could be had.
  const Json reply = job_launch(
      "rife", "rife", "RIFE", std::nullopt,
      [&](const std::string&) {
        ran = true;
        return JobOutcome::success();
      },
      {}, [](std::function<void()>) { return false; });
  EXPECT_EQ(json_compact(reply), R"({"ok":false,"msg":"No se pudo iniciar el trabajo"})");
  EXPECT_FALSE(ran);
  auto rec = job_record("rife");
  // The record stays, but as an ended job, and that is what lets the real launch below take the
  // key again.
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->corriendo);
  EXPECT_EQ(rec->etapa, "Error");
  EXPECT_EQ(rec->error, "No se pudo iniciar el trabajo");
  EXPECT_NE(log_text().find("[TRABAJO] rife: No se pudo iniciar el trabajo"), std::string::npos);
  EXPECT_EQ(job_launch(kKindRife, "rife", "RIFE", std::nullopt,
                       [](const std::string&) { return JobOutcome::success(); }),
            Json::parse(R"({"ok":true})"));
  ASSERT_TRUE(wait_finished("rife"));
}

// Two different jobs wanted under one key both start: the second's work
// runs under the key the table gave it, and finishes that job.
TEST_F(JobLaunch, ADifferentJobUnderABusyKeyRunsUnderItsOwnKey) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The two jobs differ only in their second clip, which is enough to make them different work.
  const JobWhat first{{"d/Bajas/a.mp4", "d/Bajas/b.mp4"}, "vertical", {}};
  const JobWhat second{{"d/Bajas/a.mp4", "d/Bajas/c.mp4"}, "vertical", {}};
  EXPECT_EQ(job_launch(kKindMontage, "mont:vertical:x", "Montaje", std::nullopt,
                       [released](const std::string&) {
                         released.wait();
                         return JobOutcome::success();
                       },
                       first),
            Json::parse(R"({"ok":true})"));
  std::string seen;
  EXPECT_EQ(job_launch(kKindMontage, "mont:vertical:x", "Montaje", std::nullopt,
                       [&seen](const std::string& key) {
                         seen = key;
                         // Returning the key as the result shows in salida which record this work
                         // finished.
                         return JobOutcome::success(key);
                       },
                       second),
            Json::parse(R"({"ok":true,"id":"mont:vertical:x~2"})"));
  ASSERT_TRUE(wait_finished("mont:vertical:x~2"));
  EXPECT_EQ(seen, "mont:vertical:x~2");
  EXPECT_EQ(job_record("mont:vertical:x~2")->salida, "mont:vertical:x~2");
  // Ending the second job must leave the first one, whose key it had asked for, untouched.
  EXPECT_TRUE(job_record("mont:vertical:x")->corriendo);
  release.set_value();
  ASSERT_TRUE(wait_finished("mont:vertical:x"));
}

TEST_F(JobLaunch, RefusalDropsTheWork) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  job_launch(kKindFfmpeg, "ffmpeg", "ffmpeg", std::nullopt, [released](const std::string&) {
    released.wait();
    return JobOutcome::success();
  });
  auto data = std::make_shared<int>(7);
  // Watches the number without keeping it alive. The move below makes the work its sole owner, so
  // it expires exactly when the refused work is destroyed, which must have happened by the time
  // the reply is back.
  std::weak_ptr<int> watch = data;
  const Json reply = job_launch(kKindFfmpeg, "ffmpeg", "ffmpeg", std::nullopt,
                                [d = std::move(data)](const std::string&) {
                                  return JobOutcome::failure(std::to_string(*d));
                                });
  EXPECT_EQ(json_compact(reply), R"({"ok":false,"msg":"Ya se está haciendo"})");
  EXPECT_TRUE(watch.expired());
  release.set_value();
  ASSERT_TRUE(wait_finished("ffmpeg"));
  EXPECT_EQ(job_record("ffmpeg")->etapa, "Listo");
}

// A service's error text with line breaks cannot forge lines of its own in
// the log: the whole failure is one entry on one line.
TEST_F(JobLaunch, FailureWithLineBreaksIsOneLogLine) {
  // Mixes the plain breaks \r and \n with the Unicode ones U+2028 and U+0085, which some readers
  // also take as line ends.
  const std::string forged =
      "HTTP 500\r\n2026-12-04 18:48:33 [ACTUALIZAR] Instalada la v9.9.9\nfin"
      "\xE2\x80\xA8otra\xC2\x85y otra";
  job_launch(kKindAi, "ia:x", "Análisis", std::nullopt,
             [&](const std::string&) { return JobOutcome::failure(forged); });
  ASSERT_TRUE(wait_finished("ia:x"));
  EXPECT_EQ(job_record("ia:x")->error, forged);  // the page still gets the text as it came
  const std::string text = log_text();
  // An empty log would make size() - 1 below wrap around.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line, ended once
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Skips the 19 characters of date and time, which vary. Each break became one space: \r\n gives
  // two, and the three bytes of U+2028 give one.
  EXPECT_EQ(text.substr(19),
            " [TRABAJO] ia:x: HTTP 500  2026-12-04 18:48:33 [ACTUALIZAR] Instalada la v9.9.9 fin"
            " otra y otra\n");
}

// An update's hand-over closes the table only while no job runs; closed, it
// refuses every launch with its own text until it is opened again.
TEST_F(JobLaunch, ClosedTableRefusesLaunches) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  job_launch(kKindExport, "exp:v:a", "A", std::nullopt, [released](const std::string&) {
    released.wait();
    return JobOutcome::success();
  });
  // A failed close must change nothing: the table stays open and the running job goes on.
  EXPECT_FALSE(jobs_close_if_idle());
  EXPECT_FALSE(jobs_closed());
  release.set_value();
  ASSERT_TRUE(wait_finished("exp:v:a"));

  ASSERT_TRUE(jobs_close_if_idle());
  EXPECT_TRUE(jobs_closed());
  bool ran = false;
  const Json refused =
      job_launch(kKindMontage, "mont:v:b", "B", std::nullopt, [&](const std::string&) {
        ran = true;
        return JobOutcome::success();
      });
  EXPECT_EQ(refused, (Json{{"ok", false}, {"msg", std::string(kClosedForUpdate)}}));
  EXPECT_FALSE(job_record("mont:v:b").has_value());
  // Only the finished exp:v:a is listed; the refused launch left no record behind.
  EXPECT_EQ(job_list_json().size(), 1u);
  // Registering directly is refused too, although a finished key could otherwise be taken again.
  EXPECT_FALSE(job_register("exp:v:a", "exportar", "A", std::nullopt));

  jobs_reopen();
  EXPECT_EQ(job_launch(kKindMontage, "mont:v:b", "B", std::nullopt,
                       [](const std::string&) { return JobOutcome::success(); }),
            Json::parse(R"({"ok":true})"));
  ASSERT_TRUE(wait_finished("mont:v:b"));
  // Checked last, after the table was reopened and the same key ran other work, so it also shows
  // that the refused work was not kept for later.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tlv::jobs
