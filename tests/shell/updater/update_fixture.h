#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "util/app_handle.h"
#include "util/json.h"

namespace brevora::testing {

// A minisign key pair made with the minisign tool in `dir`.
class SigningKey {
 public:
  SigningKey(const TempDir& dir, const std::string& name);
  // Base64 of the public key file, as the updater's configuration holds it.
  std::string public_key_base64() const;
  // Signs `data` and answers the text of its ".minisig" file.
  std::string sign(const std::string& data, bool legacy = false) const;

 private:
  const TempDir& dir_;
  std::string name_;
};

// A test CA and a certificate it issued for `names` (a subjectAltName
// value), made with openssl in `dir`.
struct TestCertificates {
  explicit TestCertificates(const TempDir& dir, const std::string& names = "IP:127.0.0.1,DNS:localhost");
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// A loopback HTTPS server whose routes tests set while it runs.
class HttpsServer {
 public:
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpsServer(const TestCertificates& certificates);
  ~HttpsServer();

  void route(const std::string& path, Route handler);
  // Serves `body` at `path`.
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream");
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // Set when the server is going away; long-running handlers watch it.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::atomic<bool> stopping_{false};
};

// Records every emitted event.
class RecordedEvents : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override;
  std::vector<std::pair<std::string, Json>> taken();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A gzip-compressed tar archive holding `files` (name, content; mode 0755),
// made with the tar tool.
std::string make_tar_gz(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files);

// A release manifest for linux-x86_64.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature);

}  // namespace brevora::testing
