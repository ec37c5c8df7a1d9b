// The ffmpeg download job through its real launcher against fake download
// servers over TLS: the installed tree, the stages, the errors, the old
// install kept on every failure, cancelling mid-download, and unpacking by
// PowerShell when tar fails.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_server.h"
#include "ffmpeg/download.h"
#include "ffmpeg/ffmpeg.h"
#include "support.h"

namespace tlv::downloads::testing {
namespace {

using fakes::FakeServer;
using fakes::Received;
using fakes::Reply;
using fakes::TestHooks;
using fakes::Tls;

// The hosts and paths have to match the addresses the job asks for, since the replies are
// registered by path and the hooks by host. The job tries the first source and goes on to the
// second when that one fails.
constexpr const char* kFirstHost = "www.gyan.dev";
constexpr const char* kSecondHost = "github.com";
constexpr const char* kFirstPath = "/ffmpeg/builds/ffmpeg-release-essentials.zip";
constexpr const char* kSecondPath =
    "/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip";
// The job's key ties the launch to the later lookups, waits and cancels, so all of them must use
// the same one.
constexpr const char* kKey = "ffmpeg";
constexpr std::size_t kPad = 11u << 20;  // over the 10 MiB a build must have

// A build laid out as the real ones: a versioned top folder with "bin".
std::vector<ZipEntry> build_entries(std::string_view word) {
  // Other tests replace or erase entries by position: 0 is ffmpeg, 1 is ffprobe and 2 is the
  // licence. The last entry exists for its bulk, and it also shows that files outside the wanted
  // set are not installed.
  return {
      {.name = "ffmpeg-7.1-essentials_build/bin/ffmpeg", .data = say(word), .mode = kExecutable},
      {.name = "ffmpeg-7.1-essentials_build/bin/ffprobe", .data = say(std::string(word) + "-probe"),
       .mode = kExecutable},
      {.name = "ffmpeg-7.1-essentials_build/LICENSE", .data = "GPL"},
      {.name = "ffmpeg-7.1-essentials_build/README.txt", .data = "leeme"},
      {.name = "ffmpeg-7.1-essentials_build/doc/relleno.bin", .padding = kPad},
  };
}

// One server plays both hosts, so its certificate carries both names and the order of requests
// across sources can be read from a single list. It is declared before hooks, which keeps a
// pointer to it.
struct Peers {
  FakeServer server{{.tls = Tls::Valid, .names = {kFirstHost, kSecondHost}}};
  TestHooks hooks{{{kFirstHost, &server}, {kSecondHost, &server}}};
  std::mutex lock;
  std::vector<std::string> stages_at_request;  // the job's stage as each request came

  Peers() {
    server.observe([this](const Received&) {
      // This callback runs while the server handles a request, apart from the test's own thread,
      // so the list needs the lock. The job record is read before taking it, which keeps the lock
      // away from the job code.
      auto record = jobs::job_record(kKey);
      std::lock_guard guard(lock);
      stages_at_request.push_back(record ? record->etapa : "");
    });
  }
};

// Goes through job_launch like a real start and returns the record once the job has ended. A test
// that must act during the download launches the job itself instead.
jobs::JobRecord run_job() {
  Json reply = jobs::job_launch(jobs::kKindFfmpeg, kKey, "Descargar ffmpeg", std::nullopt,
                                ffmpeg::ffmpeg_download_job);
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return wait_job(kKey);
}

// A working install from before: the programs say "viejo".
void install_old(const ProgramFolder& program) {
  write_file(program.tools() / "ffmpeg" / "ffmpeg", say("viejo"), kRunnable);
  write_file(program.tools() / "ffmpeg" / "ffprobe", say("viejo-probe"), kRunnable);
}

// Runs both programs as well as listing the folder: a swapped program would keep the same names
// but print another word.
void expect_old_install(const ProgramFolder& program) {
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffmpeg"), "viejo\n");
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffprobe"), "viejo-probe\n");
  EXPECT_EQ(tree_of(program.tools() / "ffmpeg"), (std::set<std::string>{"ffmpeg", "ffprobe"}));
}

// Only the install is left in the tools folder: no download folder, no
// half-made sibling.
void expect_tools_clean(const ProgramFolder& program) {
  // The names are collected first so that a failure prints everything found in the folder. An
  // empty folder is accepted too.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(program.tools())) {
    top.insert(path_to_utf8(entry.path().filename()));
  }
  EXPECT_TRUE(top.empty() || top == std::set<std::string>{"ffmpeg"}) << ::testing::PrintToString(top);
}

// A 503 from the first source must lead to the second within the same job, and the new build then
// replaces the working old one.
TEST(FfmpegDownload, FirstSourceFailsAndTheSecondInstalls) {
  ProgramFolder program;
  install_old(program);
  Peers peers;
  peers.server.on("GET", kFirstPath, Reply{.status = 503, .body = "ocupado"});
  peers.server.on("GET", kSecondPath, Reply{.body = make_zip(build_entries("nuevo"))});

  jobs::JobRecord job = run_job();
  EXPECT_EQ(job.etapa, "Listo");
  EXPECT_EQ(job.pct, 100);
  const fs::path installed = program.tools() / "ffmpeg" / "ffmpeg";
  EXPECT_EQ(job.salida, path_to_utf8(installed));
  // The install is flat: the versioned folder and "bin" are gone, and of the other files only the
  // licence and the readme come along.
  EXPECT_EQ(tree_of(program.tools() / "ffmpeg"),
            (std::set<std::string>{"ffmpeg", "ffprobe", "LICENSE", "README.txt"}));
  EXPECT_EQ(output_of(installed), "nuevo\n");
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffprobe"), "nuevo-probe\n");
  EXPECT_EQ(read_text(program.tools() / "ffmpeg" / "LICENSE"), "GPL");
  // The lookup functions must find the new programs at once, without a restart.
  EXPECT_EQ(ffmpeg::ffmpeg_path(), installed);
  EXPECT_EQ(ffmpeg::ffprobe_path(), program.tools() / "ffmpeg" / "ffprobe");
  expect_tools_clean(program);
  EXPECT_NE(program.log().find("[FFMPEG] descargado en tools\\ffmpeg"), std::string::npos);

  // The same lock the server's callback uses guards this read. The stages show that the host is
  // announced before its request goes out.
  std::lock_guard guard(peers.lock);
  EXPECT_EQ(peers.stages_at_request,
            (std::vector<std::string>{"Descargando de www.gyan.dev", "Descargando de github.com"}));
  auto got = peers.server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("Host"), kFirstHost);
  EXPECT_EQ(got[1].header("Host"), kSecondHost);
}

// One failing archive and the error it must produce. When entries is empty the raw body is served
// instead, and error is compared as a prefix because some messages end in a detail that varies.
struct Failing {
  const char* what;
  std::vector<ZipEntry> entries;  // the archive of both sources
  std::string body_instead;       // a body that is no archive at all
  std::string error;
};

// Each case serves the same body from both sources, so the second can't rescue the job, and then
// checks the message, the old programs, the tools folder and the log.
TEST(FfmpegDownload, FailuresKeepTheOldInstall) {
  std::vector<ZipEntry> no_ffprobe = build_entries("nuevo");
  // Position 1 is ffprobe; ffmpeg stays in place, so the job gets past finding it.
  no_ffprobe.erase(no_ffprobe.begin() + 1);
  std::vector<ZipEntry> climbing = build_entries("nuevo");
  // From inside the top folder, two steps up lead one level above the place of unpacking.
  climbing.push_back({.name = "ffmpeg-7.1-essentials_build/../../fuera.txt", .data = "x"});
  std::vector<ZipEntry> absolute = build_entries("nuevo");
  absolute.push_back({.name = "/tmp/fuera.txt", .data = "x"});
  std::vector<ZipEntry> drive = build_entries("nuevo");
  drive.push_back({.name = "C:\\Windows\\fuera.txt", .data = "x"});
  // The program itself a link to a program of the machine.
  std::vector<ZipEntry> linked = build_entries("nuevo");
  // For a link entry the data is the target. The error is the one for a missing program, so a link
  // does not count as having found it.
  linked[0] = {.name = "ffmpeg-7.1-essentials_build/bin/ffmpeg", .data = "/usr/bin/id",
               .mode = kLink};
  std::vector<ZipEntry> linked_probe = build_entries("nuevo");
  linked_probe[1] = {.name = "ffmpeg-7.1-essentials_build/bin/ffprobe", .data = "/usr/bin/id",
                     .mode = kLink};
  // The checked name is harmless, the one tar would write climbs out.
  std::vector<ZipEntry> disguised = build_entries("nuevo");
  disguised.push_back({.name = "ffmpeg-7.1-essentials_build/fuera.txt", .data = "x",
                       .local_name = "ffmpeg-7.1-essentials_build/../../fuera.txt"});
  // Except for the first case, the archives and the plain body carry 11 MiB of padding. Without it
  // they would stop at the size check and never reach the step they are about. The first case has
  // only 5 MiB and is refused as a failed download although the server answered 200.
  const std::vector<Failing> cases = {
      {"too small", {{.name = "bin/ffmpeg", .data = say("x"), .padding = 5u << 20}}, "",
       "no se pudo descargar ffmpeg (respuesta 200)"},
      {"no ffmpeg", {{.name = "build/LICENSE", .data = "x"}, {.name = "build/pad", .padding = kPad}},
       "", "el .zip no trae ffmpeg"},
      {"no ffprobe", no_ffprobe, "", "ffprobe: "},
      {"climbing entry", climbing, "",
       "no se pudo descomprimir ffmpeg (el .zip trae una ruta no permitida: "
       "ffmpeg-7.1-essentials_build/../../fuera.txt)"},
      {"absolute entry", absolute, "",
       "no se pudo descomprimir ffmpeg (el .zip trae una ruta no permitida: /tmp/fuera.txt)"},
      {"drive letter", drive, "",
       "no se pudo descomprimir ffmpeg (el .zip trae una ruta no permitida: "
       "C:\\Windows\\fuera.txt)"},
      {"ffmpeg a link", linked, "", "el .zip no trae ffmpeg"},
      {"ffprobe a link", linked_probe, "", "el .zip no trae ffprobe"},
      {"local name differs", disguised, "",
       "no se pudo descomprimir ffmpeg (el .zip no es válido: los nombres de su índice y de sus "
       "entradas no coinciden)"},
      {"not a zip", {}, std::string(kPad, 'h'),
       "no se pudo descomprimir ffmpeg (el archivo no es un .zip válido)"},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and new servers for each case keep files, log lines and received requests from
    // leaking into the next one.
    ProgramFolder program;
    install_old(program);
    Peers peers;
    const std::string body = c.entries.empty() ? c.body_instead : make_zip(c.entries);
    peers.server.on("GET", kFirstPath, Reply{.body = body});
    peers.server.on("GET", kSecondPath, Reply{.body = body});
    jobs::JobRecord job = run_job();
    EXPECT_EQ(job.etapa, "Error");
    ASSERT_TRUE(job.error.has_value());
    EXPECT_TRUE(job.error->starts_with(c.error)) << *job.error;
    // An expected text ending in ": " stands for a message with a variable detail, so something
    // must follow it.
    if (c.error.ends_with(": ")) {
      EXPECT_GT(job.error->size(), c.error.size());
    }
    expect_old_install(program);
    expect_tools_clean(program);
    // expect_tools_clean would notice a stray file in the tools folder; this looks for one that
    // landed in the program's root.
    EXPECT_FALSE(fs::exists(program.root() / "fuera.txt"));
    // The log must carry the same text the job shows.
    EXPECT_NE(program.log().find("[TRABAJO] ffmpeg: " + *job.error), std::string::npos);
  }
}

// The programs are searched for at any depth and without regard to case, then installed under
// their lower-case names. The licence keeps the name it had in the archive.
TEST(FfmpegDownload, NestedCapitalNamesAreFoundAndInstalledUnderTheirOwnNames) {
  ProgramFolder program;
  Peers peers;
  const std::vector<ZipEntry> entries = {
      {.name = "Ver-2/Bin/FFMPEG", .data = say("grande"), .mode = kExecutable},
      {.name = "Ver-2/Bin/FFPROBE", .data = say("grande-probe"), .mode = kExecutable},
      {.name = "Ver-2/LICENSE.txt", .data = "licencia"},
      {.name = "Ver-2/relleno", .padding = kPad},
  };
  peers.server.on("GET", kFirstPath, Reply{.body = make_zip(entries)});
  jobs::JobRecord job = run_job();
  ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
  EXPECT_EQ(tree_of(program.tools() / "ffmpeg"),
            (std::set<std::string>{"ffmpeg", "ffprobe", "LICENSE.txt"}));
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffmpeg"), "grande\n");
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffprobe"), "grande-probe\n");
  // A successful first source ends the search, so the second gets no request.
  EXPECT_EQ(peers.server.received().size(), 1u);
}

// A licence or readme that is a link is never copied: its target could be
// any file of the machine.
TEST(FfmpegDownload, LinkedCompanionFilesAreLeftOut) {
  ProgramFolder program;
  Peers peers;
  std::vector<ZipEntry> entries = build_entries("nuevo");
  // Position 2 is the licence. Unlike a linked program, which fails the job, a linked companion is
  // skipped and the install still finishes.
  entries[2] = {.name = "ffmpeg-7.1-essentials_build/LICENSE", .data = "/etc/passwd",
                .mode = kLink};
  peers.server.on("GET", kFirstPath, Reply{.body = make_zip(entries)});
  jobs::JobRecord job = run_job();
  ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
  EXPECT_EQ(tree_of(program.tools() / "ffmpeg"),
            (std::set<std::string>{"ffmpeg", "ffprobe", "README.txt"}));
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffmpeg"), "nuevo\n");
}

// Cancels while the body is half sent, which needs the server to pause. After 3 MiB it holds the
// rest until release, so the download can't finish before the cancel arrives.
TEST(FfmpegDownload, CancelMidDownloadLeavesTheOldToolsWorking) {
  ProgramFolder program;
  install_old(program);
  Peers peers;
  const std::string body = make_zip(build_entries("nuevo"));
  peers.server.on("GET", kFirstPath, Reply{.body = body, .hold_after = 3u << 20});
  peers.server.on("GET", kSecondPath, Reply{.body = body});
  Json reply = jobs::job_launch(jobs::kKindFfmpeg, kKey, "Descargar ffmpeg", std::nullopt,
                                ffmpeg::ffmpeg_download_job);
  ASSERT_TRUE(reply.value("ok", false));
  // This stage text appears once data has come in, unlike the earlier "Descargando de" with the
  // host. Waiting for it proves that the transfer is under way.
  ASSERT_TRUE(wait_stage(kKey, "Descargando ffmpeg: "));
  EXPECT_TRUE(jobs::job_cancel(kKey));
  // Released only after the cancel: the other way round, the download could complete first and the
  // test would depend on timing.
  peers.server.release();
  jobs::JobRecord job = wait_job(kKey);
  EXPECT_EQ(job.etapa, "Cancelado");
  // A cancelled job ends in its own stage and carries no error.
  EXPECT_FALSE(job.error.has_value());
  expect_old_install(program);
  expect_tools_clean(program);
  // The second source is never asked after the cancel.
  auto got = peers.server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Host"), kFirstHost);
}

// Three runs share one folder and one search path. Rewriting the scripts in bin between them
// changes which unpacker works: first tar fails at once, then it fails after writing files, and at
// last PowerShell is gone too.
TEST(FfmpegDownload, PowerShellUnpacksWhenTarFails) {
  ProgramFolder program;
  const fs::path bin = program.root() / "bin";
  write_file(bin / "bsdtar", "#!/bin/sh\nexit 2\n", kRunnable);
  write_file(bin / "pwsh", kFakePowerShell, kRunnable);
  PathScope path(path_to_utf8(bin));
  Peers peers;
  peers.server.on("GET", kFirstPath, Reply{.body = make_zip(build_entries("shell"))});
  jobs::JobRecord job = run_job();
  ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffmpeg"), "shell\n");
  EXPECT_EQ(tree_of(program.tools() / "ffmpeg"),
            (std::set<std::string>{"ffmpeg", "ffprobe", "LICENSE", "README.txt"}));

  // A tar that half wrote before it failed: PowerShell gets a clean folder
  // (this one refuses any other), and nothing tar wrote is installed.
  write_file(bin / "bsdtar",
             "#!/bin/sh\nmkdir -p medio/bin && printf '#!/bin/sh\\necho medio\\n' > "
             "medio/bin/ffmpeg && chmod +x medio/bin/ffmpeg\nexit 2\n",
             kRunnable);
  std::string clean_only(kFakePowerShell);
  // The check is inserted just before this line of the fake script, so the text must match it
  // exactly; if it isn't found, insert throws. The added check exits with 11 unless the target
  // folder holds nothing but the archive.
  const std::string unpack = "with zipfile.ZipFile(tokens[2]) as z:";
  clean_only.insert(clean_only.find(unpack),
                    "if sorted(os.listdir(tokens[4])) != [os.path.basename(tokens[2])]:\n"
                    "    sys.exit(11)\n");
  write_file(bin / "pwsh", clean_only, kRunnable);
  job = run_job();
  ASSERT_EQ(job.etapa, "Listo") << job.error.value_or("");
  // The half-written program would print "medio", so this output proves that the installed one
  // came from PowerShell.
  EXPECT_EQ(output_of(program.tools() / "ffmpeg" / "ffmpeg"), "shell\n");

  // Without PowerShell either, the archive stays packed.
  fs::remove(bin / "pwsh");
  // The previous run left a new install here. It is swapped for the old one so that the last
  // failure has something to preserve.
  fs::remove_all(program.tools() / "ffmpeg");
  install_old(program);
  job = run_job();
  // This is the whole message, without the detail in brackets that a refused archive gives.
  EXPECT_EQ(job.error, "no se pudo descomprimir ffmpeg");
  expect_old_install(program);
  expect_tools_clean(program);
}

// Calls the sink directly on a registered job that isn't running, so the sizes can be set by hand
// instead of sending hundreds of megabytes.
TEST(FfmpegDownload, SinkShowsMegabytesAgainstTheExpectedSize) {
  ProgramFolder program;
  ASSERT_TRUE(jobs::job_register(kKey, "ffmpeg", "Descargar ffmpeg", std::nullopt));
  ffmpeg::DownloadContext context;
  context.key = kKey;
  context.archive.open(program.path() / "a.zip", std::ios::binary);
  const std::string chunk(1u << 20, 'z');
  // The sink adds the chunk to this count: 54 MiB plus 1 MiB shows as 55 MB.
  context.received = 54u << 20;
  ASSERT_TRUE(ffmpeg::ffmpeg_download_sink(context, chunk));
  // Nothing set an expected size in the context, so the sink falls back to the built-in one.
  EXPECT_EQ(context.expected, ffmpeg::kFfmpegExpectedBytes);
  auto record = jobs::job_record(kKey);
  EXPECT_EQ(record->etapa, "Descargando ffmpeg: 55 MB");
  // The download fills the bar up to 85, and 55 MB is half of the expected size, hence 42.5.
  EXPECT_DOUBLE_EQ(record->pct, 42.5);
  context.received = 200u << 20;
  ASSERT_TRUE(ffmpeg::ffmpeg_download_sink(context, chunk));
  record = jobs::job_record(kKey);
  EXPECT_EQ(record->etapa, "Descargando ffmpeg: 201 MB");
  // Going past the expected size must not push the bar beyond 85, though the megabytes keep
  // counting.
  EXPECT_DOUBLE_EQ(record->pct, 85);
  jobs::job_cancel(kKey);
  // After a cancel the sink returns false, its way of telling the transfer to stop.
  EXPECT_FALSE(ffmpeg::ffmpeg_download_sink(context, chunk));
}

}  // namespace
}  // namespace tlv::downloads::testing
