#pragma once
// The install run's pieces, exposed for tests: the download receiver, the
// signed release read back, the updater's command line and its start.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "upd/sha.h"

namespace tlv::self_update {

// The signed document of the last successful check, kept beside "estado.json"
// so that every install verifies the release it is about to fetch.
inline constexpr std::string_view kSignedDocumentFile = "manifiesto_firmado.json";

// The package body goes to the ".part" file and the digest as it arrives.
struct DownloadSink {
  std::ofstream file;
  std::optional<std::string> error;  // the first failed write (or the size passed)
  upd::Sha256State digest;
  std::uint64_t received = 0;
  std::uint64_t size = 0;  // the published size; 0 when unknown
  std::function<void(std::uint32_t)> progress;
};

// Writes one piece; false stops the download (the sink's error says why).
// A body that grows past a known size is stopped there.
bool download_sink_write(DownloadSink& sink, std::string_view bytes);

// The release of the signed document kept by the last check, verified again
// with the program's key and matching the version of `latest`; its "url",
// "size" and "sha256" are the ones to trust.
Result<Json> signed_release(const std::filesystem::path& data_folder,
                            const std::filesystem::path& install_folder, const Json& latest);

// The updater's arguments after its program path.
std::vector<std::string> apply_update_args(const std::filesystem::path& new_folder,
                                           const std::filesystem::path& install_folder,
                                           std::uint32_t pid, std::string_view version,
                                           std::string_view from_version);

struct UpdateState;
// Waits until no job runs (the phase "waiting" names the first running
// job), then closes the job table in the same step: from then on no job
// starts (jobs::jobs_reopen opens it again).
void jobs_wait_then_close(UpdateState& state);

// Copies the running program into the installation's update folder and
// starts that copy on the apply step, detached; does not wait for it.
Status updater_launch(const std::filesystem::path& install_folder,
                      const std::filesystem::path& new_folder, std::string_view version,
                      std::string_view current_version);

}  // namespace tlv::self_update
