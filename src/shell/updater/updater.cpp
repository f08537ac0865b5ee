/*
 * Implements the self-update service: it turns a fetched manifest into a Release, keeps offered
 * releases under numeric ids, and installs a downloaded package's program by an atomic rename.
 * check fetches and parses the manifest and records a handle. download_and_install looks that
 * handle up, downloads the package with progress events, verifies its signature, extracts the
 * program and hands it to install_program. mutex_ guards next_id_ and handles_, while the
 * installing_ flag, held through InstallSlot, admits one install at a time without keeping the
 * mutex locked across the download.
 */
#include "shell/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/updater/https_fetch.h"
#include "shell/updater/minisign.h"
#include "shell/updater/package.h"
#include "shell/updater/semver.h"
#include "util/fs.h"

namespace brevora::updater {

namespace {

constexpr const char* kProgramName = "brevora";

// The error names the key and, through `where`, the platform entry, e.g. the update manifest has
// no text "url" for linux-x86_64.
Result<std::string> text_member(const Json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Err("the update manifest has no text \"" + std::string(key) + "\"" + where);
  return it->get<std::string>();
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // write may store only part of the buffer or be interrupted; the loop resumes after the
    // written prefix and retries on EINTR.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(fs::last_os_error());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Clears the install flag when the install ends, however it ends.
class InstallSlot {
 public:
  // exchange answers the previous value, so only the caller that found the flag false owns the
  // slot, and only the owner clears it; a refused call leaves the running install's flag set.
  explicit InstallSlot(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~InstallSlot() {
    if (taken_) flag_.store(false);
  }
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;  // the updater's, which outlives the install
  bool taken_;
};

}  // namespace

Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view current,
                                             std::string_view platform) {
  Result<SemVer> running = parse_semver(current);
  if (!running) return Err("the running version is invalid: " + running.error());
  Json manifest;
  try {
    manifest = Json::parse(text);
  } catch (const std::exception&) {
    return Err("the update manifest is not valid JSON");
  }
  if (!manifest.is_object()) return Err("the update manifest is not a JSON object");
  Result<std::string> version = text_member(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  Result<SemVer> offered = parse_semver(*version);
  if (!offered) return Err("the update manifest's version is invalid: " + offered.error());
  // An offered version equal to or below the running one means no update, and the platform section
  // is then not examined.
  if (compare_semver(*offered, *running) <= 0) return std::nullopt;

  auto platforms = manifest.find("platforms");
  // A missing platforms object or platform entry means no update for this machine, not an error;
  // only an entry that exists but is malformed fails.
  if (platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::nullopt;
  std::string where = " for " + std::string(platform);
  if (!entry->is_object()) return Err("the update manifest's entry" + where + " is not an object");
  Result<std::string> url = text_member(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  if (!is_https_url(*url)) return Err("the update manifest's package address is not HTTPS: " + *url);
  Result<std::string> signature = text_member(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());

  Release release;
  release.version = *version;
  release.date = optional_text(manifest, "pub_date");
  release.body = optional_text(manifest, "notes");
  release.url = *url;
  release.signature = *signature;
  return release;
}

Result<void> install_program(const std::string& target, std::string_view program) {
  std::string folder = fs::parent(target);
  if (folder.empty()) folder = ".";
  std::string temp = fs::join(folder, ".brevora-update-XXXXXX");
  // The temporary file sits in the target's folder so the rename stays on one file system;
  // mkostemp rewrites the XXXXXX inside temp's own buffer, and O_CLOEXEC keeps the descriptor from
  // an exec'd program.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Err("cannot write to the install location " + folder + ": " + fs::last_os_error());

  Result<void> written = write_all(fd, program);
  if (written && ::fchmod(fd, 0755) != 0) written = Err(fs::last_os_error());
  if (written && ::fsync(fd) != 0) written = Err(fs::last_os_error());
  // close runs on every path; its error counts only when the earlier steps succeeded, so the first
  // failure's text is kept.
  if (::close(fd) != 0 && written) written = Err(fs::last_os_error());
  if (!written) {
    ::unlink(temp.c_str());
    return Err("cannot write to the install location " + folder + ": " + written.error());
  }
  // rename replaces the target in one step, so the path names either the old program or the new
  // one, never a partial file.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = fs::last_os_error();
    ::unlink(temp.c_str());
    return Err("cannot replace " + target + ": " + why);
  }
  // Syncing the folder makes the rename durable; failure to open or sync it is not reported
  // because the program is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Json to_json(const UpdateHandle& handle) {
  Json out = Json::object();
  out["id"] = handle.id;
  out["version"] = handle.release.version;
  out["currentVersion"] = handle.current_version;
  out["date"] = handle.release.date ? Json(*handle.release.date) : Json(nullptr);
  out["body"] = handle.release.body ? Json(*handle.release.body) : Json(nullptr);
  return out;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<std::optional<UpdateHandle>> Updater::check() {
  if (!is_https_url(config_.endpoint)) return Err("the update endpoint is not an HTTPS address: " + config_.endpoint);
  // The manifest fetch passes manifest_limit where the package download below passes stall_limit,
  // and each has its own byte cap.
  FetchLimits limits{config_.connect_limit, config_.manifest_limit, std::nullopt, config_.manifest_max_bytes};
  Result<std::string> text = https_get(config_.endpoint, config_.ca_bundle, limits);
  if (!text) return Err("could not fetch the update manifest: " + text.error());
  Result<std::optional<Release>> release = read_manifest(*text, config_.current_version, config_.platform);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::nullopt;

  std::lock_guard lock(mutex_);
  // Ids start at 1 and grow by one per offered release under the mutex; the handle is stored and a
  // copy returned, and it stays until close().
  UpdateHandle handle{next_id_++, config_.current_version, std::move(**release)};
  handles_[handle.id] = handle;
  return handle;
}

Result<void> Updater::download_and_install(uint64_t id, AppHandle& events) {
  InstallSlot slot(installing_);
  if (!slot.taken()) return Err("an update is already being installed");
  Release release;
  {
    // The release is copied under the lock so a concurrent close() of this id cannot touch the
    // download that follows.
    std::lock_guard lock(mutex_);
    auto it = handles_.find(id);
    if (it == handles_.end()) return Err("no update with id " + std::to_string(id));
    release = it->second.release;
  }
  // The public key is parsed before the download, so an unusable configured key fails without
  // network traffic.
  Result<PublicKey> key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(key.error());

  auto emit = [&](const char* event, std::optional<Json> data) {
    Json payload = Json::object();
    payload["id"] = id;
    payload["event"] = event;
    if (data) payload["data"] = *data;
    events.emit("updater-progress", payload);
  };
  FetchProgress progress;
  progress.started = [&](std::optional<uint64_t> length) {
    emit("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
  };
  progress.chunk = [&](size_t length) { emit("Progress", Json{{"chunkLength", length}}); };
  FetchLimits limits{config_.connect_limit, std::nullopt, config_.stall_limit, config_.package_max_bytes};
  Result<std::string> package = https_get(release.url, config_.ca_bundle, limits, progress);
  if (!package) return Err("could not download the update package: " + package.error());
  emit("Finished", std::nullopt);

  // The signature is checked over the whole package before extraction, so an unverified archive is
  // never unpacked.
  Result<void> verified = verify_signature(*key, release.signature, *package);
  if (!verified) return Err("the update package failed its signature check and was discarded: " + verified.error());
  Result<std::string> program = read_file_from_tar_gz(*package, kProgramName);
  if (!program) return std::unexpected(program.error());
  return install_program(config_.executable, *program);
}

void Updater::close(uint64_t id) {
  std::lock_guard lock(mutex_);
  handles_.erase(id);
}

}  // namespace brevora::updater
