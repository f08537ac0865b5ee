// Against the real OpenSpec command-line tool, installed from npm by the
// test script into the build folder; BREVORA_OPENSPEC_BIN names the folder
// that holds its `openspec` program.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agents/cli_probe.h"
#include "agents/config_context.h"
#include "agents/openspec_setup.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"

namespace brevora::agents {
namespace {

using testing::TempDir;

class RealOpenSpec : public ::testing::Test {
 protected:
  // Skips every test in the fixture when the variable is unset or empty, so builds without the
  // tool still pass.
  void SetUp() override {
    const char* dir = std::getenv("BREVORA_OPENSPEC_BIN");
    if (!dir || !*dir) GTEST_SKIP() << "BREVORA_OPENSPEC_BIN is not set (scripts/test.d installs the OpenSpec CLI)";
    bin = dir;
  }

  // Runs the tool in the project; answers its output, failing the test on a
  // non-zero exit or a complaint about the configuration.
  std::string openspec(const std::vector<std::string>& args) {
    std::vector<std::string> argv{fs::join(bin, "openspec")};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options options;
    options.cwd = project.path();
    options.time_limit = std::chrono::seconds(120);
    // NO_COLOR and DO_NOT_TRACK are common conventions for plain output and no tracking, which
    // lets the output be searched as text.
    options.env = {{"NO_COLOR", "1"}, {"DO_NOT_TRACK", "1"}, {"OPENSPEC_TELEMETRY", "0"}, {"CI", "1"}};
    Result<process::Output> out = process::run(argv, options);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return {};
    std::string all = out->out + out->err;
    EXPECT_TRUE(out->success()) << args[0] << ":\n" << all;
    // Any mention of config.yaml on either stream counts as the tool complaining about the file we
    // wrote, even with a zero exit.
    EXPECT_EQ(all.find("config.yaml"), std::string::npos) << args[0] << ":\n" << all;
    return all;
  }

  std::string bin;
  TempDir project;
};

TEST_F(RealOpenSpec, TheProbeFindsItAndReportsItsVersion) {
  Result<std::string> package = fs::read_text(fs::join(bin, "../@fission-ai/openspec/package.json"));
  ASSERT_TRUE(package) << package.error();
  std::string want = (*json::parse(*package))["version"].get<std::string>();

  // The tool's folder is put first in PATH only for the probe and restored right after, so the
  // probe finds this copy rather than another one that may be installed.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
  OpenSpecCliStatus status = detect_openspec_cli();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.version, want);
  // Whether the version clears 1.0.0 is worked out with the same meets_minimum the probe's answer
  // is compared against.
  EXPECT_EQ(status.meets_minimum, meets_minimum(want, "1.0.0"));
}

TEST_F(RealOpenSpec, ItReadsTheContextWeWrite) {
  ASSERT_TRUE(init_openspec(Project::open(project.path()), {"claude"}));
  openspec({"list"});
  openspec({"validate", "--all"});
  openspec({"new", "change", "add-probe"});
  project.write("openspec/changes/add-probe/proposal.md", "## Why\nTo probe.\n\n## What Changes\n- A probe\n");
  project.write("openspec/changes/add-probe/specs/probe/spec.md",
                "## ADDED Requirements\n### Requirement: Probe\nThe system SHALL probe the tool.\n\n"
                "#### Scenario: Found\n- **WHEN** the tool is installed\n- **THEN** its version is shown\n");

  // The first text mixes a colon, quotes, a hash and dollar signs; the others start with an
  // indented line and with a whitespace-only line. Each one after the first carries a marker to
  // search for in the instructions output.
  const std::string contexts[] = {
      "Stack: C++ and Svelte\n\nWe don't use ORMs: \"never\" # not a comment\nPrices like $5 stay",
      "  Indented first line (marker-context-2)\nthen a plain one",
      "   \nafter a blank line with spaces (marker-context-3)",
  };
  int n = 0;
  for (const std::string& context : contexts) {
    ++n;
    ASSERT_TRUE(write_config_context(Project::open(project.path()), context));
    openspec({"list"});
    openspec({"validate", "--all"});
    std::string shown = openspec({"instructions", "proposal", "--change", "add-probe"});
    // The first text has no marker, so a phrase from it is searched for instead.
    std::string probe = n == 1 ? "We don't use ORMs" : "marker-context-" + std::to_string(n);
    EXPECT_NE(shown.find(probe), std::string::npos) << shown;
  }

  // A hand-written one-line entry is replaced whole.
  project.write("openspec/config.yaml", "schema: spec-driven\ncontext: We don't use ORMs\n");
  ASSERT_TRUE(write_config_context(Project::open(project.path()), "replaced (marker-context-4)"));
  // The one-line entry becomes a block, and the schema line before it is kept.
  EXPECT_EQ(project.read("openspec/config.yaml"), "schema: spec-driven\ncontext: |\n  replaced (marker-context-4)\n");
  EXPECT_NE(openspec({"instructions", "proposal", "--change", "add-probe"}).find("marker-context-4"),
            std::string::npos);
}

}  // namespace
}  // namespace brevora::agents
