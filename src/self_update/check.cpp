// The update check: fetch the signed manifest, verify it, pick out the newer
// release notes and store what was found.
#include "self_update/check.h"

#include <thread>

#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/settings.h"
#include "common/clock.h"
#include "common/identity.h"
#include "upd/canonical_json.h"
#include "upd/ed25519.h"
#include "self_update/check.h"
#include "self_update/install.h"
#include "self_update/self_update.h"
#include "web/web.h"
#include "os/system.h"

namespace tlv::self_update {

namespace fs = std::filesystem;

namespace {

// Counts the notes kept after filtering, so entries for versions already installed take none of
// these places.
constexpr std::size_t kMaxChanges = 12;

// Phases left out, such as "checking", "downloading" or "waiting", belong to a run under way, and
// a second check would overwrite its progress. The phase is shared state, so the caller reads it
// while holding the state's lock.
bool may_start_check(std::string_view phase) {
  return phase == "idle" || phase == "error" || phase == "uptodate" || phase == "available";
}

// The wording is that of Python's attribute error, with the JSON value's type name filled in.
std::string no_get(const Json& value) {
  return "'" + json_type_name(value) + "' object has no attribute 'get'";
}

// What a fetched manifest gave: an error before the manifest could be read
// (the check does not count), an error in its content (it counts), or the
// release found.
struct CheckOutcome {
  // Decides whether the time of the last check moves. It is set once the signature step is over,
  // so a failed download leaves the daily check due, while a manifest with bad content does not.
  bool counted = false;
  std::optional<std::string> error;
  Json latest;
  bool newer = false;
  std::string version;
  // Holds the bytes as received, not a rewritten form, because the install run parses and verifies
  // them again.
  std::string signed_document;  // the body, when its signature verified
};

Result<std::string> fetch_manifest(const std::string& current_version) {
  std::string body;
  // Takes only what still fits and returns false once the limit is reached. With 199,990 bytes
  // held, a piece of 50 adds its first 10 and ends the reading. The body never grows past the
  // limit, so the subtraction cannot wrap.
  auto keep = [&body](std::string_view piece) {
    std::size_t room = kMaxManifestBytes - body.size();
    body.append(piece.substr(0, room));
    return body.size() < kMaxManifestBytes;
  };
  const web::HeaderPair headers[] = {
      {"User-Agent", std::string(kAppName) + "/" + current_version + " (actualizaciones)"},
      {"Cache-Control", "no-cache"}};
  auto reply = web::http_get(manifest_address(), headers, 10'000, keep);
  if (!reply) return fail(reply.error());
  if (reply->status >= 400) return fail("HTTP Error " + std::to_string(reply->status));
  return body;
}

// Works through the manifest without touching the shared state, reading only the current version
// from it. Every early return carries an error and leaves the release empty, so the caller never
// stores a half-read one.
CheckOutcome examine(const UpdateState& state, const std::optional<std::string>& key) {
  CheckOutcome out;
  auto body = fetch_manifest(state.current_version);
  if (!body) {
    out.error = body.error();
    return out;
  }
  if (auto bad = utf8_error(*body)) {
    out.error = "'utf-8' codec can't decode bytes: " + *bad;
    return out;
  }
  auto document = manifest_parse(*body);
  if (!document) {
    out.error = document.error();
    return out;
  }
  if (!document->is_object()) {
    out.error = no_get(*document);
    return out;
  }
  // A missing, null or empty member becomes an empty object, which is later reported as having no
  // version instead of as a type error.
  Json manifest = json_member_or_null(*document, "manifest");
  if (!json_truthy(manifest)) manifest = Json::object();
  Json sig = json_member_or_null(*document, "sig");
  if (!json_truthy(sig)) sig = "";

  bool signed_ok = false;
  // Without a key nothing is verified and the release is only marked as unsigned. With a key, a
  // missing signature skips this block and is refused further down.
  if (json_truthy(sig) && key) {
    if (!sig.is_string()) {
      out.error = "fromhex() argument must be str, not " + json_type_name(sig);
      return out;
    }
    // The signature covers the canonical text rebuilt from the parsed member, not the bytes
    // received, so the signing side has to produce exactly the same text.
    std::string message;
    upd::canonical_json(manifest, message);
    auto signature = fromhex(sig.get_ref<const std::string&>());
    if (!signature) {
      out.error = signature.error();
      return out;
    }
    // An Ed25519 signature is 64 bytes long; any other length is turned down before the verifier
    // sees it.
    signed_ok = signature->size() == 64 && upd::ed25519_verify(*key, message, *signature);
  }

  // From here on the server has given a readable answer, so errors below still count as a check
  // made.
  out.counted = true;
  if (!manifest.is_object()) {
    out.error = no_get(manifest);
    return out;
  }
  Json version = json_member_or_null(manifest, "version");
  if (!json_truthy(version)) {
    out.error = "respuesta sin versión";
    return out;
  }
  if (!signed_ok && key) {
    out.error = "la firma de la actualización no es válida; no se instalará nada";
    return out;
  }
  // A manifest that names no app is accepted; one that names an app must name this one.
  Json app = json_member_or_null(manifest, "app");
  if (!app.is_null() && app != Json(std::string(kAppId))) {
    out.error = "el archivo de versión es de otra app de la suite; no se instalará nada";
    return out;
  }

  const auto current = version_parts(state.current_version);
  Json changes = Json::array();
  Json listed = json_member_or_null(manifest, "changes");
  if (json_truthy(listed)) {
    if (listed.is_string() || listed.is_object()) {
      out.error = "'str' object has no attribute 'get'";
      return out;
    }
    if (!listed.is_array()) {
      out.error = "'" + json_type_name(listed) + "' object is not iterable";
      return out;
    }
    // One entry that is not an object fails the whole check instead of being skipped.
    for (const Json& entry : listed) {
      if (!entry.is_object()) {
        out.error = no_get(entry);
        return out;
      }
      if (version_newer(version_parts(value_str(json_member_or_null(entry, "version"))), current)) {
        changes.push_back(entry);
      }
    }
    // Cuts after the filter and keeps the manifest's order: of 15 newer entries the first 12 stay.
    if (changes.size() > kMaxChanges) changes.erase(changes.begin() + kMaxChanges, changes.end());
  }

  Json page = json_member_or_null(manifest, "page");
  // Members the manifest lacks are stored as null, so the keys are present in each release. It is
  // filled in even when the version is not newer.
  out.latest = Json::object();
  out.latest["version"] = version;
  out.latest["date"] = json_member_or_null(manifest, "date");
  out.latest["url"] = json_member_or_null(manifest, "url");
  out.latest["size"] = json_member_or_null(manifest, "size");
  out.latest["sha256"] = json_member_or_null(manifest, "sha256");
  out.latest["page"] = json_truthy(page) ? page : Json(std::string(product_page()));
  out.latest["changes"] = std::move(changes);
  out.latest["signed"] = signed_ok;
  out.version = value_str(version);
  out.newer = version_newer(version_parts(out.version), current);
  // Handed over only here, after the app and notes checks, so a signed manifest refused by those
  // is not kept for installing.
  if (signed_ok) out.signed_document = std::move(*body);
  return out;
}

}  // namespace

std::string manifest_address() {
  auto configured = os::env_get("KALTO_UPDATE_URL");
  if (configured && !configured->empty()) return *configured;
  return "https://" + std::string(web::kUpdateSiteHost) + "/" + std::string(kAppId) +
         "/version.json";
}

// Testing and changing the phase under one lock lets only one of two simultaneous callers start.
// After true, the caller must run the check or set another phase: "checking" is not a phase a new
// check may start from.
bool update_check_begin(UpdateState& state) {
  std::lock_guard guard(state.lock);
  if (!may_start_check(state.phase)) return false;
  state.phase = "checking";
  state.msg = "Buscando actualizaciones…";
  return true;
}

void update_check(UpdateState& state) {
  if (update_check_begin(state)) update_check_run(state);
}

// Expects update_check_begin to have returned true. The download and verification run without the
// lock, so the status can still be read meanwhile; the results are then stored in one go.
void update_check_run(UpdateState& state) {
  auto key = update_public_key(state.install_folder);
  CheckOutcome outcome = examine(state, key);

  std::string phase, msg;
  if (outcome.error) {
    phase = "error";
    msg = "No se pudo buscar actualizaciones: " + *outcome.error;
  } else if (outcome.newer) {
    phase = "available";
    msg = "Hay una versión nueva: v" + outcome.version;
  } else {
    phase = "uptodate";
    msg = "Ya tienes la versión más reciente.";
  }
  log_line("[ACTUALIZAR] " + msg);
  // Every install verifies its release again from this very document.
  const fs::path kept = update_folder(state.data_folder) / std::string(kSignedDocumentFile);
  std::error_code ec;
  if (!outcome.signed_document.empty()) {
    // An install made without it verifies nothing and says so.
    if (auto kept_ok = write_file_atomic(kept, outcome.signed_document); !kept_ok) {
      log_line("[ACTUALIZAR] no se guardó el manifiesto firmado: " + kept_ok.error());
    }
  } else if (!outcome.error) {
    // Reached when there was no key to verify with. The stored release is about to change, so a
    // document kept from an earlier check would no longer belong to it. After an error both stay
    // as they were.
    fs::remove(kept, ec);
  }
  {
    // The document is on disk before the release and its "available" phase become visible, so an
    // install started right away finds the file that belongs to it.
    std::lock_guard guard(state.lock);
    if (outcome.counted) state.last_check = std::max(0.0, os::unix_time_now());
    if (!outcome.error) state.latest = std::move(outcome.latest);
    state.phase = phase;
    state.msg = msg;
  }
  if (auto saved = update_state_save(state); !saved) {
    log_line("[ACTUALIZAR] no se guardó cuándo se buscó la última vez: " + saved.error());
  }
}

// Holding the shared pointer keeps the state alive during the wait. If another run has started by
// then, update_check does nothing.
void update_check_delayed(std::shared_ptr<UpdateState> state) {
  sleep_for(std::chrono::seconds(8));
  update_check(*state);
}

// Exactly 86,400 seconds (24 hours) is not yet due; one second more is. A clock set back before
// the last check gives a negative difference, which is not due either. Any setting other than "no"
// leaves the check on.
bool update_check_due_at_start(UpdateState& state, double now) {
  if (!(std::max(0.0, now) - update_last_check_seconds(state) > 86400.0)) return false;
  return setting_get(settings_load(), "general", "buscar_actualizaciones") != "no";
}

}  // namespace tlv::self_update
