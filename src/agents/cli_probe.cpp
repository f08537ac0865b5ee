/*
 * Finds the openspec tool by running "--version" from a fixed order of candidate places until one
 * exits successfully, then takes the version from that output and compares it with a minimum. A
 * Search object holds the shared deadline, the per-child options and the output of the first
 * successful run. find_tool walks the candidates through that Search, and probe_openspec_cli turns
 * what it found into a status. A process-wide flag and an eventfd, both set by stop_cli_probes,
 * cut short a running probe and every later one.
 */
#include "agents/cli_probe.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "util/fs.h"
#include "util/process.h"
#include "util/text.h"

namespace brevora::agents {

namespace {

using Clock = std::chrono::steady_clock;

// Set for good by stop_cli_probes(); the descriptor turns readable then.
std::atomic<bool> g_stopped{false};

int stop_fd() {
  // Created once, on first use, and shared by every search and by stop_cli_probes; if eventfd
  // fails it stays -1, which stop_cli_probes skips.
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // Unset values and values that are not valid UTF-8 both count as absent.
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<uint32_t> read_piece(std::string_view piece) {
  // Accepts one optional "+" and then digits only: "+12" gives 12, while "1a" and "" give nullopt.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit sum never overflows; "4294967296" is rejected.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::array<uint32_t, 3> triple(std::string_view version) {
  std::array<uint32_t, 3> out{0, 0, 0};
  std::size_t filled = 0;
  std::size_t start = 0;
  // Pieces that fail read_piece are skipped rather than counted, so "1.x.2.3" gives {1,2,3}, and
  // "1.0.0-beta" gives {1,0,0}. The loop stops at three numbers or at the last piece.
  while (filled < 3) {
    std::size_t dot = version.find('.', start);
    std::string_view piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (std::optional<uint32_t> n = read_piece(piece)) out[filled++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// The probe's walk over the candidates, within its budget.
class Search {
 public:
  // The deadline is fixed here, so the budget also covers directory scans between runs.
  explicit Search(const ProbeSettings& settings) : settings_(settings), deadline_(Clock::now() + settings.budget) {
    if (settings.path) options_.env["PATH"] = *settings.path;
    options_.cancel_fd = stop_fd();
  }

  // Runs one candidate; true when it worked (the result is then kept).
  bool attempt(const std::vector<std::string>& argv) {
    // A child gets the smaller of the per-candidate limit and the time left: with 5000 ms and 3200
    // ms left, it gets 3200 ms. No time left, or a stop, returns false without running anything.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0 || g_stopped.load()) return false;
    options_.time_limit = std::min(settings_.candidate_limit, left);
    Result<process::Output> out = process::run(argv, options_);
    // Only a run that succeeded sets found_, and the search ends at the first one.
    if (!out || !out->success()) return false;
    found_ = std::move(out->out);
    return true;
  }

  bool over_budget() const { return Clock::now() >= deadline_ || g_stopped.load(); }
  const std::optional<std::string>& found() const { return found_; }

 private:
  const ProbeSettings& settings_;  // probe_openspec_cli's argument, which outlives the search
  Clock::time_point deadline_;
  process::Options options_;
  std::optional<std::string> found_;
};

// Each node version folder of a version manager whose bin folder holds both
// the tool and node.
bool try_node_versions(Search& search, const std::string& versions, const std::string& bin_below) {
  if (!fs::exists(versions)) return false;
  Result<fs::DirListing> entries = fs::list_dir(versions);
  if (!entries) return false;
  for (const fs::DirEntry& entry : *entries) {
    // Checked for each entry, so a long version list cannot run past the budget.
    if (search.over_budget()) return false;
    std::string bin = fs::join(entry.path, bin_below);
    std::string tool = fs::join(bin, "openspec");
    std::string node = fs::join(bin, "node");
    if (!fs::exists(tool) || !fs::exists(node)) continue;
    // Runs the tool script with the node found beside it.
    if (search.attempt({node, tool, "--version"})) return true;
  }
  return false;
}

bool find_tool(Search& search, const ProbeSettings& settings) {
  // Tried first, with the PATH from settings or the inherited one.
  if (search.attempt({"openspec", "--version"})) return true;
  std::optional<std::string> home;
  // A relative HOME is ignored, so only absolute home-based paths are tried.
  if (settings.home && settings.home->starts_with('/')) home = settings.home;
  std::vector<std::string> fixed = settings.system_paths;
  if (home) {
    for (const char* rel : {".npm-global/bin/openspec", "Library/pnpm/openspec", ".local/share/pnpm/openspec",
                            ".volta/bin/openspec"}) {
      fixed.push_back(fs::join(*home, rel));
    }
  }
  for (const std::string& path : fixed) {
    // The existence check spends no child on a missing path.
    if (fs::exists(path) && search.attempt({path, "--version"})) return true;
  }
  if (home) {
    if (try_node_versions(search, fs::join(*home, ".nvm/versions/node"), "bin")) return true;
    if (try_node_versions(search, fs::join(*home, ".fnm/node-versions"), "installation/bin")) return true;
  }
  std::vector<std::string> shells;
  // An empty SHELL is skipped; a non-empty one runs before the listed login shells.
  if (settings.shell && !settings.shell->empty()) shells.push_back(*settings.shell);
  shells.insert(shells.end(), settings.login_shells.begin(), settings.login_shells.end());
  for (const std::string& shell : shells) {
    // "-lc" starts a login shell, so the user's profile sets the PATH for the command.
    if (search.attempt({shell, "-lc", "openspec --version"})) return true;
  }
  return false;
}

}  // namespace

Json to_json(const OpenSpecCliStatus& status) {
  Json j = Json::object();
  j["installed"] = status.installed;
  // A missing version becomes JSON null.
  j["version"] = status.version ? Json(*status.version) : Json(nullptr);
  j["meets_minimum"] = status.meets_minimum;
  j["minimum_version"] = status.minimum_version;
  return j;
}

ProbeSettings ProbeSettings::from_environment() {
  ProbeSettings settings;
  settings.home = env_text("HOME");
  settings.shell = env_text("SHELL");
  return settings;
}

std::optional<std::string> version_from_output(std::string_view out) {
  // The lossy decode keeps bad bytes from failing the parse, and working on code points lets the
  // whitespace test cover all of Unicode. "openspec v1.2.3\n" trims to the last word "v1.2.3" and
  // gives "1.2.3"; a last word of only v's gives "".
  std::u32string chars = text::decode_utf8(text::lossy_utf8(out));
  std::size_t end = chars.size();
  while (end > 0 && text::is_white_space(chars[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end;
  while (begin > 0 && !text::is_white_space(chars[begin - 1])) --begin;
  while (begin < end && chars[begin] == U'v') ++begin;
  std::string word;
  for (std::size_t i = begin; i < end; ++i) text::append_utf8(word, chars[i]);
  return word;
}

bool meets_minimum(std::string_view version, std::string_view minimum) {
  // std::array compares element by element, so {1,0,0} >= {1,0,0} holds and {0,9,9} >= {1,0,0}
  // does not.
  return triple(version) >= triple(minimum);
}

OpenSpecCliStatus probe_openspec_cli(const ProbeSettings& settings) {
  OpenSpecCliStatus status;
  Search search(settings);
  // When nothing works, the default status reports the tool as not installed.
  if (!find_tool(search, settings)) return status;
  status.installed = true;
  // found() holds a value here, because find_tool only succeeds after an attempt has kept its
  // output.
  status.version = version_from_output(*search.found());
  // Output with no version word never meets the minimum.
  status.meets_minimum = status.version && meets_minimum(*status.version, status.minimum_version);
  return status;
}

void stop_cli_probes() {
  // The flag is set before the descriptor is signalled, so each attempt started after this sees
  // it. Writing 1 makes the eventfd counter non-zero and the descriptor readable; a failed write
  // is ignored.
  g_stopped.store(true);
  uint64_t one = 1;
  if (int fd = stop_fd(); fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
  }
}

OpenSpecCliStatus detect_openspec_cli() { return probe_openspec_cli(ProbeSettings::from_environment()); }

}  // namespace brevora::agents
