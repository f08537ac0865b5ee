/*
 * Performs one blocking HTTPS GET per call with libcurl, collecting the body in a per-call
 * Transfer that the write and progress callbacks share through their user pointers. on_body
 * enforces the size limit and feeds progress, on_progress aborts a stalled transfer, and when
 * curl_easy_perform fails describe_failure reads the Transfer's flags to turn the libcurl code
 * into a sentence.
 */
#include "shell/updater/https_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "util/text.h"

namespace brevora::updater {

namespace {

bool curl_ready() {
  // The function-local static runs curl_global_init once across threads; a failed start is
  // remembered, and every later call reports it.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One https_get call's transfer; its pointers are that call's.
struct Transfer {
  CURL* curl = nullptr;
  const FetchProgress* progress = nullptr;
  std::string body;
  bool started = false;
  std::optional<std::chrono::seconds> stall_limit;
  // Starts at construction, so the stall clock also counts the time before the first byte,
  // connecting included.
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  bool stalled = false;
  std::optional<uint64_t> max_bytes;
  bool too_large = false;

  void start() {
    if (started) return;
    started = true;
    // started is set before the callback check, so the announced length is looked up at most once
    // per transfer.
    if (!progress->started) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    progress->started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (transfer->max_bytes) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Refuses both a body whose announced length exceeds the limit and one that grows past it:
    // with a 1 MiB limit, 1,048,000 bytes held and a 1,000-byte chunk, 1,049,000 > 1,048,576 fails
    // before the chunk is stored.
    bool over = (announced >= 0 && static_cast<uint64_t>(announced) > *transfer->max_bytes) ||
                transfer->body.size() + length > *transfer->max_bytes;
    if (over) {
      transfer->too_large = true;
      return 0;  // ends the transfer with a write error
    }
  }
  transfer->start();
  transfer->body.append(data, length);
  transfer->last_arrival = std::chrono::steady_clock::now();
  if (transfer->progress->chunk) transfer->progress->chunk(length);
  return length;
}

// Called by libcurl about once a second at least, while the transfer runs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->stall_limit) return 0;
  // Returning 1 makes libcurl abort the transfer; stalled lets describe_failure name the stall
  // rather than the abort.
  if (std::chrono::steady_clock::now() - transfer->last_arrival < *transfer->stall_limit) return 0;
  transfer->stalled = true;
  return 1;
}

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

std::string bytes_text(uint64_t n) {
  // Whole mebibytes read as such, anything else as a byte count: 3,145,728 gives "3 MiB",
  // 1,500,000 gives "1500000 bytes".
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

std::string describe_failure(CURLcode code, CURL* curl, const char* detail, const FetchLimits& limits,
                             const Transfer& transfer) {
  std::string why = detail[0] ? detail : curl_easy_strerror(code);
  // Checked first because an on_body refusal surfaces as a write error; CURLE_FILESIZE_EXCEEDED
  // comes from libcurl's own limit, which is set only when max_bytes is, so the dereference holds.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return "the response is larger than the limit of " + bytes_text(*limits.max_bytes);
  }
  if (transfer.stalled) return "the transfer stalled: nothing arrived for " + seconds_text(*limits.stall);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "refused an address that is not HTTPS (" + why + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "the request timed out (" + why + ")";
    case CURLE_PARTIAL_FILE: {
      curl_off_t announced = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      std::string of = announced >= 0 ? " of " + std::to_string(announced) : "";
      return "the transfer ended early (" + std::to_string(transfer.body.size()) + of + " bytes received)";
    }
    case CURLE_HTTP_RETURNED_ERROR: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return "the server answered HTTP " + std::to_string(status);
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "the server's certificate could not be verified (" + why + ")";
    default:
      return why;
  }
}

}  // namespace

bool is_https_url(std::string_view url) { return text::to_lower_ascii(url.substr(0, 8)) == "https://"; }

Result<std::string> https_get(const std::string& url, const std::string& ca_bundle, const FetchLimits& limits,
                              const FetchProgress& progress) {
  if (!is_https_url(url)) return Err("refused an address that is not HTTPS: " + url);
  if (!curl_ready()) return Err("the HTTPS library could not start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err("the HTTPS library could not start");

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.progress = &progress;
  char detail[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The request and every redirect are limited to https, so a redirect to another scheme fails as
  // an unsupported protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Makes a status of 400 or more fail the perform as CURLE_HTTP_RETURNED_ERROR, whose status
  // describe_failure reports.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Brevora updater");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  if (limits.total) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total->count()));
  transfer.stall_limit = limits.stall;
  transfer.max_bytes = limits.max_bytes;
  if (limits.max_bytes) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*limits.max_bytes));
  }
  // Progress callbacks run only with NOPROGRESS off; without it the stall limit would never be
  // checked.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return Err(describe_failure(code, c, detail, limits, transfer));
  transfer.start();  // an empty body still starts
  return std::move(transfer.body);
}

}  // namespace brevora::updater
