// The RIFE download job through its real launcher against a fake release
// server over TLS: the selective install, the size limit, the model check,
// a folder named by TLV_RIFE, and cancelling mid-download.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "ffmpeg/ffmpeg.h"
#include "rife/rife.h"
#include "support.h"

namespace tlv::downloads::testing {
namespace {

using fakes::FakeServer;
using fakes::Reply;
using fakes::TestHooks;
using fakes::Tls;

constexpr const char* kHost = "github.com";
constexpr const char* kPath =
    "/nihui/rife-ncnn-vulkan/releases/download/20221029/rife-ncnn-vulkan-20221029-windows.zip";
// Launching, waiting and cancelling all name the job by this key, so the launch and the later
// lookups must keep using the same one.
constexpr const char* kKey = "rife";
// The padding goes into entries as stored zero bytes, so a reply passes the size check without any
// compression work.
constexpr std::size_t kPad = 101u << 20;  // over the 100 MiB the release must have

// The release's layout: the program with capitals, a library, licence and
// readme files, notes, and three model folders.
std::vector<ZipEntry> release_entries(std::string_view word, bool with_model = true) {
  // Every entry sits under this one folder, while the installed tree has no such level: the job
  // has to drop it from each name.
  const std::string top = "rife-ncnn-vulkan-20221029-windows/";
  // The program must stay the first entry, because linked_program replaces it by index. Its
  // capitals differ from the lower-case name expected on disk, which covers the case-insensitive
  // search and the renaming.
  std::vector<ZipEntry> entries = {
      {.name = top + "Rife-NCNN-Vulkan", .data = say(word), .mode = kExecutable},
      {.name = top + "vcomp140.dll", .data = "dll"},
      {.name = top + "LICENSE", .data = "MIT"},
      {.name = top + "README.md", .data = "leeme"},
      {.name = top + "notes.txt", .data = "notas"},
      {.name = top + "rife/flownet.bin", .data = "viejo modelo"},
      {.name = top + "rife-HD/flownet.bin", .data = "hd", .padding = kPad},
  };
  // Without these two entries the archive still holds rife and rife-HD and still exceeds the size
  // limit, so a failure can come from nothing but the missing rife-v4.6.
  if (with_model) {
    entries.push_back({.name = top + "rife-v4.6/flownet.bin", .data = "modelo"});
    entries.push_back({.name = top + "rife-v4.6/flownet.param", .data = "parametros"});
  }
  return entries;
}

const std::string& release_zip() {
  // Built on the first call and then shared, since assembling and checksumming more than 101 MiB
  // for each test would be slow.
  static const std::string zip = make_zip(release_entries("rife-nuevo"));
  return zip;
}

// The release with its program a link to a program of the machine.
std::vector<ZipEntry> linked_program() {
  std::vector<ZipEntry> entries = release_entries("x");
  // The new entry is complete before it is assigned, so reading the old name on the right-hand
  // side is well defined. The size, the model and the other files stay valid, which leaves the
  // link mode as the sole reason for a refusal.
  entries[0] = {.name = entries[0].name, .data = "/usr/bin/id", .mode = kLink};
  return entries;
}

// Written in the form tree_of gives, with a slash after folders. notes.txt, rife and rife-HD are
// absent because the install has to leave them out.
const std::set<std::string> kInstalled = {
    "rife-ncnn-vulkan", "vcomp140.dll", "LICENSE", "README.md",
    "rife-v4.6/",       "rife-v4.6/flownet.bin",   "rife-v4.6/flownet.param"};

// The hooks hold the server's address, so the server is declared first: it is built before them
// and destroyed after them.
struct Peer {
  FakeServer server{{.tls = Tls::Valid, .names = {kHost}}};
  TestHooks hooks{{{kHost, &server}}};
};

jobs::JobRecord run_job() {
  // Goes through the launcher, so the worker, the job record and the log take part as well. The
  // call returns before the job ends, hence the wait.
  Json reply = jobs::job_launch(jobs::kKindRife, kKey, "Descargar RIFE (cámara lenta con IA)",
                                std::nullopt, rife::rife_download_job);
  // A fatal assertion can't be used in a function that returns a value, so a refused launch is
  // recorded and the wait still runs.
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return wait_job(kKey);
}

// TLV_RIFE for the test's scope.
struct RifeFolderScope {
  explicit RifeFolderScope(const fs::path& folder) {
    os::env_set("TLV_RIFE", path_to_utf8(folder));
  }
  ~RifeFolderScope() { os::env_unset("TLV_RIFE"); }
};

TEST(RifeDownload, InstallsTheProgramItsFilesAndOneModel) {
  ProgramFolder program;
  Peer peer;
  peer.server.on("GET", kPath, Reply{.body = release_zip()});
  jobs::JobRecord job = run_job();
  ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
  const fs::path folder = program.tools() / "rife";
  EXPECT_EQ(job.salida, path_to_utf8(folder / "rife-ncnn-vulkan"));
  EXPECT_EQ(tree_of(folder), kInstalled);
  // The release also has a flownet.bin holding "viejo modelo" under rife, so the content shows
  // which model folder was taken.
  EXPECT_EQ(read_text(folder / "rife-v4.6" / "flownet.bin"), "modelo");
  // Running the installed file shows that it kept its execute permission as well as its bytes.
  EXPECT_EQ(output_of(folder / "rife-ncnn-vulkan"), "rife-nuevo\n");
  EXPECT_EQ(ffmpeg::rife_path(), folder / "rife-ncnn-vulkan");
  // Compares the whole tools folder, so a download or staging folder left behind would fail here.
  EXPECT_EQ(tree_of(program.tools()), [&] {
    std::set<std::string> all = {"rife/"};
    for (const auto& name : kInstalled) all.insert("rife/" + name);
    return all;
  }());
  EXPECT_NE(program.log().find("[RIFE] descargado en tools\\rife"), std::string::npos);
  EXPECT_EQ(peer.server.received().at(0).header("Host"), kHost);
}

TEST(RifeDownload, FailuresLeaveTheRifeFolderAsItWas) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  // Each case but the first is over 100 MiB, so it gets past the size check and reaches the one it
  // is meant for. The first holds 80 MiB and is answered with status 200, which is why its message
  // quotes a successful reply.
  const std::vector<Case> cases = {
      {"under the size limit",
       make_zip({{.name = "r/rife-ncnn-vulkan", .data = say("x"), .padding = 80u << 20}}),
       "no se pudo descargar RIFE (respuesta 200)"},
      {"no model", make_zip(release_entries("x", false)), "el .zip no trae el modelo rife-v4.6"},
      {"no program", make_zip({{.name = "r/rife-v4.6/flownet.bin", .padding = kPad}}),
       "el .zip no trae rife-ncnn-vulkan"},
      {"the program a link", make_zip(linked_program()), "el .zip no trae rife-ncnn-vulkan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder program;
    // The earlier install has to be runnable, since the test later executes it to show that it
    // survived.
    write_file(program.tools() / "rife" / "rife-ncnn-vulkan", say("rife-viejo"), kRunnable);
    write_file(program.tools() / "rife" / "rife-v4.6" / "flownet.bin", "viejo");
    Peer peer;
    peer.server.on("GET", kPath, Reply{.body = c.body});
    jobs::JobRecord job = run_job();
    EXPECT_EQ(job.error, c.error);
    EXPECT_EQ(output_of(program.tools() / "rife" / "rife-ncnn-vulkan"), "rife-viejo\n");
    EXPECT_EQ(tree_of(program.tools()),
              (std::set<std::string>{"rife/", "rife/rife-ncnn-vulkan", "rife/rife-v4.6/",
                                     "rife/rife-v4.6/flownet.bin"}));
    EXPECT_NE(program.log().find("[TRABAJO] rife: " + c.error), std::string::npos);
  }
}

TEST(RifeDownload, SizeAndStatusOfTheReplyAreJudged) {
  ProgramFolder program;
  Peer peer;
  peer.server.on("GET", kPath, Reply{.status = 404, .body = "no"});
  EXPECT_EQ(run_job().error, "no se pudo descargar RIFE (respuesta 404)");
  EXPECT_FALSE(fs::exists(program.tools() / "descarga_rife"));
}

TEST(RifeDownload, AFolderNamedByTlvRifeIsReplacedOnlyWhenItIsRifeOrEmpty) {
  ProgramFolder program;
  Peer peer;
  peer.server.on("GET", kPath, Reply{.body = release_zip()});

  // A folder of the user's: refused before anything is downloaded.
  const fs::path mine = program.root() / "mis cosas";
  // This case comes first because it expects the shared server to have received no request at all.
  write_file(mine / "tesis.docx", "importante");
  {
    RifeFolderScope scope(mine);
    jobs::JobRecord job = run_job();
    ASSERT_TRUE(job.error.has_value());
    EXPECT_TRUE(job.error->starts_with("la carpeta de RIFE (")) << *job.error;
    EXPECT_EQ(read_text(mine / "tesis.docx"), "importante");
    EXPECT_EQ(tree_of(mine), (std::set<std::string>{"tesis.docx"}));
    EXPECT_TRUE(peer.server.received().empty());
  }

  // An empty folder is filled; the log still names the tools folder.
  const fs::path empty = program.root() / "rife vacía";
  fs::create_directories(empty);
  {
    RifeFolderScope scope(empty);
    jobs::JobRecord job = run_job();
    ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
    EXPECT_EQ(tree_of(empty), kInstalled);
    EXPECT_EQ(job.salida, path_to_utf8(empty / "rife-ncnn-vulkan"));
    EXPECT_EQ(ffmpeg::rife_path(), empty / "rife-ncnn-vulkan");
    EXPECT_FALSE(fs::exists(program.tools() / "rife"));
    EXPECT_NE(program.log().find("[RIFE] descargado en tools\\rife"), std::string::npos);
  }

  // A folder holding RIFE (with a trailing separator) is emptied and refilled.
  write_file(empty / "basura.txt", "x");
  {
    // With a trailing separator, a path's filename is empty and its parent is the folder itself,
    // so a sibling name derived from it without care would land inside the folder being replaced.
    RifeFolderScope scope(path_to_utf8(empty) + "/");
    jobs::JobRecord job = run_job();
    ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
    EXPECT_EQ(tree_of(empty), kInstalled);
  }
  // Lists what lies next to the chosen folder, where a leftover staged or set-aside copy would
  // show up.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(program.root())) {
    beside.insert(path_to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(beside, (std::set<std::string>{"mis cosas", "rife vacía",
                                           path_to_utf8(program.path().filename())}));
}

TEST(RifeDownload, CancelMidDownloadKeepsTheRifeFolder) {
  ProgramFolder program;
  write_file(program.tools() / "rife" / "rife-ncnn-vulkan", say("rife-viejo"), kRunnable);
  Peer peer;
  // The reply is held at 3 MiB of more than 101, so the download can't finish before the cancel
  // arrives.
  peer.server.on("GET", kPath, Reply{.body = release_zip(), .hold_after = 3u << 20});
  // Launched by hand, because run_job would wait for the end and leave no moment to cancel.
  Json reply = jobs::job_launch(jobs::kKindRife, kKey, "Descargar RIFE (cámara lenta con IA)",
                                std::nullopt, rife::rife_download_job);
  ASSERT_TRUE(reply.value("ok", false));
  // Cancelling after this stage appears makes sure that the job is stopped while downloading and
  // not before it began.
  ASSERT_TRUE(wait_stage(kKey, "Descargando RIFE: "));
  EXPECT_TRUE(jobs::job_cancel(kKey));
  peer.server.release();
  jobs::JobRecord job = wait_job(kKey);
  EXPECT_EQ(job.etapa, "Cancelado");
  EXPECT_EQ(tree_of(program.tools()), (std::set<std::string>{"rife/", "rife/rife-ncnn-vulkan"}));
  EXPECT_EQ(output_of(program.tools() / "rife" / "rife-ncnn-vulkan"), "rife-viejo\n");
}

TEST(RifeDownload, SinkCountsWholeMebibytesAgainstTheEstimate) {
  ProgramFolder program;
  // The sink reports through the job table, so a record must exist under the context's key.
  ASSERT_TRUE(jobs::job_register(kKey, "rife", "Descargar RIFE", std::nullopt));
  ffmpeg::DownloadContext context;
  context.key = kKey;
  context.archive.open(program.path() / "r.zip", std::ios::binary);
  const std::string chunk(1u << 20, 'r');
  // Starts at 205 MiB; the 1 MiB chunk makes 206, half of the estimated 412. The download fills 85
  // points of the bar, so half of it gives 42.5.
  context.received = 205u << 20;
  ASSERT_TRUE(rife::rife_download_sink(context, chunk));
  auto record = jobs::job_record(kKey);
  EXPECT_EQ(record->etapa, "Descargando RIFE: 206 de ~412 MB");
  EXPECT_DOUBLE_EQ(record->pct, 42.5);
  // 501 of 412 MiB would give about 103, so the percentage is held at 85 when the file outgrows
  // the estimate.
  context.received = 500u << 20;
  ASSERT_TRUE(rife::rife_download_sink(context, chunk));
  EXPECT_DOUBLE_EQ(jobs::job_record(kKey)->pct, 85);
}

}  // namespace
}  // namespace tlv::downloads::testing
