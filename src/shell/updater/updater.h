#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_handle.h"
#include "util/json.h"
#include "util/result.h"

// The self-update service: the release manifest, then the package's download, check and install. Safe for concurrent access.

namespace brevora::updater {

// Everything the self-update service is given; the program builds it from
// its build-time settings (built_in_config), tests build others.
struct UpdaterConfig {
  std::string endpoint;         // HTTPS address of the release manifest ("/latest.json")
  std::string public_key;       // Base64 text of the minisign public key file
  std::string ca_bundle;        // PEM file of trusted CAs; empty: the system's store
  std::string current_version;  // the running version, e.g. "1.1.2"
  std::string executable;       // the installed program, as resolved at start-up
  std::string platform = "linux-x86_64";
  std::chrono::seconds connect_limit{10};
  std::chrono::seconds manifest_limit{30};
  std::chrono::seconds stall_limit{30};
  uint64_t manifest_max_bytes = 1u << 20;
  uint64_t package_max_bytes = 256u << 20;
};

// The configuration built into this build, for the program installed at
// `executable`.
UpdaterConfig built_in_config(std::string executable);

// A newer release for this platform, as the manifest offers it.
struct Release {
  std::string version;
  std::optional<std::string> date;  // the manifest's "pub_date"
  std::optional<std::string> body;  // the manifest's "notes"
  std::string url;                  // the package, HTTPS
  std::string signature;            // the text of the package's ".minisig" file
};

// Reads a release manifest: the release when its version is newer than
// `current` and it names a package for `platform`, else nullopt. A manifest
// that is not a JSON object with a valid "version", or whose platform entry
// lacks an HTTPS "url" or a "signature", fails with a sentence saying so.
[[nodiscard]] Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view current,
                                                           std::string_view platform);

// Writes `program` to a temporary file beside `target` (mode 0755, synced to
// disk), renames it over `target` and syncs the folder. On failure `target`
// is as it was and the temporary file is removed; an interrupted install may
// leave a ".brevora-update-*" file beside it.
[[nodiscard]] Result<void> install_program(const std::string& target, std::string_view program);

// An offered update, kept under `id` until it is closed.
struct UpdateHandle {
  uint64_t id = 0;
  std::string current_version;
  Release release;
};

// {id, version, currentVersion, date, body}.
Json to_json(const UpdateHandle& handle);

// The self-update service. One install runs at a time.
class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Fetches the manifest from the endpoint: a handle for a newer release, or
  // nullopt. Fails when the endpoint is not HTTPS, the fetch fails or the
  // manifest is invalid.
  [[nodiscard]] Result<std::optional<UpdateHandle>> check();

  // Downloads the handle's package, emitting "updater-progress" events
  // (Started, one Progress per chunk, Finished) through `events` from the
  // calling thread, checks its signature, then installs the "brevora"
  // program it holds over the configured executable (see install_program).
  // Refused while another install runs; on any failure the executable is
  // unchanged. `events` is used only during the call.
  [[nodiscard]] Result<void> download_and_install(uint64_t id, AppHandle& events);

  // Forgets a handle; an unknown id is ignored.
  void close(uint64_t id);

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, UpdateHandle> handles_;
  std::atomic<bool> installing_{false};
};

}  // namespace brevora::updater
