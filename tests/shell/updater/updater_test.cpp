/*
 * Drives the updater services end to end against a loopback HTTPS server with a real CA, minisign
 * keys and tar archives from the fixtures. Each test registers the services with
 * add_updater_services and calls the check command for an update id. It then calls
 * download_and_install or close with that id, checking answers, error texts, the installed file
 * and the recorded events. Every failure case must leave the old program and its folder as they
 * were. Table-driven tests replace services and restart before each case so ids begin again at 1.
 */
#include "shell/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "shell/updater/minisign.h"
#include "shell/updater/updater_services.h"
#include "support/as_nobody.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "update_fixture.h"
#include "util/fs.h"

namespace brevora::updater {
namespace {

using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::RecordedEvents;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCertificates;

constexpr const char* kOldProgram = "#!/bin/sh\necho brevora 1.1.2\n";

// Sleeps in 20 ms steps until the time is up or the server begins shutting down. A handler that
// stalls on purpose therefore still lets the destructor's join finish quickly.
void wait_while_serving(const HttpsServer& server, std::chrono::milliseconds at_most) {
  auto end = std::chrono::steady_clock::now() + at_most;
  while (!server.stopping() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
}

// Members are built in declaration order: the key and certificates need dir, and the server needs
// the certificates, so reordering them breaks construction.
class UpdaterService : public ::testing::Test {
 protected:
  TempDir dir;
  SigningKey key{dir, "release"};
  TestCertificates certificates{dir};
  HttpsServer server{certificates};
  RecordedEvents events;
  shell::ShellServices services;
  // The executable the updater replaces. SetUp writes the old program here.
  std::string program_path = dir / "app/brevora";
  // Incompressible, so the package arrives in many chunks.
  std::string new_program = "#!/bin/sh\necho brevora 1.2.0\nexit 0\n" + testing::sh("head -c 300000 /dev/urandom | base64 -w0");
  // Filled in SetUp with a gzip tar holding new_program under the name brevora.
  std::string package;

  void SetUp() override {
    dir.write("app/brevora", kOldProgram);
    package = testing::make_tar_gz(dir, {{"brevora", new_program}});
  }

  // The baseline config trusts only the test CA, pins the test key, and claims to run 1.1.2 from
  // program_path.
  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = server.url("/latest.json");
    c.public_key = key.public_key_base64();
    c.ca_bundle = certificates.ca_file;
    c.current_version = "1.1.2";
    c.executable = program_path;
    // Far above what a loaded machine needs, so that only the cases meant
    // to time out ever do.
    c.manifest_limit = 60s;
    c.stall_limit = 30s;
    return c;
  }

  // The limits of the cases that stall on purpose: short, to keep them quick.
  UpdaterConfig hasty() {
    // For cases meant to time out: a 1 s stall limit makes the stall case fail in about a second,
    // and 2 s bounds the manifest request.
    UpdaterConfig c = config();
    c.manifest_limit = 2s;
    c.stall_limit = 1s;
    return c;
  }

  void start(UpdaterConfig c) {
    // Registers the updater commands on services and sends their events to the recorder. The last
    // argument is a callable that always answers success.
    add_updater_services(services, events, std::move(c), []() -> Result<void> { return {}; });
  }
  void start() { start(config()); }

  // Serves the package at /pkg.tar.gz and a manifest offering it.
  void publish(const std::string& version, const std::string& signature) {
    // The manifest's url points at this same server, so the TLS and CA checks apply to the package
    // download too.
    server.serve("/pkg.tar.gz", package);
    server.serve("/latest.json", testing::manifest(version, server.url("/pkg.tar.gz"), signature), "application/json");
  }

  shell::Answer call(const std::string& name, Json args = Json::object()) {
    shell::Payload payload;
    payload.value = std::move(args);
    return services.call(name, payload);
  }

  std::string error_of(const shell::Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    // On failure the answer's JSON is a string, which this returns. An unexpected success yields
    // an empty string, and no expected text is empty, so the prefix checks fail too.
    return answer.ok ? "" : json::parse(answer.json)->get<std::string>();
  }

  // The installed program and its folder are as before the failed attempt.
  void expect_untouched() {
    EXPECT_EQ(dir.read("app/brevora"), kOldProgram);
    // Exactly one entry means no partial download or temporary file was left beside the program.
    Result<fs::DirListing> entries = fs::list_dir(dir / "app");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);
  }
};

// Every manifest here must give a null answer. 1.1.2-rc.1 ranks below 1.1.2, and a newer version
// with no linux-x86_64 entry, or no platforms at all, counts as no update rather than an error.
TEST_F(UpdaterService, NoUpdateWithoutANewerReleaseForThisPlatform) {
  std::string url = server.url("/pkg.tar.gz");
  Json newer_elsewhere = {{"version", "1.2.0"}, {"platforms", {{"darwin-aarch64", {{"url", url}, {"signature", "s"}}}}}};
  const std::pair<const char*, std::string> cases[] = {
      {"same version", testing::manifest("1.1.2", url, "s")},
      {"older version", testing::manifest("1.0.9", url, "s")},
      {"pre-release of the running version", testing::manifest("1.1.2-rc.1", url, "s")},
      {"newer, for another platform only", json::compact(newer_elsewhere)},
      {"newer, without platforms", R"({"version":"2.0.0","notes":"n"})"},
  };
  // The endpoint may move the manifest to another HTTPS address.
  UpdaterConfig moved = config();
  // The endpoint redirects to /latest.json, so each case also proves that an HTTPS-to-HTTPS
  // redirect is followed.
  moved.endpoint = server.url("/old/latest.json");
  server.route("/old/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/latest.json"));
  });
  start(moved);
  for (const auto& [what, text] : cases) {
    // The route is replaced on the running server while the same services are reused, so each
    // check reads the new manifest.
    server.serve("/latest.json", text, "application/json");
    shell::Answer answer = call("plugin:updater|check");
    EXPECT_TRUE(answer.ok) << what << ": " << answer.json;
    EXPECT_EQ(answer.json, "null") << what;
  }
}

TEST_F(UpdaterService, ACertificateForAnotherHostIsRefused) {
  TestCertificates elsewhere(dir, "DNS:updates.example.org");
  HttpsServer other_host(elsewhere);
  other_host.serve("/latest.json", testing::manifest("1.1.2", other_host.url("/p"), "s"));
  UpdaterConfig c = config();
  c.endpoint = other_host.url("/latest.json");
  // Trusting the other CA leaves the name mismatch as the only reason for the failure.
  c.ca_bundle = elsewhere.ca_file;
  start(c);
  std::string error = error_of(call("plugin:updater|check"));
  EXPECT_TRUE(error.starts_with("could not fetch the update manifest: the server's certificate could not be verified"))
      << error;
  EXPECT_NE(error.find("host name"), std::string::npos) << error;
}

TEST_F(UpdaterService, FindsDownloadsVerifiesAndInstallsTheUpdate) {
  struct Case {
    const char* what;
    bool chunked;
  };
  // Two rounds: the first announces Content-Length, the second uses chunked transfer. This checks
  // that Started reports the length or null.
  for (const Case& c : {Case{"length announced", false}, Case{"chunked, no length", true}}) {
    // Restores the old program, which the previous round replaced.
    dir.write("app/brevora", kOldProgram);
    publish("1.2.0", key.sign(package));
    if (c.chunked) {
      server.route("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
          if (offset < package.size()) {
            // Sends at most 40000 bytes per call, so the chunked round produces many reads.
            // Returning true keeps the provider called until done.
            sink.write(package.data() + offset, std::min<size_t>(40000, package.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
      });
    }
    // A fresh services object lets the second round's check answer id 1 again.
    shell::ShellServices fresh;
    services = fresh;
    start();

    shell::Answer check = call("plugin:updater|check");
    ASSERT_TRUE(check.ok) << check.json;
    EXPECT_EQ(check.json,
              R"({"id":1,"version":"1.2.0","currentVersion":"1.1.2","date":"2026-12-01T10:00:00Z","body":"Faster search"})");

    shell::Answer installed = call("plugin:updater|download_and_install", {{"id", 1}});
    ASSERT_TRUE(installed.ok) << c.what << ": " << installed.json;
    EXPECT_EQ(installed.json, "null");
    EXPECT_EQ(dir.read("app/brevora"), new_program) << c.what;
    struct stat st;
    ASSERT_EQ(::stat(program_path.c_str(), &st), 0);
    // Only the permission bits are compared: the installed file must end up as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(fs::list_dir(dir / "app")->size(), 1u) << "no temporary file is left";

    std::vector<std::pair<std::string, Json>> seen = events.taken();
    ASSERT_GE(seen.size(), 4u) << c.what;
    // Started carries contentLength: the package size when the server announced one, and null for
    // the chunked round.
    Json length = c.chunked ? Json(nullptr) : Json(package.size());
    EXPECT_EQ(seen.front().second, (Json{{"id", 1}, {"event", "Started"}, {"data", {{"contentLength", length}}}}));
    EXPECT_EQ(seen.back().second, (Json{{"id", 1}, {"event", "Finished"}}));
    size_t received = 0;
    // Every event between the first and the last must be a Progress event for id 1. Their
    // chunkLength values must add up to the package size, so each byte is reported exactly once.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, "updater-progress");
      EXPECT_EQ(seen[i].second["event"], "Progress");
      EXPECT_EQ(seen[i].second["id"], 1);
      received += seen[i].second["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(received, package.size()) << c.what;

    EXPECT_EQ(call("plugin:updater|close", {{"id", 1}}).json, "null");
    // After close the id is forgotten, so installing with it fails.
    EXPECT_EQ(error_of(call("plugin:updater|download_and_install", {{"id", 1}})), "no update with id 1");
  }
}

TEST_F(UpdaterService, ChecksThatFailSayWhy) {
  UpdaterConfig without_ca = config();
  // With no CA bundle the test CA is not trusted, so the check fails verification.
  without_ca.ca_bundle = "";
  UpdaterConfig plain_endpoint = config();
  plain_endpoint.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";
  // Same host and port as the server, but with a plain http scheme.
  std::string plain_manifest = "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";

  struct Case {
    const char* what;
    std::function<void()> set_up;
    UpdaterConfig config;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"manifest redirected to plain HTTP",
       [&] {
         server.route("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(plain_manifest);
         });
       },
       config(), "could not fetch the update manifest: refused an address that is not HTTPS"},
      {"endpoint is plain HTTP", [] {}, plain_endpoint,
       "the update endpoint is not an HTTPS address: " + plain_endpoint.endpoint},
      {"package address is plain HTTP",
       [&] {
         server.serve("/latest.json", testing::manifest("1.2.0", "http://127.0.0.1/pkg.tar.gz", "s"));
       },
       config(), "the update manifest's package address is not HTTPS: http://127.0.0.1/pkg.tar.gz"},
      {"server certificate from a CA not given", [&] { publish("1.2.0", "s"); }, without_ca,
       "could not fetch the update manifest: the server's certificate could not be verified"},
      {"manifest missing", [] {}, config(), "could not fetch the update manifest: the server answered HTTP 404"},
      {"manifest stalls past the time limit",
       [&] {
         server.route("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
           wait_while_serving(server, 5s);
           res.set_content("{}", "application/json");
         });
       },
       hasty(), "could not fetch the update manifest: the request timed out"},
      {"manifest not JSON", [&] { server.serve("/latest.json", "<html>"); }, config(),
       "the update manifest is not valid JSON"},
      {"manifest version invalid", [&] { server.serve("/latest.json", R"({"version":"1.3"})"); }, config(),
       "the update manifest's version is invalid: invalid version 1.3"},
      {"platform entry without signature",
       [&] {
         server.serve("/latest.json",
                      R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p"}}})");
       },
       config(), "the update manifest has no text \"signature\" for linux-x86_64"},
  };
  // Each case installs its routes, then a new services set with the case's config makes one check.
  // The manifest route is removed afterwards, which is what makes the later "manifest missing"
  // case get a 404.
  for (const Case& c : cases) {
    c.set_up();
    services = shell::ShellServices();
    start(c.config);
    std::string error = error_of(call("plugin:updater|check"));
    EXPECT_TRUE(error.starts_with(c.want_prefix)) << c.what << ": " << error;
    server.route("/latest.json", nullptr);
  }
  // No check, failed or not, may touch the installed program.
  expect_untouched();
}

TEST_F(UpdaterService, RefusedDownloadsLeaveTheProgramAsItWas) {
  SigningKey other{dir, "other"};
  std::string tampered = package;
  // Flipping one bit in the middle keeps the size but no longer matches the signature.
  tampered[tampered.size() / 2] ^= 0x01;
  // A valid archive whose only file is named brevora-1.2.0, not brevora.
  std::string without_program = testing::make_tar_gz(dir, {{"brevora-1.2.0", new_program}});
  std::string plain_package = "http://127.0.0.1:" + std::to_string(server.port()) + "/pkg.tar.gz";
  // Both key ids appear in the expected error of the wrong-key case.
  Result<PublicKey> ours = parse_public_key(key.public_key_base64());
  Result<PublicKey> theirs = parse_public_key(other.public_key_base64());
  ASSERT_TRUE(ours && theirs);

  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::string want_prefix;
    bool stalls = false;  // run under the short limits
  };
  const Case cases[] = {
      {"tampered package",
       [&] {
         publish("1.2.0", key.sign(package));
         server.serve("/pkg.tar.gz", tampered);
       },
       "the update package failed its signature check and was discarded: the signature does not match the data"},
      {"signed by another key", [&] { publish("1.2.0", other.sign(package)); },
       "the update package failed its signature check and was discarded: the signature was made by another key "
       "(key id " + key_id_text(theirs->key_id) + ", expected " + key_id_text(ours->key_id) + ")"},
      {"signature is not minisign", [&] { publish("1.2.0", "RWQ not a signature"); },
       "the update package failed its signature check and was discarded: the signature is not a minisign signature"},
      {"package redirected to plain HTTP",
       [&] {
         publish("1.2.0", key.sign(package));
         server.route("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(plain_package);
         });
       },
       "could not download the update package: refused an address that is not HTTPS"},
      {"server stalls",
       [&] {
         publish("1.2.0", key.sign(package));
         server.route("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
           res.set_content_provider(package.size(), "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      // Sends 20000 bytes, then holds the connection idle until
                                      // the server stops or 20 s pass. The 1 s stall limit fires
                                      // first.
                                      if (offset == 0) return sink.write(package.data(), 20000);
                                      wait_while_serving(server, 20s);
                                      return false;
                                    });
         });
       },
       "could not download the update package: the transfer stalled: nothing arrived for 1 s", true},
      {"truncated download",
       [&] {
         publish("1.2.0", key.sign(package));
         server.route("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
           res.set_content_provider(package.size(), "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      // Sends half the announced length and then gives up, so the
                                      // client sees the transfer end early. The expected text
                                      // counts those bytes.
                                      if (offset == 0) return sink.write(package.data(), package.size() / 2);
                                      return false;
                                    });
         });
       },
       "could not download the update package: the transfer ended early (" + std::to_string(package.size() / 2) +
           " of " + std::to_string(package.size()) + " bytes received)"},
      {"package missing",
       [&] {
         publish("1.2.0", key.sign(package));
         // The manifest is still served, but the package path now answers 404.
         server.route("/pkg.tar.gz", nullptr);
       },
       "could not download the update package: the server answered HTTP 404"},
      {"signed package without the program",
       [&] {
         package.swap(without_program);
         // The signature covers the archive without brevora while that archive is swapped in, so
         // the signature check passes and the failure comes from unpacking. Swapping back restores
         // package for the later cases.
         publish("1.2.0", key.sign(package));
         package.swap(without_program);
       },
       "the update package holds no brevora file"},
  };
  for (const Case& c : cases) {
    c.set_up();
    services = shell::ShellServices();
    // Only the stall case runs under the short limits.
    start(c.stalls ? hasty() : config());
    shell::Answer check = call("plugin:updater|check");
    ASSERT_TRUE(check.ok) << c.what << ": " << check.json;
    std::string error = error_of(call("plugin:updater|download_and_install", {{"id", 1}}));
    EXPECT_TRUE(error.starts_with(c.want_prefix)) << c.what << ": " << error;
    expect_untouched();
    // "Finished" marks a complete download, so only a failed transfer lacks it.
    bool finished = false;
    // Drains this round's events, so the next case starts from an empty record.
    for (const auto& event : events.taken()) finished = finished || event.second["event"] == "Finished";
    EXPECT_EQ(finished, !error.starts_with("could not download")) << c.what;
  }
}

// Serves `size` bytes of `fill` at `path` without announcing a length.
void serve_unannounced(HttpsServer& server, const std::string& path, std::size_t size, char fill) {
  // Answers with chunked transfer in pieces of up to 64 KiB. The client cannot know the size in
  // advance and must count bytes as it reads.
  server.route(path, [size, fill](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [size, fill](size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      std::string piece(std::min<std::size_t>(64 * 1024, size - offset), fill);
      return sink.write(piece.data(), piece.size());
    });
  });
}

TEST_F(UpdaterService, OversizedManifestsAndPackagesAreRefused) {
  UpdaterConfig small = config();
  small.manifest_max_bytes = 4096;
  // One byte under the package size, so the announced length alone already exceeds the limit.
  small.package_max_bytes = package.size() - 1;
  std::string big_manifest = testing::manifest("1.2.0", server.url("/pkg.tar.gz"), key.sign(package));
  // Inserts a second notes member of 8192 characters before the closing brace, pushing the
  // manifest over 4096 bytes.
  big_manifest.insert(big_manifest.size() - 1, ",\"notes\":\"" + std::string(8192, 'n') + "\"");

  const std::string manifest_error = "could not fetch the update manifest: the response is larger than the limit of 4096 bytes";
  const std::string package_error = "could not download the update package: the response is larger than the limit of " +
                                    std::to_string(package.size() - 1) + " bytes";
  struct Case {
    const char* what;
    std::function<void()> set_up;
    bool at_check;  // refused by the check, else by the download
    std::string want;
  };
  const Case cases[] = {
      {"manifest announced over the limit", [&] { server.serve("/latest.json", big_manifest, "application/json"); },
       true, manifest_error},
      {"manifest without a length", [&] { serve_unannounced(server, "/latest.json", 8u << 20, ' '); }, true,
       manifest_error},
      {"package announced over the limit", [&] { publish("1.2.0", key.sign(package)); }, false, package_error},
      {"package without a length",
       [&] {
         publish("1.2.0", key.sign(package));
         // 8u << 20 is 8 MiB, far above both limits, so the client must stop counting partway.
         serve_unannounced(server, "/pkg.tar.gz", 8u << 20, 'p');
       },
       false, package_error},
  };
  for (const Case& c : cases) {
    c.set_up();
    services = shell::ShellServices();
    start(small);
    shell::Answer check = call("plugin:updater|check");
    if (c.at_check) {
      EXPECT_EQ(error_of(check), c.want) << c.what;
    } else {
      ASSERT_TRUE(check.ok) << c.what << ": " << check.json;
      EXPECT_EQ(error_of(call("plugin:updater|download_and_install", {{"id", 1}})), c.want) << c.what;
    }
    expect_untouched();
    // Clears both routes so that one case's oversized route does not answer for the next.
    server.route("/latest.json", nullptr);
    server.route("/pkg.tar.gz", nullptr);
  }
}

TEST_F(UpdaterService, AnInstallLocationThatCannotTakeTheFileFails) {
  publish("1.2.0", key.sign(package));
  dir.write("not-a-folder", "file");
  dir.mkdir("taken/brevora");
  dir.write("taken/brevora/keep", "kept");
  struct Case {
    const char* what;
    std::string executable;
    std::string want;
  };
  // The expected texts carry the OS error names and numbers as Linux reports them: ENOTDIR is 20
  // and EISDIR is 21.
  const Case cases[] = {
      {"folder is a file", dir / "not-a-folder/brevora",
       "cannot write to the install location " + (dir / "not-a-folder") + ": Not a directory (os error 20)"},
      {"program path is a folder", dir / "taken/brevora",
       "cannot replace " + (dir / "taken/brevora") + ": Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    UpdaterConfig cfg = config();
    cfg.executable = c.executable;
    services = shell::ShellServices();
    start(cfg);
    ASSERT_TRUE(call("plugin:updater|check").ok);
    EXPECT_EQ(error_of(call("plugin:updater|download_and_install", {{"id", 1}})), c.want) << c.what;
  }
  // Neither failure changed what blocked it. The taken folder still holds only its brevora folder.
  EXPECT_EQ(dir.read("not-a-folder"), "file");
  EXPECT_EQ(dir.read("taken/brevora/keep"), "kept");
  EXPECT_EQ(fs::list_dir(dir / "taken")->size(), 1u) << "no temporary file is left";
  // program_path was never the target in these cases, so it must still hold the old program.
  expect_untouched();
}

TEST_F(UpdaterService, AReadOnlyFolderRefusesTheInstall) {
  if (testing::ran_as_nobody()) return;
  publish("1.2.0", key.sign(package));
  // 0555 removes write permission, so no new file can be created beside the program.
  testing::sh("chmod 0555 '" + (dir / "app") + "'");
  start();
  ASSERT_TRUE(call("plugin:updater|check").ok);
  EXPECT_EQ(error_of(call("plugin:updater|download_and_install", {{"id", 1}})),
            "cannot write to the install location " + (dir / "app") + ": Permission denied (os error 13)");
  testing::sh("chmod 0755 '" + (dir / "app") + "'");
  expect_untouched();
}

TEST_F(UpdaterService, ASecondInstallIsRefusedWhileOneRuns) {
  publish("1.2.0", key.sign(package));
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  bool released = false;
  // The package handler signals that the download has begun, then blocks until the test releases
  // it. This holds the first install in the middle of its transfer.
  server.route("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::unique_lock lock(mutex);
      requested = true;
      changed.notify_all();
      // Gives up after 20 s, so a failing test cannot block the server thread forever.
      changed.wait_for(lock, 20s, [&] { return released; });
    }
    res.set_content(package, "application/octet-stream");
  });
  start();
  ASSERT_TRUE(call("plugin:updater|check").ok);
  // Two checks of the same release give two handles, ids 1 and 2.
  ASSERT_TRUE(call("plugin:updater|check").ok);  // a second handle, id 2

  // The first install runs on another thread because it blocks until the test releases the
  // handler.
  auto first = std::async(std::launch::async, [&] { return call("plugin:updater|download_and_install", {{"id", 1}}); });
  {
    std::unique_lock lock(mutex);
    // Waiting for the request makes sure the first install has started before the second is tried.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return requested; }));
  }
  // While the first install runs, another is refused even with a different id, and the program is
  // still the old one.
  EXPECT_EQ(error_of(call("plugin:updater|download_and_install", {{"id", 2}})), "an update is already being installed");
  EXPECT_EQ(dir.read("app/brevora"), kOldProgram);
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  shell::Answer answer = first.get();
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(dir.read("app/brevora"), new_program);

  // Once the first has ended, another may run.
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"id", 2}}).json, "null");
}

// A missing key, a string, a negative number and an unknown id each give their own error. close
// with an unknown id still answers null.
TEST_F(UpdaterService, HandleCallsNeedAnId) {
  start();
  const std::pair<Json, std::string> cases[] = {
      {Json::object(),
       "invalid args `id` for command `download_and_install`: command download_and_install missing required key id"},
      {{{"id", "1"}}, "invalid args `id` for command `download_and_install`: invalid type: string \"1\", expected an update id"},
      {{{"id", -1}}, "invalid args `id` for command `download_and_install`: invalid type: integer `-1`, expected an update id"},
      {{{"id", 7}}, "no update with id 7"},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(error_of(call("plugin:updater|download_and_install", args)), want) << args.dump();
  }
  EXPECT_EQ(error_of(call("plugin:updater|close", Json::object())),
            "invalid args `id` for command `close`: command close missing required key id");
  EXPECT_EQ(call("plugin:updater|close", {{"id", 7}}).json, "null");
}

// The built-in config must name an HTTPS manifest, a public key of 152 characters that parses, the
// running version, the given executable path and the listed time limits.
TEST(BuiltInConfig, NamesAnHttpsManifestAKeyAndTheRunningVersion) {
  UpdaterConfig config = built_in_config("/opt/brevora/brevora");
  EXPECT_TRUE(config.endpoint.starts_with("https://")) << config.endpoint;
  EXPECT_TRUE(config.endpoint.ends_with("/latest.json")) << config.endpoint;
  EXPECT_EQ(config.public_key.size(), 152u);
  Result<PublicKey> key = parse_public_key(config.public_key);
  EXPECT_TRUE(key) << key.error();
  EXPECT_EQ(config.current_version, "1.1.2");
  EXPECT_EQ(config.executable, "/opt/brevora/brevora");
  EXPECT_EQ(config.connect_limit, 10s);
  EXPECT_EQ(config.manifest_limit, 30s);
  EXPECT_EQ(config.stall_limit, 30s);
}

// Starts the built program and posts to its IPC endpoint with the key header from served, checking
// that both close and download_and_install reach the updater.
TEST(UpdaterInTheProgram, BothCallsOfAHandleReachTheService) {
  testing::ServedBinary served;
  ASSERT_TRUE(served.started()) << served.address_line();
  httplib::Client client("127.0.0.1", served.port());
  client.set_read_timeout(20, 0);
  httplib::Headers key = {{"X-Brevora-Key", served.key()}};
  auto closed = client.Post("/ipc/plugin:updater|close", key, R"({"id":3})", "application/json");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200);
  EXPECT_EQ(closed->body, "null");
  auto install = client.Post("/ipc/plugin:updater|download_and_install", key, R"({"id":3})", "application/json");
  ASSERT_TRUE(install);
  // Over HTTP the error arrives as a JSON string body, in quotes.
  EXPECT_EQ(install->body, "\"no update with id 3\"");
}

}  // namespace
}  // namespace brevora::updater
