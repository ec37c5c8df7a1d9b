// The install run: verify the release again, download the package while
// hashing it, compare the digest with the signed one, unpack it, wait for the
// running jobs, then hand over to the apply step and quit.
#include "self_update/install.h"

#include <cerrno>
#include <system_error>

#include "base/files.h"
#include "base/json_read.h"
#include "common/identity.h"
#include "base/log.h"
#include "base/sweep.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/identity.h"
#include "jobs/jobs.h"
#include "upd/canonical_json.h"
#include "upd/ed25519.h"
#include "upd/zip.h"
#include "self_update/check.h"
#include "self_update/install.h"
#include "self_update/self_update.h"
#include "web/web.h"
#include "os/detached.h"
#include "os/file_io.h"
#include "os/system.h"

namespace tlv::self_update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuiteName = "Brasvel";
// Shared by all refusals in signed_release, so the message does not tell a missing document from a
// bad signature or another version.
constexpr std::string_view kBadSignature =
    "la firma de la actualización no es válida; no se instalará nada";
constexpr std::string_view kDigestDiffers =
    "el archivo descargado no coincide con el publicado (SHA-256 distinto)";
constexpr std::string_view kTooLarge = "el archivo descargado es más grande que el publicado";

// Streams do not promise to set errno, so callers clear it just before the operation; otherwise
// the text could describe an older, unrelated error. Zero gives the fallback.
std::string errno_text(std::string_view fallback) {
  const int code = errno;
  if (code == 0) return std::string(fallback);
  return std::error_code(code, std::generic_category()).message();
}

// The run's end on a failure: the state allows a new check and install.
void run_failed(UpdateState& state, const fs::path& part, const std::string& error) {
  {
    // An install request is answered as already under way while this flag is set, so a failed run
    // has to clear it before another can start.
    std::lock_guard guard(state.lock);
    state.waiting = false;
  }
  std::error_code ec;
  // The partial file may not exist yet, or may already have been renamed to the package; the
  // removal's error is therefore ignored.
  fs::remove(part, ec);
  log_line("[ACTUALIZAR] No se pudo actualizar: " + error);
  update_set_progress(state, "error", 0, "No se pudo actualizar: " + error);
}

struct Downloaded {
  std::string digest_hex;
};

// Streams the package to the partial file and hashes it on the way, so it is not read a second
// time. Success means the file is closed and the reply was no HTTP error; comparing the digest is
// left to the caller. A size of 0 means unknown: no limit and no percentages.
Result<Downloaded> download_package(UpdateState& state, const std::string& url,
                                    std::uint64_t size, const fs::path& part) {
  DownloadSink sink;
  errno = 0;
  sink.file.open(part, std::ios::binary | std::ios::trunc);
  if (!sink.file) return fail(errno_text("no se pudo crear el archivo de descarga"));
  sink.size = size;
  sink.progress = [&state](std::uint32_t pct) { update_download_progress(state, pct); };

  const web::HeaderPair headers[] = {
      {"User-Agent", std::string(kSuiteName) + "/" + state.current_version + " (actualizaciones)"},
      {"Cache-Control", "no-cache"}};
  auto reply = web::http_get(url, headers, 30'000,
                             [&sink](std::string_view piece) { return download_sink_write(sink, piece); });
  errno = 0;
  // Closing flushes what is still buffered, so a full disk may show only here. An error recorded
  // earlier is kept, since it is the first cause.
  sink.file.close();
  if (!sink.file && !sink.error) sink.error = errno_text("no se pudo escribir el archivo de descarga");
  if (!reply) return fail(reply.error());
  if (sink.error) return fail(*sink.error);
  // The body of an error reply has gone into the partial file too; this stops it before its digest
  // is compared, and run_failed removes the file.
  if (reply->status >= 400) return fail("HTTP Error " + std::to_string(reply->status));
  return Downloaded{upd::hex_text(upd::sha256_finish(sink.digest))};
}

}  // namespace

// Takes one piece of the body; false means stop, with the reason in the sink's error. Hash and
// byte count advance only after the write succeeded, so they describe the same bytes as the file.
bool download_sink_write(DownloadSink& sink, std::string_view bytes) {
  // A server that sends more than the signed size is cut off there: it cannot
  // fill the disk, and the digest would refuse the package anyway.
  if (sink.size != 0 && bytes.size() > sink.size - std::min(sink.size, sink.received)) {
    // The piece is refused whole: with a size of 1000 and 900 received, 101 more bytes exceed the
    // 100 left and none is written. The minimum in the test keeps the unsigned subtraction from
    // wrapping.
    sink.error = std::string(kTooLarge);
    return false;
  }
  errno = 0;
  sink.file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!sink.file) {
    sink.error = errno_text("no se pudo escribir el archivo de descarga");
    return false;
  }
  upd::sha256_update(sink.digest, bytes);
  sink.received += bytes.size();
  if (sink.size != 0 && sink.progress) {
    // Stops at 99 because checking and unpacking still follow; 100 is first shown when the package
    // is ready to install. With a size of 1000, 555 bytes give 55 and all 1000 give 99.
    std::uint64_t pct = std::min<std::uint64_t>(sink.received * 100 / sink.size, 99);
    sink.progress(static_cast<std::uint32_t>(pct));
  }
  return true;
}

// Returns the manifest from the kept document, verified afresh, and the caller takes address, size
// and hash from it. The release on offer serves only to compare versions.
Result<Json> signed_release(const fs::path& data_folder, const fs::path& install_folder,
                            const Json& latest) {
  const std::string refused(kBadSignature);
  auto key = update_public_key(install_folder);
  if (!key) return fail(refused);
  auto body = read_file_bytes(update_folder(data_folder) / std::string(kSignedDocumentFile),
                              kMaxManifestBytes);
  if (!body || body->size() > kMaxManifestBytes || utf8_error(*body)) return fail(refused);
  auto document = manifest_parse(*body);
  if (!document || !document->is_object()) return fail(refused);
  Json manifest = json_member_or_null(*document, "manifest");
  Json sig = json_member_or_null(*document, "sig");
  if (!manifest.is_object() || !sig.is_string()) return fail(refused);
  auto signature = fromhex(sig.get_ref<const std::string&>());
  if (!signature || signature->size() != 64) return fail(refused);
  std::string message;
  // The same canonical text as in the check; if the two differed, a document accepted there would
  // be refused here.
  upd::canonical_json(manifest, message);
  if (!upd::ed25519_verify(*key, message, *signature)) return fail(refused);
  // The kept document must be the one that gave the release on offer.
  if (value_str(json_member_or_null(manifest, "version")) !=
      value_str(json_member_or_null(latest, "version"))) {
    // This also covers a check that stored a newer release but could not write its document: the
    // older document still verifies, but its version differs.
    return fail(refused);
  }
  return manifest;
}

// The order matters: the new folder, the install folder and the process id are positional, and the
// versions follow under their own names.
std::vector<std::string> apply_update_args(const fs::path& new_folder,
                                           const fs::path& install_folder, std::uint32_t pid,
                                           std::string_view version, std::string_view from_version) {
  return {"--apply-update",        path_to_utf8(new_folder), path_to_utf8(install_folder),
          std::to_string(pid),     "--version",              std::string(version),
          "--from-version",        std::string(from_version)};
}

// Starts the apply step from a copy of the running program, so the process that applies the update
// does not run from the installed file. Success means that process was started, not that the
// update was applied.
Status updater_launch(const fs::path& install_folder, const fs::path& new_folder,
                      std::string_view version, std::string_view current_version) {
  const fs::path folder = install_folder / "data" / "actualizacion";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  auto running = os::executable_path();
  if (!running) return fail("no se encontró el programa en ejecución");
  // Copied under a name of its own first, then renamed over an earlier copy.
  const fs::path copy = folder / path_from_utf8(kExeFileName);
  // The temporary name lies in the same folder as the final one, so the replacement is a rename
  // within one volume.
  fs::path staged = copy;
  staged += path_from_utf8(temporary_suffix());
  fs::copy_file(*running, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  if (Status replaced = os::file_replace(staged, copy); !replaced) {
    // The replacement's own error is what gets returned; the cleanup's result is ignored.
    fs::remove(staged, ec);
    return replaced;
  }
  os::DetachedOptions options;
  options.program = copy;
  options.args = apply_update_args(new_folder, install_folder, os::current_process_id(), version,
                                   current_version);
  options.cwd = folder;
  options.own_group = true;
  return os::spawn_detached(options);
}

// Blocks without a time limit until no job runs and returns with the job table closed. A caller
// that then keeps the program open must reopen the table, or no new job could start.
void jobs_wait_then_close(UpdateState& state) {
  // The check that no job runs also closes the job table, in one step: a job
  // started between the check and the hand-over would be killed half done.
  bool told = false;
  for (;;) {
    if (jobs::jobs_close_if_idle()) return;
    // The last job may end between the failed close and this call. The list is then empty, nothing
    // is announced, and the next turn tries the close again.
    auto running = jobs::running_jobs_summary();
    if (!running.empty()) {
      if (!told) {
        log_line("[ACTUALIZAR] Lista para instalar; esperando a que terminen los trabajos en curso");
        told = true;
      }
      // Repeated each second so that the message names a job still running, while the log gets its
      // line only once.
      update_set_progress(state, "waiting", 100,
                          "Lista para instalar: esperando a que termine «" +
                              running.front().second + "»…");
    }
    sleep_for(std::chrono::seconds(1));
  }
}

// Runs the whole installation on the calling thread, and the shared pointer keeps the state alive
// until it ends. The slow steps and those likely to fail come before the job table is closed, so
// jobs can go on during download and unpacking.
void update_install(std::shared_ptr<UpdateState> shared) {
  UpdateState& state = *shared;
  Json latest;
  {
    // Copied under the lock, so the run works on one release even if the stored one changes
    // meanwhile.
    std::lock_guard guard(state.lock);
    latest = state.latest;
  }
  const fs::path folder = update_folder(state.data_folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string version = value_str(json_member_or_null(latest, "version"));
  const fs::path package = folder / path_from_utf8(std::string(kAppName) + "_v" + version + ".zip");
  // The download goes under this name and gets the package's name only after its digest matched,
  // so an interrupted download is not taken for a finished package.
  fs::path part = package;
  part += ".part";

  // "latest" was read back from a writable file: only the signed document,
  // verified again now, says where the package is and what it must hash to.
  auto release = signed_release(state.data_folder, state.install_folder, latest);
  if (!release) return run_failed(state, part, release.error());
  Json url = json_member_or_null(*release, "url");
  if (!url.is_string()) return run_failed(state, part, "URL no válida");
  Json size_value = json_member_or_null(*release, "size");
  // Stays 0 when the size is missing, negative or not a whole number: 5000 is used as it is, -1
  // and 12.5 are not. The download then has no size limit, but the digest still has to match.
  std::uint64_t size = 0;
  if (size_value.is_number_unsigned()) {
    size = size_value.get<std::uint64_t>();
  } else if (size_value.is_number_integer() && size_value.get<std::int64_t>() >= 0) {
    size = static_cast<std::uint64_t>(size_value.get<std::int64_t>());
  }

  auto downloaded = download_package(state, url.get<std::string>(), size, part);
  if (!downloaded) return run_failed(state, part, downloaded.error());
  update_set_progress(state, "verifying", std::nullopt, "Comprobando la firma y el archivo…");
  Json published = json_member_or_null(*release, "sha256");
  // Lower-casing lets a hash published in capitals match. A missing or non-text hash cannot equal
  // a digest of 64 hex digits, so the package is refused.
  std::string expected = published.is_string() ? lower_ascii(published.get<std::string>()) : "";
  if (downloaded->digest_hex != expected) {
    return run_failed(state, part, std::string(kDigestDiffers));
  }
  if (Status renamed = os::file_replace(part, package); !renamed) {
    return run_failed(state, part, renamed.error());
  }
  const fs::path new_folder = folder / "nuevo";
  // Unpacked before waiting for the jobs, so a damaged package ends the run while the job table is
  // still open.
  auto extracted = upd::package_extract(package, new_folder);
  if (!extracted) return run_failed(state, part, extracted.error());

  jobs_wait_then_close(state);

  update_set_progress(state, "installing", 100,
                      "Instalando: Tolvana se cerrará y volverá a abrir en unos segundos…");
  log_line("[ACTUALIZAR] Instalando v" + version + " (sobre v" + state.current_version + ")");
  // A dry run goes through everything up to the launch, then reopens the job table because the
  // program stays open.
  if (state.dry_run) {
    jobs::jobs_reopen();
    std::lock_guard guard(state.lock);
    state.waiting = false;
    return;
  }
  // The updater starts in a different working folder, where a relative path would lead elsewhere.
  // If a path cannot be made absolute, it is passed on as given.
  auto full = [](const fs::path& path) {
    std::error_code error;
    fs::path out = fs::absolute(path, error);
    return error ? path : out;
  };
  Status launched =
      updater_launch(full(state.install_folder), full(new_folder), version, state.current_version);
  if (!launched) {
    // The program keeps running after a failed launch, so jobs must be allowed again before the
    // error is shown.
    jobs::jobs_reopen();
    return run_failed(state, part, launched.error());
  }
  sleep_for(std::chrono::milliseconds(1'500));
  // The updater is already running at this point. The waiting flag stays set until the hook
  // returns, so an install request arriving meanwhile does not start a second run.
  if (state.quit_hook) state.quit_hook();
  std::lock_guard guard(state.lock);
  state.waiting = false;
}

}  // namespace tlv::self_update
