// The install run and the install action against a fake update server on
// 127.0.0.1: manifests signed by a key made for this run, packages built
// here. The runs are dry (they stop before the hand-over); the hand-over
// itself is exercised by the program test.
#include <gtest/gtest.h>

#include <thread>

#include "../base/fixture.h"
#include "../upd/zip_maker.h"
#include "common/clock.h"
#include "common/identity.h"
#include "fake_server.h"
#include "jobs/jobs.h"
#include "signing_key.h"
#include "support/wait.h"
#include "upd/sha.h"
#include "self_update/check.h"
#include "self_update/install.h"
#include "self_update/self_update.h"

namespace tlv::self_update {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using test::signing_key;

// These tests follow an update from a published manifest to the point of handing over: publish()
// signs and serves a manifest with its package and runs the check, then the install runs either on
// the test's thread through install_now() or on its own thread through update_action. Results are
// read from the status, the update folder, the log and the server's list of requests. The job
// table and the sleep scale are shared by the whole process, so the fixture resets them around
// each test. A finished dry run leaves the phase at "installing", which has to be put back before
// another install can be asked for.
const std::string kExe(kExeFileName);
const char kBadSig[] = "la firma de la actualización no es válida; no se instalará nada";
const char kDigest[] = "el archivo descargado no coincide con el publicado (SHA-256 distinto)";

// `top` is the folder inside the package that holds the program; any other name than the default
// gives a readable package that the install must refuse.
std::string package_bytes(const std::string& top = "Tolvana/") {
  return upd::test::make_zip({{.name = top + kExe, .data = "programa nuevo"},
                              {.name = top + "marca.txt", .data = "0.6.0"}});
}

class UpdateInstallTest : public test::ProgramFolderTest {
 protected:
  // Sleeps are cut to a hundredth so that runs waiting for jobs look again quickly. The callback
  // only counts, so a run that asks the program to quit shows in `quits_` and does not end the
  // tests. The dry run is set on the state itself because the environment variable has just been
  // cleared.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    set_sleep_scale_for_tests(0.01);
    jobs::job_table_reset_for_tests();
    env_.set("KALTO_UPDATE_URL", server_.base_url() + "/tolvana/version.json");
    env_.unset("KALTO_UPD_DRY_RUN");
    write(app() / kExe, "programa viejo");
    write(app() / "clave_actualizaciones.pub", signing_key().public_hex() + "\n");
    state_ = update_state_load(app() / "data", app(), [this] { ++quits_; });
    state_->dry_run = true;
    package_ = package_bytes();
  }
  // Both settings outlive the fixture, so a job or a shortened sleep left here would reach into
  // the next test.
  void TearDown() override {
    jobs::job_table_reset_for_tests();
    set_sleep_scale_for_tests(1.0);
    ProgramFolderTest::TearDown();
  }
  fs::path app() { return root() / "app"; }
  fs::path folder() { return app() / "data" / "actualizacion"; }
  fs::path package_path() { return folder() / "Tolvana_v0.6.0.zip"; }
  fs::path part_path() { return folder() / "Tolvana_v0.6.0.zip.part"; }
  std::string log() { return read(app() / "data" / "tolvana.log"); }

  // Size and digest are taken from `package_` at the time of the call; a test that serves other
  // bytes has to set both again.
  Json manifest() {
    return Json{{"app", "tolvana"},
                {"version", "0.6.0"},
                {"url", server_.base_url() + "/paquete.zip"},
                {"size", package_.size()},
                {"sha256", upd::hex_text(upd::sha256(package_))}};
  }
  // Publishes `m` signed and the package, and runs the check.
  Json publish(const Json& m, Reply package) {
    // Signing happens here, after the caller's changes to `m`, so a manifest altered by a test
    // still carries a valid signature.
    server_.on("GET", "/tolvana/version.json",
               Reply{.body = Json{{"manifest", m}, {"sig", signing_key().sign(m)}}.dump()});
    server_.on("GET", "/paquete.zip", std::move(package));
    update_check(*state_);
    return update_status(*state_);
  }
  Json publish(const Json& m) { return publish(m, Reply{.body = package_}); }
  std::size_t package_fetches() {
    std::size_t n = 0;
    // Adds 1 for each request whose path matches. The server's list grows over the whole test, so
    // tests that publish several times compare counts before and after.
    for (const auto& r : server_.received()) n += r.path == "/paquete.zip";
    return n;
  }
  // Runs the install as the action would start it, on this thread.
  Json install_now() {
    {
      // Sets what the action would have set before starting a run. The block ends before
      // update_install is called, since the run works on this same state and needs the lock free.
      std::lock_guard guard(state_->lock);
      state_->waiting = true;
      state_->phase = "downloading";
      state_->pct = 0;
    }
    update_install(state_);
    return update_status(*state_);
  }
  // Waits until the run started by the action has ended.
  Json wait_run_end() {
    // `waiting` falls at the end of a run whether it succeeded or failed, so callers still have to
    // look at the phase.
    return wait_status([](const Json& s) { return !s["waiting"].get<bool>(); }, "the run's end");
  }
  Json wait_phase(const std::string& phase) {
    return wait_status([&](const Json& s) { return s["phase"] == phase; }, phase);
  }
  // The first status that `ready` accepts.
  template <class Ready>
  Json wait_status(Ready ready, const std::string& what) {
    Json s;
    // Each look stores the status in `s`, so the one returned is the very one `ready` accepted,
    // and a timeout can report the last one seen.
    if (!test::wait_until([&] { return ready(s = update_status(*state_)); }))
      ADD_FAILURE() << "never reached " << what << ": " << s.dump();
    return s;
  }

  FakeServer server_;
  std::shared_ptr<UpdateState> state_;
  std::string package_;
  int quits_ = 0;
};

TEST_F(UpdateInstallTest, DownloadsVerifiesAndUnpacksThenStopsInADryRun) {
  Json m = manifest();
  // The digest may be published in upper case.
  std::string upper = m["sha256"];
  // The case is changed before signing, so the signature holds and only the comparison of digests
  // has to cope with it.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m["sha256"] = upper;
  ASSERT_EQ(publish(m)["can_install"], true);

  Json reply = *update_action(state_, Json{{"action", "install"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["msg"], "Descargando…");
  // Json keeps insertion order, so a first member "current" tells the full status from the short
  // answer given while a run is under way.
  EXPECT_EQ(reply.items().begin().key(), "current");  // the status, extended
  Json s = wait_run_end();
  EXPECT_EQ(s["phase"], "installing");
  EXPECT_EQ(s["pct"], 100);
  EXPECT_EQ(s["msg"], "Instalando: Tolvana se cerrará y volverá a abrir en unos segundos…");
  // A dry run reports that it is installing but must not ask the program to quit.
  EXPECT_EQ(quits_, 0);

  // The package lies under its final name and the partial one is gone, so a file with the final
  // name is a finished download.
  EXPECT_EQ(read(package_path()), package_);
  EXPECT_FALSE(fs::exists(part_path()));
  // The package's top folder is dropped on unpacking: its marca.txt lies directly in "nuevo".
  EXPECT_EQ(read(folder() / "nuevo" / "marca.txt"), "0.6.0");
  EXPECT_EQ(read(folder() / "nuevo" / kExe), "programa nuevo");
  EXPECT_FALSE(fs::exists(folder() / kExe));  // no updater copy in a dry run
  EXPECT_NE(log().find("[ACTUALIZAR] Instalando v0.6.0 (sobre v0.5.27)"), std::string::npos);

  auto got = server_.received();
  ASSERT_EQ(got.back().path, "/paquete.zip");
  EXPECT_EQ(got.back().header("User-Agent"), "Brasvel/0.5.27 (actualizaciones)");
  EXPECT_EQ(got.back().header("Cache-Control"), "no-cache");

  // A run in the phase "installing" is not started twice.
  Json again = *update_action(state_, Json{{"action", "install"}});
  // Compared whole, so an extra member would fail. `waiting` is already false here: it is the
  // phase that keeps a second run from starting.
  EXPECT_EQ(again, (Json{{"phase", "installing"},
                         {"pct", 100},
                         {"msg", "Instalando: Tolvana se cerrará y volverá a abrir en unos segundos…"},
                         {"waiting", false},
                         {"ok", true}}));
}

TEST_F(UpdateInstallTest, RefusedPackagesLeaveNothingBehind) {
  struct Case {
    std::string name;
    // Changes the manifest before it is signed and the reply before it is served. Every case
    // therefore passes the check as installable, and the refusal has to come from the install
    // itself.
    std::function<void(Json&, Reply&)> change;
    std::string error;
    // The digest is verified before unpacking, so a package refused for its contents stays on
    // disk, while one refused during or right after the download does not.
    bool package_kept;
  };
  const std::vector<Case> cases = {
      {"digest differs",
       [](Json& m, Reply&) { m["sha256"] = upd::hex_text(upd::sha256("otra cosa")); },
       kDigest, false},
      {"digest missing", [](Json& m, Reply&) { m.erase("sha256"); }, kDigest, false},
      {"more bytes than published",
       [this](Json&, Reply& r) { r.body = package_ + std::string(100'000, 'x'); },
       "el archivo descargado es más grande que el publicado", false},
      {"cut short", [](Json&, Reply& r) { r.cut_after = 40; }, "", false},
      {"not found", [](Json&, Reply& r) { r.status = 404; }, "HTTP Error 404", false},
      {"address not a text", [](Json& m, Reply&) { m["url"] = 5; }, "URL no válida", false},
      {"no top folder",
       [](Json& m, Reply& r) {
         // The body no longer matches what manifest() computed, so digest and size are set anew;
         // otherwise the digest would be refused first and the missing folder never looked for.
         r.body = package_bytes("Otra/");
         m["sha256"] = upd::hex_text(upd::sha256(r.body));
         m["size"] = r.body.size();
       },
       "el paquete no trae la carpeta Tolvana", true},
      {"an entry escaping its folder",
       [](Json& m, Reply& r) {
         // The first entry is a proper one, so the package has the folder it needs and is refused
         // for the second entry's path alone. As above, digest and size follow the new bytes.
         r.body = upd::test::make_zip({{.name = "Tolvana/" + kExe, .data = "programa nuevo"},
                                       {.name = "Tolvana/../../fuera.txt", .data = "x"}});
         m["sha256"] = upd::hex_text(upd::sha256(r.body));
         m["size"] = r.body.size();
       },
       "ruta no permitida en el paquete: Tolvana/../../fuera.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, such as a kept package, which would upset the checks on
    // files below.
    fs::remove_all(folder());
    Json m = manifest();
    Reply r{.body = package_};
    c.change(m, r);
    ASSERT_EQ(publish(m, r)["can_install"], true);
    Json s = install_now();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["pct"], 0);
    EXPECT_EQ(s["waiting"], false);
    std::string msg = s["msg"];
    // Only the start is compared: the download cut short has an empty `error`, which leaves its
    // exact reason open.
    EXPECT_TRUE(msg.starts_with("No se pudo actualizar: " + c.error)) << msg;
    EXPECT_NE(log().find("[ACTUALIZAR] " + msg), std::string::npos);
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_EQ(fs::exists(package_path()), c.package_kept);
    // Entries already unpacked must be gone as well, not just the one that was refused.
    EXPECT_FALSE(fs::exists(folder() / "nuevo"));
    EXPECT_FALSE(fs::exists(app() / "fuera.txt"));
    EXPECT_EQ(read(app() / kExe), "programa viejo");
    // After a failure a new check may start at once.
    update_check(*state_);
    // The phase "error" does not block a check, and the same manifest is offered again.
    EXPECT_EQ(update_status(*state_)["phase"], "available");
  }
}

TEST_F(UpdateInstallTest, ProgressFollowsTheKnownSizeOnly) {
  DownloadSink sink;
  sink.file.open(root() / "x.part", std::ios::binary);
  std::vector<std::uint32_t> seen;
  sink.progress = [&seen](std::uint32_t pct) { seen.push_back(pct); };
  sink.size = 200;
  EXPECT_TRUE(download_sink_write(sink, std::string(100, 'a')));
  EXPECT_TRUE(download_sink_write(sink, std::string(100, 'a')));
  // The size is a hard limit. The refused byte is neither counted nor hashed, as the total of 200
  // and the digest of 200 letters show below.
  EXPECT_FALSE(download_sink_write(sink, "b"));  // one byte past the size
  // 100 of 200 bytes give 50. The full 200 would give 100 but are reported as 99, so a download
  // alone never shows as complete.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{50, 99}));
  EXPECT_EQ(sink.received, 200u);
  EXPECT_EQ(upd::sha256_finish(sink.digest), upd::sha256(std::string(200, 'a')));

  DownloadSink unknown;
  unknown.file.open(root() / "y.part", std::ios::binary);
  unknown.progress = [&seen](std::uint32_t pct) { seen.push_back(pct); };
  EXPECT_TRUE(download_sink_write(unknown, std::string(5000, 'a')));
  // Without a published size there is nothing to divide by, so `progress` is not called and the
  // list keeps its two entries.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(UpdateInstallTest, OnlyTheKeptSignedDocumentIsTrusted) {
  ASSERT_EQ(publish(manifest())["can_install"], true);
  // "estado.json" is writable: a rewritten address or digest is not used.
  {
    std::lock_guard guard(state_->lock);
    // The install takes address and digest from the signed document kept beside the state, so
    // these changes have no effect and the package is fetched from the published address.
    state_->latest["url"] = server_.base_url() + "/otro.zip";
    state_->latest["sha256"] = upd::hex_text(upd::sha256("otro"));
  }
  EXPECT_EQ(install_now()["phase"], "installing");
  EXPECT_EQ(package_fetches(), 1u);

  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"document changed",
       [this] {
         // The address is changed but the signature is kept, so the document no longer verifies.
         Json doc = Json::parse(read(folder() / std::string(kSignedDocumentFile)));
         doc["manifest"]["url"] = server_.base_url() + "/otro.zip";
         write(folder() / std::string(kSignedDocumentFile), doc.dump());
       }},
      {"document missing", [this] { fs::remove(folder() / std::string(kSignedDocumentFile)); }},
      {"another version offered",
       [this] {
         // The document on disk is still valid but is for 0.6.0; a version other than the one
         // offered is refused with the same message as a bad signature.
         std::lock_guard guard(state_->lock);
         state_->latest["version"] = "0.7.0";
       }},
      {"key gone", [this] { fs::remove(app() / "clave_actualizaciones.pub"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The install above ended in "installing", and the check inside publish() has to start from a
    // phase with no run under way.
    update_set_progress(*state_, "available", 0, "");
    ASSERT_EQ(publish(manifest())["can_install"], true);
    const std::size_t fetched = package_fetches();
    c.change();
    Json s = install_now();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["msg"], std::string("No se pudo actualizar: ") + kBadSig);
    // The refusal has to come before the download, not after it.
    EXPECT_EQ(package_fetches(), fetched);
    // Puts back the key that a case may have removed, so the cases do not depend on their order.
    write(app() / "clave_actualizaciones.pub", signing_key().public_hex() + "\n");
  }
}

TEST_F(UpdateInstallTest, InstallAsksAboutRunningJobsThenWaitsOrCancels) {
  ASSERT_EQ(publish(manifest())["can_install"], true);
  jobs::job_register("exportar:a", "exportar", "A", std::nullopt);
  jobs::job_register("montaje:b", "montaje", "B", std::nullopt);

  Json ask = *update_action(state_, Json{{"action", "install"}});
  EXPECT_EQ(ask["ok"], false);
  EXPECT_EQ(ask["ask"], true);
  // Running jobs are listed with the newest first: B was registered after A.
  EXPECT_EQ(ask["msg"], "Se está trabajando en: B, A");
  EXPECT_EQ(ask["phase"], "available");
  EXPECT_EQ(ask["busy"], Json::array({"B", "A"}));
  // Asking comes before any work: nothing is downloaded until the user has chosen.
  EXPECT_EQ(package_fetches(), 0u);

  Json waiting = *update_action(state_, Json{{"action", "install"}, {"modo", "esperar"}});
  EXPECT_EQ(waiting["ok"], true);
  EXPECT_EQ(waiting["msg"],
            "Descargando; se instalará en cuanto termine lo que se está haciendo…");
  Json s = wait_phase("waiting");
  // The download is finished before the run starts waiting, so only the installing is held up by
  // jobs.
  EXPECT_EQ(s["pct"], 100);
  EXPECT_EQ(s["msg"], "Lista para instalar: esperando a que termine «B»…");
  // Asked again while the run waits: the run's own five members.
  Json again = *update_action(state_, Json{{"action", "install"}, {"modo", "esperar"}});
  EXPECT_EQ(again["ok"], true);
  // The five are phase, pct, msg, waiting and ok, the same short answer as for a run already
  // installing.
  EXPECT_EQ(again.size(), 5u);
  EXPECT_EQ(again["waiting"], true);
  jobs::job_finish("montaje:b", jobs::JobOutcome::success());
  // The waiting run sees on its next look that only «A» is left.
  const Json about_b = s["msg"];
  // The phase stays "waiting" while the job named changes, so wait_phase would return at once with
  // the old message; the change of text is what has to be waited for.
  s = wait_status([&](const Json& st) { return st["msg"] != about_b; }, "the message about «A»");
  EXPECT_EQ(s["phase"], "waiting");
  EXPECT_EQ(s["msg"], "Lista para instalar: esperando a que termine «A»…");
  jobs::job_finish("exportar:a", jobs::JobOutcome::success());
  EXPECT_EQ(wait_run_end()["phase"], "installing");
  const std::string text = log();
  const std::string line =
      "[ACTUALIZAR] Lista para instalar; esperando a que terminen los trabajos en curso";
  ASSERT_NE(text.find(line), std::string::npos);
  // The first and last places found are the same, so the line was logged once although the run
  // looked several times and its message changed.
  EXPECT_EQ(text.find(line), text.rfind(line));  // written once

  // "cancelar" asks every running job to stop, then the run waits for them.
  update_set_progress(*state_, "available", 0, "");
  jobs::job_register("exportar:c", "exportar", "C", std::nullopt);
  Json cancel = *update_action(state_, Json{{"action", "install"}, {"modo", "cancelar"}});
  EXPECT_EQ(cancel["ok"], true);
  EXPECT_EQ(cancel["msg"], "Descargando…");
  // Cancelling only raises a request. The job counts as running until it finishes, which is why
  // the run still goes through "waiting".
  EXPECT_TRUE(jobs::job_cancel_requested("exportar:c"));
  EXPECT_NE(log().find("[ACTUALIZAR] Se cancelaron los trabajos en curso para actualizar"),
            std::string::npos);
  wait_phase("waiting");
  // A job that ends in failure frees the run just as a successful one does.
  jobs::job_finish("exportar:c", jobs::JobOutcome::failure("cancelado"));
  EXPECT_EQ(wait_run_end()["phase"], "installing");
}

TEST_F(UpdateInstallTest, NothingToInstallIsRefusedWhateverTheJobs) {
  jobs::job_register("exportar:a", "exportar", "A", std::nullopt);
  // Nothing was published, so there is no release to install. That is found out before "cancelar"
  // is acted on, as the untouched job below shows.
  Json s = *update_action(state_, Json{{"action", "install"}, {"modo", "cancelar"}});
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(s["msg"],
            "Esta versión no se puede instalar desde la app: descárgala de "
            "actualizaciones.brasvel.com/tolvana.");
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_FALSE(jobs::job_cancel_requested("exportar:a"));
}

// The hand-over's wait: while a job runs it waits, and the moment it finds
// none it closes the job table in the same step, so that no job can start
// between that check and the program quitting.
TEST_F(UpdateInstallTest, HandOverRefusesJobsFromTheMomentNoneRuns) {
  // Registered before the thread starts; with no job running the table would be closed at once and
  // "waiting" never seen.
  jobs::job_register("exportar:a", "exportar", "A", std::nullopt);
  std::thread run([this] { jobs_wait_then_close(*state_); });
  wait_phase("waiting");
  // Still waiting: jobs may start and are waited for too.
  EXPECT_FALSE(jobs::jobs_closed());
  // B is registered while A still runs. Finishing A first would leave a moment without jobs, in
  // which the table could close and refuse B.
  ASSERT_TRUE(jobs::job_register("exportar:b", "exportar", "B", std::nullopt));
  jobs::job_finish("exportar:a", jobs::JobOutcome::success());
  jobs::job_finish("exportar:b", jobs::JobOutcome::success());
  // jobs_wait_then_close returns only after closing the table, so the checks after the join cannot
  // come too early.
  run.join();

  EXPECT_TRUE(jobs::jobs_closed());
  bool ran = false;
  // The refusal comes back as the launch's own answer, the job's function is not called, and no
  // entry is left in the table, as the checks below confirm.
  Json refused =
      jobs::job_launch(jobs::kKindExport, "exportar:c", "C", std::nullopt, [&](const std::string&) {
        ran = true;
        return jobs::JobOutcome::success();
      });
  EXPECT_EQ(refused, (Json{{"ok", false}, {"msg", std::string(jobs::kClosedForUpdate)}}));
  EXPECT_FALSE(ran);
  EXPECT_EQ(jobs::running_jobs_summary().size(), 0u);
}

// A dry run stops before the hand-over: the program goes on, and so do jobs.
TEST_F(UpdateInstallTest, DryRunLetsJobsStartAgain) {
  ASSERT_EQ(publish(manifest())["can_install"], true);
  // The run gets as far as a real one does before the hand-over, so an open table afterwards means
  // that it was not closed for good on the way.
  EXPECT_EQ(install_now()["phase"], "installing");
  EXPECT_FALSE(jobs::jobs_closed());
  EXPECT_TRUE(jobs::job_register("exportar:d", "exportar", "D", std::nullopt));
}

}  // namespace
}  // namespace tlv::self_update
