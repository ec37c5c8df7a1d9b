#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "jobs/jobs.h"

namespace tlv::jobs {
namespace {

class JobTable : public ::testing::Test {
 protected:
  void SetUp() override { job_table_reset_for_tests(); }
  void TearDown() override { job_table_reset_for_tests(); }
};

TEST_F(JobTable, RegisterRefusesTheSameRunningWorkAndReplacesAFinishedRecord) {
  ASSERT_EQ(job_register("a", "exportar", "Uno", std::string("clip1")), "a");
  job_progress("a", "Renderizando", 37.5);
  EXPECT_FALSE(job_register("a", "exportar", "Uno", std::string("clip1")));
  auto rec = job_record("a");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->nombre, "Uno");
  EXPECT_EQ(rec->etapa, "Renderizando");
  EXPECT_EQ(rec->pct, 37.5);
  EXPECT_EQ(rec->secuencia, 1u);
  EXPECT_EQ(rec->clip, "clip1");

  // A refused registration used no number.
  ASSERT_EQ(job_register("b", "ia", "Dos", std::nullopt), "b");
  EXPECT_EQ(job_record("b")->secuencia, 2u);

  job_cancel("a");
  job_finish("a", JobOutcome::failure("x"));
  ASSERT_EQ(job_register("a", "montaje", "Tres", std::nullopt), "a");
  rec = job_record("a");
  EXPECT_EQ(rec->tipo, "montaje");
  EXPECT_EQ(rec->nombre, "Tres");
  EXPECT_EQ(rec->etapa, "En cola");
  EXPECT_EQ(rec->pct, 0);
  EXPECT_EQ(rec->secuencia, 3u);
  EXPECT_FALSE(rec->error);
  EXPECT_FALSE(rec->salida);
  EXPECT_FALSE(rec->clip);
  EXPECT_TRUE(rec->corriendo);
  EXPECT_FALSE(rec->cancelar);
  EXPECT_FALSE(job_cancel_requested("a"));
  // Newest registration first.
  const Json list = job_list_json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[1]["id"], "b");
}

// A job is known by what it makes: kind, title, clips in any order, shape
// and content. While one runs or waits, a second that makes the same is
// refused, whatever key it wants; one that makes anything else starts, under
// a key of its own even when it wants the same key.
TEST_F(JobTable, AJobIsKnownByWhatItMakes) {
  const std::string kind = "montaje";
  const std::string title = "Montaje de 3 clips · vertical";
  const JobWhat made{{"d/Bajas/a.mp4", "d/Bajas/b.mp4", "d/Manual/c.mp4"}, "vertical", "x"};
  struct Case {
    const char* what;
    std::string tipo, nombre;
    JobWhat other;
    bool refused;
  };
  std::vector<Case> cases = {
      {"the same", kind, title, made, true},
      {"other kind", "director", title, made, false},
      {"other title", kind, "Montaje de 3 clips · otro", made, false},
      {"other shape", kind, title, {made.clips, "horizontal", "x"}, false},
      {"other content", kind, title, {made.clips, "vertical", "y"}, false},
      {"one clip less", kind, title, {{"d/Bajas/a.mp4", "d/Bajas/b.mp4"}, "vertical", "x"}, false},
      {"one clip more", kind, title,
       {{"d/Bajas/a.mp4", "d/Bajas/b.mp4", "d/Manual/c.mp4", "d/Bajas/d.mp4"}, "vertical", "x"},
       false},
      {"one clip twice", kind, title,
       {{"d/Bajas/a.mp4", "d/Bajas/b.mp4", "d/Bajas/b.mp4"}, "vertical", "x"}, false},
      {"no clips", kind, title, {{}, "vertical", "x"}, false},
  };
  // Every other order of the same clips is the same job.
  std::vector<std::string> order = made.clips;
  std::sort(order.begin(), order.end());
  do {
    cases.push_back({"another order", kind, title, {order, "vertical", "x"}, true});
  } while (std::next_permutation(order.begin(), order.end()));
  // The fields are told apart where they meet: no text moves from one to the next.
  cases.push_back({"title and shape run together", kind, title + "v", {made.clips, "ertical", "x"},
                   false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    job_table_reset_for_tests();
    ASSERT_EQ(job_register("k", kind, title, std::nullopt, made), "k");
    for (const char* wanted : {"k", "otra"}) {
      const auto key = job_register(wanted, c.tipo, c.nombre, std::nullopt, c.other);
      EXPECT_EQ(key.has_value(), !c.refused);
      if (key) {
        EXPECT_EQ(*key, wanted == std::string("k") ? "k~2" : "otra");
        job_finish(*key, JobOutcome::success());
      }
    }
    EXPECT_TRUE(job_record("k")->corriendo);
    EXPECT_EQ(job_record("k")->secuencia, 1u);
    EXPECT_EQ(job_what_digest(c.tipo, c.nombre, c.other) == job_what_digest(kind, title, made),
              c.refused);
  }

  // Once it ended, the same job starts again under its key: a fresh record.
  job_finish("k", JobOutcome::success("v.mp4"));
  ASSERT_EQ(job_register("k", kind, title, std::nullopt, made), "k");
  EXPECT_EQ(job_record("k")->etapa, "En cola");
  EXPECT_FALSE(job_record("k")->salida);
}

// Keys stay unique: each different job wanted under one key while the
// others run takes the next free one; a finished record under a key gives
// the key away.
TEST_F(JobTable, DifferentJobsUnderOneWantedKeyGetKeysOfTheirOwn) {
  const auto what = [](const char* content) { return JobWhat{{}, {}, content}; };
  EXPECT_EQ(job_register("director:x", "director", "🧠 Video", std::nullopt, what("1")),
            "director:x");
  EXPECT_EQ(job_register("director:x", "director", "🧠 Video", std::nullopt, what("2")),
            "director:x~2");
  EXPECT_EQ(job_register("director:x", "director", "🧠 Video", std::nullopt, what("3")),
            "director:x~3");
  EXPECT_FALSE(job_register("director:x", "director", "🧠 Video", std::nullopt, what("2")));
  job_finish("director:x~2", JobOutcome::success());
  EXPECT_EQ(job_register("director:x", "director", "🧠 Video", std::nullopt, what("4")),
            "director:x~2");
  EXPECT_EQ(job_record("director:x~2")->secuencia, 4u);
  EXPECT_EQ(job_list_json().size(), 3u);
}

// The list tells the clips of a job that names no one clip of its own.
TEST_F(JobTable, ListedClips) {
  const std::vector<std::string> ab{"d/c/a.mp4", "d/c/b.mp4"};
  ASSERT_TRUE(job_register("m1", "montaje", "Montaje de 2 clips · vertical", std::nullopt,
                           {ab, "vertical", {}}));
  ASSERT_TRUE(job_register("e", "exportar", "Vertical", std::string("d/c/a.mp4"),
                           {{"d/c/a.mp4"}, "vertical", {}}));
  ASSERT_TRUE(job_register("x1", "director", "Uno", std::nullopt));
  const Json list = job_list_json();
  const auto of = [&](const char* id) {
    for (const Json& o : list)
      if (o["id"] == id) return o;
    return Json();
  };
  EXPECT_EQ(of("m1")["clips"], Json(ab));
  EXPECT_FALSE(of("e").contains("clips"));
  EXPECT_FALSE(of("x1").contains("clips"));
}

TEST_F(JobTable, CancelAllMarksOnlyRunningJobsAndWaitIdleSeesThemEnd) {
  ASSERT_TRUE(job_register("a", "exportar", "Uno", std::nullopt));
  ASSERT_TRUE(job_register("b", "ia", "Dos", std::nullopt));
  ASSERT_TRUE(job_register("c", "montaje", "Tres", std::nullopt));
  job_finish("c", JobOutcome::success());
  EXPECT_EQ(job_cancel_all(), 2u);
  EXPECT_TRUE(job_cancel_requested("a"));
  EXPECT_TRUE(job_cancel_requested("b"));
  EXPECT_FALSE(job_cancel_requested("c"));
  EXPECT_EQ(job_record("c")->etapa, "Listo");
  EXPECT_FALSE(jobs_wait_idle(std::chrono::milliseconds(50)));
  job_finish("a", JobOutcome::success());
  job_finish("b", JobOutcome::success());
  EXPECT_TRUE(jobs_wait_idle(std::chrono::milliseconds(0)));
  EXPECT_EQ(job_record("a")->etapa, "Cancelado");
  EXPECT_EQ(job_cancel_all(), 0u);
}

// The wait ends when the last job ends, not when its limit runs out: the
// limit here is far longer than any test may take, and the bound below only
// ends a broken run.
TEST_F(JobTable, WaitIdleReturnsWhenTheLastJobEnds) {
  ASSERT_TRUE(job_register("a", "exportar", "Uno", std::nullopt));
  ASSERT_TRUE(job_register("b", "montaje", "Dos", std::nullopt));
  auto idle = std::async(std::launch::async, [] { return jobs_wait_idle(std::chrono::hours(1)); });
  job_finish("a", JobOutcome::success());
  // One job still runs: the waiter keeps waiting (a correct run can only pass).
  EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  job_finish("b", JobOutcome::failure("no"));
  ASSERT_EQ(idle.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  EXPECT_TRUE(idle.get());
}

// Quitting while the only running job records its video: it is not
// cancelled, and the quit still waits for it (the hour only bounds a hang).
TEST_F(JobTable, QuitWaitsForAJobRecordingItsWork) {
  ASSERT_TRUE(job_register("a", "exportar", "Uno", std::nullopt));
  ASSERT_TRUE(job_commit("a"));
  EXPECT_FALSE(jobs_end_for_quit(std::chrono::milliseconds(0)));
  EXPECT_FALSE(job_cancel_requested("a"));
  auto quit = std::async(std::launch::async, [] { return jobs_end_for_quit(std::chrono::hours(1)); });
  // Ends only once the record is made (a correct run can only pass).
  EXPECT_EQ(quit.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  job_finish("a", JobOutcome::success());
  ASSERT_EQ(quit.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  EXPECT_TRUE(quit.get());
  EXPECT_EQ(job_record("a")->etapa, "Listo");
}

struct PruneCase {
  int finished;  // of the first 40 records
  std::size_t left;
};

TEST_F(JobTable, PruningRemovesOldestFinishedOnly) {
  const PruneCase cases[] = {{15, 31}, {3, 38}, {0, 41}, {40, 31}};
  for (const auto& c : cases) {
    job_table_reset_for_tests();
    // Finished jobs are spread so that the oldest by number go first, not by key.
    // Each makes something of its own (its title), so that all of them start.
    for (int i = 0; i < 40; ++i) {
      const std::string key = "k" + std::to_string(39 - i);
      ASSERT_TRUE(job_register(key, "exportar", key, std::nullopt));
    }
    for (int i = 0; i < c.finished; ++i) {
      job_finish("k" + std::to_string(39 - i), JobOutcome::success());
    }
    ASSERT_EQ(job_list_json().size(), 40u);
    ASSERT_TRUE(job_register("new", "exportar", "new", std::nullopt));
    EXPECT_EQ(job_list_json().size(), c.left) << c.finished;
    const int removed = std::min(c.finished, 10);
    for (int i = 0; i < c.finished; ++i) {
      EXPECT_EQ(job_record("k" + std::to_string(39 - i)).has_value(), i >= removed)
          << c.finished << " " << i;
    }
    EXPECT_TRUE(job_record("new"));
  }
}

TEST_F(JobTable, PruningAlsoAppliesWhenReplacingAFinishedRecord) {
  for (int i = 0; i < 41; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(job_register(key, "exportar", key, std::nullopt));
  }
  EXPECT_EQ(job_list_json().size(), 41u);
  job_finish("k0", JobOutcome::success());
  job_finish("k1", JobOutcome::success());
  // Still 41 records after the replacement: the other finished one goes.
  ASSERT_TRUE(job_register("k0", "exportar", "k0", std::nullopt));
  EXPECT_EQ(job_list_json().size(), 40u);
  EXPECT_TRUE(job_record("k0"));
  EXPECT_FALSE(job_record("k1"));
}

struct FinishCase {
  const char* name;
  bool cancel;
  JobOutcome outcome;
  const char* etapa;
  Json error;
  Json salida;
  Json pct;
  bool cancelado;
};

TEST_F(JobTable, FinishOutcomes) {
  const FinishCase cases[] = {
      {"success without result", false, JobOutcome::success(), "Listo", nullptr, nullptr, 100.0,
       false},
      {"success with result", false, JobOutcome::success("C:/v.mp4"), "Listo", nullptr, "C:/v.mp4",
       100.0, false},
      {"success with a notice", false, JobOutcome::success("C:/v.mp4", "Hecho, pero sin anotar"),
       "Hecho, pero sin anotar", nullptr, "C:/v.mp4", 100.0, false},
      {"notice after cancel", true, JobOutcome::success("x", "Hecho, pero sin anotar"),
       "Cancelado", nullptr, nullptr, 42.0, true},
      {"failure keeps pct", false, JobOutcome::failure("falló"), "Error", "falló", nullptr, 42.0,
       false},
      {"failure after cancel", true, JobOutcome::failure("Cancelado"), "Cancelado", nullptr,
       nullptr, 42.0, true},
      {"success after cancel", true, JobOutcome::success("x"), "Cancelado", nullptr, nullptr, 42.0,
       true},
  };
  for (const auto& c : cases) {
    job_table_reset_for_tests();
    ASSERT_TRUE(job_register("j", "exportar", "n", std::nullopt));
    job_progress("j", "Trabajando", 42);
    if (c.cancel) {
      EXPECT_TRUE(job_cancel("j"));
    }
    job_finish("j", c.outcome);
    const Json o = job_list_json().at(0);
    EXPECT_EQ(o["etapa"], c.etapa) << c.name;
    EXPECT_EQ(o["error"], c.error) << c.name;
    EXPECT_EQ(o["salida"], c.salida) << c.name;
    EXPECT_EQ(o["pct"], c.pct) << c.name;
    EXPECT_EQ(o["corriendo"], false) << c.name;
    EXPECT_EQ(o["cancelado"], c.cancelado) << c.name;
    EXPECT_EQ(o["cancelable"], false) << c.name;
    EXPECT_EQ(job_cancel_requested("j"), c.cancel) << c.name;
    // A finished job cannot be cancelled and keeps its state.
    EXPECT_FALSE(job_cancel("j"));
    EXPECT_EQ(job_list_json().at(0), o);
  }
}

TEST_F(JobTable, ListObjectShape) {
  ASSERT_TRUE(job_register("exp:v:c1", "exportar", "Vertical · 2 bajas", std::string("c1")));
  EXPECT_EQ(json_compact(job_list_json()),
            R"([{"id":"exp:v:c1","tipo":"exportar","nombre":"Vertical · 2 bajas",)"
            R"("etapa":"En cola","pct":0.0,"corriendo":true,"error":null,"cancelado":false,)"
            R"("cancelable":true,"salida":null,"clip":"c1"}])");
}

TEST_F(JobTable, PercentIsRoundedToOneDecimal) {
  const struct {
    double pct;
    const char* text;
  } cases[] = {
      {12.25, "12.3"},
      {33.333, "33.3"},
      {100, "100.0"},
      {0, "0.0"},
      {-0.05, "-0.1"},
      {150, "150.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  ASSERT_TRUE(job_register("p", "rife", "n", std::nullopt));
  for (const auto& c : cases) {
    job_progress("p", "x", c.pct);
    EXPECT_EQ(json_compact(job_list_json().at(0)["pct"]), c.text) << c.pct;
  }
  // The stored value is kept unchanged.
  job_progress("p", "x", 12.25);
  EXPECT_EQ(job_record("p")->pct, 12.25);
}

TEST_F(JobTable, CancelFlow) {
  EXPECT_FALSE(job_cancel("none"));
  EXPECT_FALSE(job_is_running("none"));
  EXPECT_FALSE(job_cancel_requested("none"));
  job_progress("none", "x", 1);  // ignored
  job_finish("none", JobOutcome::success());
  EXPECT_TRUE(job_list_json().empty());

  ASSERT_TRUE(job_register("c", "montaje", "n", std::nullopt));
  job_progress("c", "Uniendo", 55);
  EXPECT_TRUE(job_cancel("c"));
  auto rec = job_record("c");
  EXPECT_EQ(rec->etapa, "Cancelando…");
  EXPECT_EQ(rec->pct, 55);
  EXPECT_EQ(job_list_json().at(0)["cancelable"], false);
  EXPECT_TRUE(job_cancel("c"));  // again: same answer
  job_progress("c", "Uniendo", 60);
  EXPECT_EQ(job_record("c")->etapa, "Uniendo");
  EXPECT_TRUE(job_cancel_requested("c"));
  EXPECT_TRUE(job_is_running("c"));
  job_finish("c", JobOutcome::failure("Cancelado"));
  EXPECT_FALSE(job_is_running("c"));
  EXPECT_TRUE(job_cancel_requested("c"));
  ASSERT_TRUE(job_register("c", "montaje", "n", std::nullopt));
  EXPECT_FALSE(job_cancel_requested("c"));
}

TEST_F(JobTable, CancelableByKind) {
  for (std::string_view kind : kAllKinds) {
    ASSERT_TRUE(job_register(kind, kind, "n", std::nullopt));
  }
  for (const Json& o : job_list_json()) {
    EXPECT_EQ(o["cancelable"], o["tipo"] != "ia") << o["tipo"];
  }
}

TEST_F(JobTable, RunningSummary) {
  EXPECT_TRUE(running_jobs_summary().empty());
  ASSERT_TRUE(job_register("a", "exportar", "Export A", std::nullopt));
  ASSERT_TRUE(job_register("b", "ffmpeg", "Descarga", std::nullopt));
  ASSERT_TRUE(job_register("c", "publicar", "Subida", std::nullopt));
  ASSERT_TRUE(job_register("d", "otra-cosa", "Ajena", std::nullopt));
  job_finish("b", JobOutcome::success());
  const auto summary = running_jobs_summary();
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], (std::pair<std::string, std::string>{"c", "Subida"}));
  EXPECT_EQ(summary[1], (std::pair<std::string, std::string>{"a", "Export A"}));
}

}  // namespace
}  // namespace tlv::jobs
