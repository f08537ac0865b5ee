// The same change archived by Brevora and by the OpenSpec command-line tool in
// two copies of one project: the main specs must hold the same requirements.

#include <gtest/gtest.h>

#include "changes/archive.h"
#include "changes/delta_parser.h"
#include "project_tree.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/text.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;

const char* kAuthSpec = R"(# auth Specification

## Purpose
Authentication for every user of the system.

## Requirements

### Requirement: Login
The system SHALL let users log in.

#### Scenario: Log in
- **WHEN** a user gives a valid password
- **THEN** the user is logged in

### Requirement: Legacy flow
The system SHALL support the old sign-in page.

#### Scenario: Old page
- **WHEN** a user opens the old page
- **THEN** it is shown

### Requirement: Session
The system SHALL keep a session for each user.

#### Scenario: Session kept
- **WHEN** a user comes back
- **THEN** the session is still there
)";

const char* kAuthDelta = R"(## ADDED Requirements

### Requirement: Two factor
The system SHALL ask for a one-time code after the password.

#### Scenario: Code asked
- **WHEN** a user gives a valid password
- **THEN** a one-time code is asked

## MODIFIED Requirements

### Requirement: Login
The system SHALL let users log in with a password and a code.

#### Scenario: Log in
- **WHEN** a user gives a valid password and code
- **THEN** the user is logged in

## REMOVED Requirements

### Requirement: Legacy flow
**Reason**: The old page is gone.

## RENAMED Requirements

- FROM: `### Requirement: Session`
- TO: `### Requirement: User session`
)";

const char* kAuditDelta = R"(## ADDED Requirements

### Requirement: Audit log
The system SHALL record every sign-in.

#### Scenario: Recorded
- **WHEN** a user signs in
- **THEN** an entry is written
)";

std::string peer_cli() { return brevora::testing::built_program("peers/node_modules/.bin/openspec"); }

void make_project(const std::string& root) {
  auto put = [&](const std::string& rel, const std::string& content) {
    std::string path = fs::join(root, rel);
    ASSERT_TRUE(fs::create_dir_all(fs::parent(path)));
    ASSERT_TRUE(fs::write(path, content));
  };
  put("openspec/specs/auth/spec.md", kAuthSpec);
  put("openspec/changes/add-2fa/proposal.md",
      "## Why\nUsers ask for a second factor, and the old sign-in page has to go.\n\n## What Changes\n- Two factor\n");
  put("openspec/changes/add-2fa/tasks.md", "## 1. Work\n- [x] 1.1 Build it\n");
  put("openspec/changes/add-2fa/specs/auth/spec.md", kAuthDelta);
  put("openspec/changes/add-2fa/specs/audit/spec.md", kAuditDelta);
  testing::init_repo(root);
  put("src/login.cpp", "// changed\n");
}

// (name, text) of every requirement of a main spec, trace blocks and
// separator lines left out.
std::vector<std::pair<std::string, std::string>> requirements(const std::string& spec_path) {
  std::string text = fs::read_text(spec_path).value_or("");
  std::string body = text.substr(std::min(text.find("## Requirements"), text.size()));
  std::vector<std::pair<std::string, std::string>> out;
  for (const RequirementBlock& b : parse_requirement_blocks(body)) {
    std::string kept;
    bool in_trace = false;
    for (std::string_view line : text::lines(b.raw)) {
      if (line.starts_with("<!-- @trace")) in_trace = true;
      if (!in_trace && line != "---" && !line.starts_with("## ")) kept.append(line).append("\n");
      if (in_trace && line.starts_with("-->")) in_trace = false;
    }
    out.emplace_back(b.name, std::string(text::trim(kept)));
  }
  return out;
}

TEST(Peer, SameRequirementsAsTheOpenSpecCli) {
  if (!fs::exists(peer_cli())) {
    GTEST_SKIP() << "OpenSpec CLI not installed at " << peer_cli()
                 << " (scripts/test.d/30-changes-peer.sh installs it from npm)";
  }
  TempDir ours, theirs;
  make_project(ours.path());
  make_project(theirs.path());

  auto result = archive_change_full(ours.path(), "add-2fa", false, false);
  ASSERT_TRUE(result) << result.error();
  process::Options options;
  options.cwd = theirs.path();
  options.time_limit = std::chrono::seconds(120);
  options.env["OPENSPEC_TELEMETRY"] = "0";
  options.env["NO_COLOR"] = "1";
  auto cli = process::run({peer_cli(), "archive", "add-2fa", "-y"}, options);
  ASSERT_TRUE(cli) << cli.error();
  ASSERT_TRUE(cli->success()) << cli->out << cli->err;

  for (const char* cap : {"auth", "audit"}) {
    std::string rel = std::string("openspec/specs/") + cap + "/spec.md";
    auto mine = requirements(ours / rel);
    auto peer = requirements(theirs / rel);
    EXPECT_FALSE(mine.empty()) << cap;
    EXPECT_EQ(mine, peer) << cap << "\n--- ours:\n" << ours.read(rel) << "\n--- theirs:\n" << theirs.read(rel);
  }
  EXPECT_NE(ours.read("openspec/specs/auth/spec.md").find("<!-- @trace"), std::string::npos);
}

}  // namespace
}  // namespace brevora::changes
