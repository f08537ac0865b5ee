/*
 * Builds the fixtures the updater tests run against by running command-line tools through sh:
 * minisign keys and signatures, an openssl test CA with a server certificate, and a gzip tar
 * archive. It also builds a release manifest in code. HttpsServer serves on a loopback port from a
 * background thread. It looks up handlers by exact request path in a mutex-guarded map that tests
 * may change while it runs. RecordedEvents collects emitted events under a lock until a test takes
 * them.
 */
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

#include "util/fs.h"

namespace brevora::testing {

namespace {

// Single-quotes a path so that spaces and most shell characters reach sh unchanged.
std::string quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

SigningKey::SigningKey(const TempDir& dir, const std::string& name) : dir_(dir), name_(name) {
  // -W makes a key without a password, so later signing needs no input. The tool's output is
  // discarded.
  sh("minisign -G -W -p " + quote(dir / (name + ".pub")) + " -s " + quote(dir / (name + ".key")) + " >/dev/null");
}

std::string SigningKey::public_key_base64() const {
  return sh("base64 -w0 " + quote(dir_ / (name_ + ".pub")));
}

// Writes data to a file named after the key, so each call overwrites the previous one. legacy adds
// -l to the minisign call, and -t sets the trusted comment.
std::string SigningKey::sign(const std::string& data, bool legacy) const {
  std::string file = dir_ / (name_ + "-signed.bin");
  dir_.write(name_ + "-signed.bin", data);
  sh(std::string("minisign -S -q ") + (legacy ? "-l " : "") + "-s " + quote(dir_ / (name_ + ".key")) + " -m " +
     quote(file) + " -x " + quote(file + ".minisig") + " -t 'brevora test release'");
  return dir_.read(name_ + "-signed.bin.minisig");
}

TestCertificates::TestCertificates(const TempDir& dir, const std::string& names) {
  // Counts across the process, so each set of certificate files gets its own prefix and several
  // sets can share one directory.
  static int serial = 0;
  std::string prefix = dir / ("tls-" + std::to_string(++serial) + "-");
  ca_file = prefix + "ca.pem";
  cert_file = prefix + "server.pem";
  key_file = prefix + "server.key";
  std::string ca_key = prefix + "ca.key";
  std::string csr = prefix + "server.csr";
  std::string ext = prefix + "server.ext";
  // Gives the server certificate its subjectAltName and marks it as not a CA. The host-name checks
  // in the tests depend on the names written here.
  EXPECT_TRUE(fs::write(ext, "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n"));
  // Three steps that must run in this order, since each reads the previous step's files: a
  // self-signed CA valid for two days, then a server key and signing request, then the CA signing
  // that request with the extension file.
  sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Brevora Test CA'"
     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
     quote(ca_key) + " -out " + quote(ca_file) + " 2>&1");
  sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " +
     quote(key_file) + " -out " + quote(csr) + " 2>&1");
  sh("openssl x509 -req -days 2 -in " + quote(csr) + " -CA " + quote(ca_file) + " -CAkey " + quote(ca_key) +
     " -CAcreateserial -extfile " + quote(ext) + " -out " + quote(cert_file) + " 2>&1");
}

HttpsServer::HttpsServer(const TestCertificates& certificates)
    : server_(certificates.cert_file.c_str(), certificates.key_file.c_str()) {
  EXPECT_TRUE(server_.is_valid());
  // One catch-all handler dispatches by exact path. It copies the handler under the lock and runs
  // it outside the lock, so a slow handler blocks neither route changes nor other requests.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Route handler;
    {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) handler = it->second;
    }
    // A path with no route, or with its route set to nullptr, gets a 404.
    if (!handler) {
      res.status = 404;
      return;
    }
    handler(req, res);
  });
  // Binds first so the port is known before the constructor returns and url works at once.
  // Listening then continues on its own thread.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

HttpsServer::~HttpsServer() {
  // stopping_ is set before stop so that handlers waiting on it return and the join can finish.
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::route(const std::string& path, Route handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void HttpsServer::serve(const std::string& path, std::string body, std::string type) {
  // Captures body and type by value, so the route owns them after the caller's strings are gone.
  route(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, type.c_str());
  });
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void RecordedEvents::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, Json>> RecordedEvents::taken() {
  std::lock_guard lock(mutex_);
  // Moves the list out under the lock. Tests call this once per round to get that round's events.
  return std::move(events_);
}

std::string make_tar_gz(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  // A fresh numbered folder per call keeps the files of different archives apart.
  static int serial = 0;
  std::string folder = "tar-" + std::to_string(++serial);
  dir.mkdir(folder);
  std::string names;
  for (const auto& [name, content] : files) {
    dir.write(folder + "/" + name, content);
    // Each file gets mode 0755 before archiving, so tar stores it as executable.
    sh("chmod 0755 " + quote(dir / (folder + "/" + name)));
    names += " " + quote(name);
  }
  std::string archive = dir / (folder + ".tar.gz");
  // -C makes tar store names relative to the folder, so the archive holds bare file names.
  sh("tar -czf " + quote(archive) + " -C " + quote(dir / folder) + names);
  return dir.read(folder + ".tar.gz");
}

// The manifest has one linux-x86_64 entry with fixed notes and pub_date. The check test expects
// both back in its answer.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  Json m = {{"version", version},
            {"notes", "Faster search"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return json::compact(m);
}

}  // namespace brevora::testing
