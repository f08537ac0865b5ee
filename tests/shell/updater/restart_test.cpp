/*
 * Tests the updater's restart end to end. A signed package is served over HTTPS, and a copy of the
 * probe program checks for it, installs it over its own file and restarts. The output shows the
 * new file running at the same path with the same arguments. A second test shows a failed restart
 * coming back as an error answer.
 */
#include "shell/restart.h"

#include <gtest/gtest.h>

#include "shell/updater/updater_services.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "update_fixture.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/tree_copy.h"

namespace brevora::updater {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(Restart, InstalledUpdateRunsInPlaceOfTheProgram) {
  TempDir dir;
  testing::SigningKey key(dir, "release");
  testing::TestCertificates certificates(dir);
  testing::HttpsServer server(certificates);

  // The new release: a program that reports its version, its arguments and
  // whether descriptor 7 reached it.
  std::string new_program =
      "#!/bin/sh\n"
      "echo \"brevora 1.2.0 from $0\"\n"
      "for a in \"$@\"; do echo \"arg: $a\"; done\n"
      "if [ -e /proc/$$/fd/7 ]; then echo 'fd 7 inherited'; else echo 'fd 7 closed'; fi\n";
  std::string package = testing::make_tar_gz(dir, {{"brevora", new_program}});
  server.serve("/releases/brevora-1.2.0.tar.gz", package);
  server.serve("/latest.json",
               testing::manifest("1.2.0", server.url("/releases/brevora-1.2.0.tar.gz"), key.sign(package)));

  // A copy of the running program, installed where an update may replace it.
  std::string installed = dir / "opt/brevora/brevora";
  ASSERT_TRUE(fs::create_dir_all(dir / "opt/brevora"));
  ASSERT_TRUE(fs::copy_file(testing::built_program("tests/shell/updater/updater_restart_probe"), installed));
  testing::sh("chmod 0755 '" + installed + "'");

  std::string endpoint = server.url("/latest.json");
  std::string public_key = key.public_key_base64();
  process::Options options;
  options.time_limit = 60s;
  Result<process::Output> run = process::run({installed, endpoint, certificates.ca_file, public_key}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->success()) << run->out << run->err;
  // The probe never prints its restart line or returns 6, because the restart replaces it. The
  // remaining lines come from the new program, which writes to the same stdout and ends normally.
  EXPECT_EQ(run->out,
            "check: {\"id\":1,\"version\":\"1.2.0\",\"currentVersion\":\"1.1.2\",\"date\":\"2026-12-01T10:00:00Z\","
            "\"body\":\"Faster search\"}\n"
            "install: null\n"
            "brevora 1.2.0 from " + installed + "\n"
            "arg: " + endpoint + "\n"
            "arg: " + certificates.ca_file + "\n"
            "arg: " + public_key + "\n"
            "fd 7 closed\n");
  // The package's program now sits at the installed path, byte for byte.
  EXPECT_EQ(dir.read("opt/brevora/brevora"), new_program);
}

TEST(Restart, AProgramThatCannotRunIsReportedAndThisProcessGoesOn) {
  testing::RecordedEvents events;
  shell::ShellServices services;
  add_updater_services(services, events, UpdaterConfig{},
                       [] { return Result<void>(Err(fs::os_error_text(ENOENT))); });
  shell::Answer answer = services.call("plugin:process|restart", shell::Payload{});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"Failed to restart: No such file or directory (os error 2)\"");
}

}  // namespace
}  // namespace brevora::updater
