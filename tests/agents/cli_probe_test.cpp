/*
 * Tests the OpenSpec CLI probe: version_from_output and meets_minimum on fixed strings, to_json on
 * status records, and probe_openspec_cli against shell scripts placed in temp folders. FakeTools
 * writes executable scripts and builds ProbeSettings that look only in its own bin, home and other
 * folders plus /usr/bin and /bin, so each test decides which candidates exist, what they print and
 * how they exit or hang. Timing tests check the per-candidate limit and the whole-probe budget by
 * wall-clock bounds well below the scripts' 30 s sleeps.
 */
#include "agents/cli_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::agents {
namespace {

using testing::TempDir;

TEST(CliProbe, VersionsAreReadByHand) {
  struct Case {
    const char* out;
    std::optional<std::string> version;
    bool meets;
  };
  // As the cases show, the version is the last whitespace-separated word with leading lowercase
  // "v"s removed ("vv1.0.0" gives "1.0.0", "V1.0.0" stays and fails), and blank output gives none.
  const Case cases[] = {
      {"openspec 1.2.3\n", "1.2.3", true},
      {"v0.9.0", "0.9.0", false},
      {"vv1.0.0", "1.0.0", true},
      {"V1.0.0", "V1.0.0", false},
      {"1.0.0-beta.1", "1.0.0-beta.1", true},  // 1, 0, then "1": the third piece is dropped
      {"2", "2", true},
      {"no digits here", "here", false},
      {"", std::nullopt, false},
      {" \n\t\n", std::nullopt, false},
      {"v", "", false},
      {"+1.+0.+0", "+1.+0.+0", true},
      {"1.-1.0", "1.-1.0", true},
      {"0.4294967296.9", "0.4294967296.9", false},  // too large: dropped, 9 moves up
      {"4294967295.0.0", "4294967295.0.0", true},
      {"0.99999999999999999999.1", "0.99999999999999999999.1", false},
      {"tool\xc2\xa0" "1.5.0\r\n", "1.5.0", true},  // a no-break space splits words too
  };
  for (const Case& c : cases) {
    std::optional<std::string> v = version_from_output(c.out);
    EXPECT_EQ(v, c.version) << c.out;
    if (v) {
      EXPECT_EQ(meets_minimum(*v, "1.0.0"), c.meets) << c.out;
    }
  }
  // A fourth piece still meets 1.0.0, and "1.0" meets it too, so a missing piece does not count as
  // lower.
  EXPECT_TRUE(meets_minimum("1.0.0.9", "1.0.0"));
  EXPECT_FALSE(meets_minimum("0.99.99", "1.0.0"));
  EXPECT_TRUE(meets_minimum("1.0", "1.0.0"));
}

TEST(CliProbe, RecordJson) {
  OpenSpecCliStatus none;
  EXPECT_EQ(json::compact(to_json(none)),
            R"({"installed":false,"version":null,"meets_minimum":false,"minimum_version":"1.0.0"})");
  // Fields in order: installed, version, meets_minimum, minimum_version.
  OpenSpecCliStatus found{true, "1.2.3", true, "1.0.0"};
  EXPECT_EQ(json::compact(to_json(found)),
            R"({"installed":true,"version":"1.2.3","meets_minimum":true,"minimum_version":"1.0.0"})");
}

class FakeTools : public ::testing::Test {
 protected:
  // An executable shell script at `relative` below `dir`.
  std::string script(const TempDir& dir, const std::string& relative, const std::string& body) {
    // The shebang plus mode 0755 make the file directly runnable as a candidate.
    dir.write(relative, "#!/bin/sh\n" + body + "\n");
    std::string path = dir / relative;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Settings that look only where the test says.
  ProbeSettings isolated() const {
    ProbeSettings s;
    // bin is searched before the system folders.
    s.path = (bin / "") + ":/usr/bin:/bin";
    s.home = home.path();
    // Clearing shell, system paths and login shells leaves only the search path and home places
    // unless a test adds more.
    s.shell = std::nullopt;
    s.system_paths.clear();
    s.login_shells.clear();
    return s;
  }
  TempDir bin, home, other;
};

TEST_F(FakeTools, FoundOnTheSearchPath) {
  script(bin, "openspec", "[ \"$1\" = --version ] && echo 'openspec 1.2.3'");
  OpenSpecCliStatus s = probe_openspec_cli(isolated());
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.version, "1.2.3");
  EXPECT_TRUE(s.meets_minimum);
}

TEST_F(FakeTools, EmptyOutputIsInstalledWithoutVersion) {
  // A candidate that exits 0 with no output counts as installed without a version, and so does not
  // meet the minimum.
  script(bin, "openspec", "exit 0");
  OpenSpecCliStatus s = probe_openspec_cli(isolated());
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.version, std::nullopt);
  EXPECT_FALSE(s.meets_minimum);
}

TEST_F(FakeTools, FailingCandidatesArePassedOver) {
  // This script prints a version but exits 1, so it is passed over; the missing system path is
  // skipped and the next one answers.
  script(bin, "openspec", "echo 9.9.9; exit 1");
  ProbeSettings s = isolated();
  s.system_paths = {other / "missing/openspec", script(other, "sys/openspec", "echo v0.9.0")};
  OpenSpecCliStatus status = probe_openspec_cli(s);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.version, "0.9.0");
  EXPECT_FALSE(status.meets_minimum);
}

TEST_F(FakeTools, NothingWorks) {
  // The script kills itself, so no candidate succeeds and the status stays at its defaults.
  script(bin, "openspec", "kill -9 $$");
  OpenSpecCliStatus s = probe_openspec_cli(isolated());
  EXPECT_FALSE(s.installed);
  EXPECT_EQ(s.version, std::nullopt);
  EXPECT_FALSE(s.meets_minimum);
  EXPECT_EQ(s.minimum_version, "1.0.0");
}

TEST_F(FakeTools, HomePlacesInOrder) {
  script(home, ".volta/bin/openspec", "echo 4.0.0");
  script(home, ".local/share/pnpm/openspec", "exit 3");
  // pnpm's exit 3 is passed over and volta answers.
  EXPECT_EQ(probe_openspec_cli(isolated()).version, "4.0.0");
  script(home, ".npm-global/bin/openspec", "echo 3.0.0");
  // Once npm-global exists its 3.0.0 wins, so it is checked before volta.
  EXPECT_EQ(probe_openspec_cli(isolated()).version, "3.0.0");
}

TEST_F(FakeTools, NodeVersionManagers) {
  // nvm: a version without node is skipped; one with both runs the tool with its node.
  script(home, ".nvm/versions/node/v18/bin/openspec", "echo 1.0.0");
  // v18 has no node beside it and is skipped; v20's empty openspec is run through its node, which
  // echoes its second argument followed by 5.1.0, so the tool must be passed "--version" after its
  // path.
  script(home, ".nvm/versions/node/v20/bin/openspec", "");
  script(home, ".nvm/versions/node/v20/bin/node", "case \"$1\" in */v20/bin/openspec) echo \"$2 5.1.0\";; esac");
  OpenSpecCliStatus s = probe_openspec_cli(isolated());
  EXPECT_EQ(s.version, "5.1.0");

  TempDir fnm_home;
  script(fnm_home, ".fnm/node-versions/v22/installation/bin/openspec", "");
  // fnm's node answers 6.0.0 whatever it is asked.
  script(fnm_home, ".fnm/node-versions/v22/installation/bin/node", "echo 6.0.0");
  ProbeSettings settings = isolated();
  settings.home = fnm_home.path();
  EXPECT_EQ(probe_openspec_cli(settings).version, "6.0.0");
}

TEST_F(FakeTools, LoginShells) {
  ProbeSettings s = isolated();
  // The user's shell is run as "-lc 'openspec --version'"; with it unset, login shells are tried
  // in order and the missing one is skipped.
  s.shell = script(other, "myshell", "[ \"$1\" = -lc ] && [ \"$2\" = 'openspec --version' ] && echo 7.0.0");
  s.login_shells = {other / "no-such-shell"};
  EXPECT_EQ(probe_openspec_cli(s).version, "7.0.0");
  s.shell = std::nullopt;
  s.login_shells = {other / "no-such-shell", script(other, "fallback", "echo 8.0.0")};
  EXPECT_EQ(probe_openspec_cli(s).version, "8.0.0");
}

TEST_F(FakeTools, RelativeOrMissingHomeSkipsHomePlaces) {
  TempDir cwd;
  script(cwd, ".volta/bin/openspec", "echo 1.1.1");
  script(cwd, "rel/.volta/bin/openspec", "echo 1.1.1");
  // Moving into cwd means a home resolved relatively would find these scripts; the old directory
  // is restored before the checks.
  std::string saved = *fs::current_dir();
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  ProbeSettings s = isolated();
  s.home = std::nullopt;
  bool unset_found = probe_openspec_cli(s).installed;
  s.home = "rel";
  bool relative_found = probe_openspec_cli(s).installed;
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_FALSE(unset_found);
  EXPECT_FALSE(relative_found);
}

TEST_F(FakeTools, AHangingCandidateIsKilledAtItsLimit) {
  script(bin, "openspec", "sleep 30");
  ProbeSettings s = isolated();
  // The 30 s sleeper is killed at 300 ms and the next candidate still answers.
  s.candidate_limit = std::chrono::milliseconds(300);
  s.system_paths = {script(other, "sys/openspec", "echo 2.0.0")};
  auto start = std::chrono::steady_clock::now();
  OpenSpecCliStatus status = probe_openspec_cli(s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.version, "2.0.0");
  EXPECT_LT(took, std::chrono::seconds(20));  // not the sleeper's 30 s
}

TEST_F(FakeTools, AGrandchildHoldingTheOutputDoesNotDelayTheAnswer) {
  // The backgrounded sleep keeps the output pipe open, so the answer must not wait for it to
  // close.
  script(bin, "openspec", "sleep 30 & echo 1.4.0");
  ProbeSettings s = isolated();
  auto start = std::chrono::steady_clock::now();
  OpenSpecCliStatus status = probe_openspec_cli(s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.version, "1.4.0");
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(FakeTools, TheWholeProbeHasABudget) {
  script(bin, "openspec", "sleep 30");
  ProbeSettings s = isolated();
  s.candidate_limit = std::chrono::milliseconds(5000);
  s.budget = std::chrono::milliseconds(400);
  // The 400 ms budget runs out on the sleepers before b/openspec is reached, so the probe reports
  // nothing installed even though b would answer.
  s.system_paths = {script(other, "a/openspec", "sleep 30"), script(other, "b/openspec", "echo 1.0.0")};
  auto start = std::chrono::steady_clock::now();
  OpenSpecCliStatus status = probe_openspec_cli(s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(status.installed);
  EXPECT_LT(took, std::chrono::seconds(4));  // below one candidate's own limit
}

}  // namespace
}  // namespace brevora::agents
