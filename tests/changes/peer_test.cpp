// The same change archived by Brevora and by the OpenSpec command-line tool in
// two copies of one project: the main specs must hold the same requirements.
// And every change of the sample: what the tool refuses to merge, Brevora's
// archive preview warns of.

#include <gtest/gtest.h>

#include <algorithm>

#include "changes/archive.h"
#include "changes/delta_parser.h"
#include "changes/preview.h"
#include "project_tree.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/text.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;

// Main auth spec that both copies start from. Its three requirements let the delta below aim a
// different operation at each one.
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

// Uses each operation kind once. MODIFIED Login, REMOVED Legacy flow and the RENAMED Session all
// name requirements that kAuthSpec has. Only the ADDED name is new.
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

// Delta for a capability that has no main spec yet. Archiving must create
// openspec/specs/audit/spec.md from this ADDED block alone, which the comparison loop then reads.
const char* kAuditDelta = R"(## ADDED Requirements

### Requirement: Audit log
The system SHALL record every sign-in.

#### Scenario: Recorded
- **WHEN** a user signs in
- **THEN** an entry is written
)";

// The tests skip when nothing exists at this path.
std::string peer_cli() { return brevora::testing::built_program("peers/node_modules/.bin/openspec"); }

// Runs the tool in `project` with the given arguments.
process::Output run_peer(const std::string& project, const std::vector<std::string>& args) {
  process::Options options;
  options.cwd = project;
  // Caps a hung run, so the test fails instead of blocking the suite.
  options.time_limit = std::chrono::seconds(120);
  options.env["OPENSPEC_TELEMETRY"] = "0";
  // Colour is switched off through the environment, so the lines that merge_refusals matches carry
  // plain text.
  options.env["NO_COLOR"] = "1";
  std::vector<std::string> argv{peer_cli()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = process::run(argv, options);
  // A failed launch is recorded as a test failure, yet a default Output is returned so the
  // caller's own checks still run and report.
  EXPECT_TRUE(run) << run.error();
  return run ? *run : process::Output{};
}

void make_project(const std::string& root) {
  // ASSERT inside the lambda returns only from the lambda. A failed write therefore does not stop
  // make_project; the later comparisons fail instead.
  auto put = [&](const std::string& rel, const std::string& content) {
    std::string path = fs::join(root, rel);
    ASSERT_TRUE(fs::create_dir_all(fs::parent(path)));
    ASSERT_TRUE(fs::write(path, content));
  };
  put("openspec/specs/auth/spec.md", kAuthSpec);
  put("openspec/changes/add-2fa/proposal.md",
      "## Why\nUsers ask for a second factor, and the old sign-in page has to go.\n\n## What Changes\n- Two factor\n");
  // The only task is ticked, so the change has no incomplete tasks.
  put("openspec/changes/add-2fa/tasks.md", "## 1. Work\n- [x] 1.1 Build it\n");
  put("openspec/changes/add-2fa/specs/auth/spec.md", kAuthDelta);
  put("openspec/changes/add-2fa/specs/audit/spec.md", kAuditDelta);
  testing::init_repo(root);
  // Written after the commit, so the repository holds an uncommitted changed file. In the preview
  // tests, such a file is what makes the archive write trace blocks, which the end of the first
  // test checks for.
  put("src/login.cpp", "// changed\n");
}

// (name, text) of every requirement of a main spec, trace blocks and
// separator lines left out.
std::vector<std::pair<std::string, std::string>> requirements(const std::string& spec_path) {
  // An unreadable file gives empty text and so no requirements. The caller's
  // EXPECT_FALSE(mine.empty()) catches that on our side.
  std::string text = fs::read_text(spec_path).value_or("");
  // When the heading is absent, find returns npos and min clamps it to the size. substr then
  // yields an empty body instead of throwing.
  std::string body = text.substr(std::min(text.find("## Requirements"), text.size()));
  std::vector<std::pair<std::string, std::string>> out;
  for (const RequirementBlock& b : parse_requirement_blocks(body)) {
    std::string kept;
    bool in_trace = false;
    for (std::string_view line : text::lines(b.raw)) {
      // The order of the three checks drops both the opening and the closing line of a trace
      // block. The opening line sets in_trace before the keep test, and "-->" clears it only
      // after. Lines that are "---" and "## " headings are dropped too, so only shared wording is
      // compared.
      if (line.starts_with("<!-- @trace")) in_trace = true;
      if (!in_trace && line != "---" && !line.starts_with("## ")) kept.append(line).append("\n");
      if (in_trace && line.starts_with("-->")) in_trace = false;
    }
    // Trimming keeps trailing blank lines before the next block out of the comparison.
    out.emplace_back(b.name, std::string(text::trim(kept)));
  }
  return out;
}

TEST(Peer, SameRequirementsAsTheOpenSpecCli) {
  if (!fs::exists(peer_cli())) {
    GTEST_SKIP() << "OpenSpec CLI not installed at " << peer_cli()
                 << " (scripts/test.d/30-changes-peer.sh installs it from npm)";
  }
  // Each tool archives its own untouched copy of the same project.
  TempDir ours, theirs;
  make_project(ours.path());
  make_project(theirs.path());

  auto result = archive_change_full(Project::open(ours.path()), "add-2fa", false, false);
  ASSERT_TRUE(result) << result.error();
  process::Output cli = run_peer(theirs.path(), {"archive", "add-2fa", "-y"});
  ASSERT_TRUE(cli.success()) << cli.out << cli.err;

  // Covers both the modified capability and the newly created one. The (name, text) lists must
  // match in order, and ours must not be empty.
  for (const char* cap : {"auth", "audit"}) {
    std::string rel = std::string("openspec/specs/") + cap + "/spec.md";
    auto mine = requirements(ours / rel);
    auto peer = requirements(theirs / rel);
    EXPECT_FALSE(mine.empty()) << cap;
    EXPECT_EQ(mine, peer) << cap << "\n--- ours:\n" << ours.read(rel) << "\n--- theirs:\n" << theirs.read(rel);
  }
  // Ours must hold a trace block. That proves the equality above really went through the trace
  // stripping in requirements rather than comparing files that had none.
  EXPECT_NE(ours.read("openspec/specs/auth/spec.md").find("<!-- @trace"), std::string::npos);
}

// A refusal of the tool's merge that the preview must warn of: the tool's
// line and the start of the warning that names the same requirement.
struct Refusal {
  std::string line;
  // Prefix that at least one preview warning must begin with; line is kept only for the failure
  // message.
  std::string warning;
};

// The refusals of the kinds the preview warns of in the tool's output:
// "<capability> MODIFIED failed for header "### Requirement: <name>" - not
// found", "... - current spec contains scenario(s) not present in the modified
// block: "<a>", "<b>". The modified block has ..." and "<capability> ADDED
// failed for header "### Requirement: <name>" - already exists".
std::vector<Refusal> merge_refusals(const std::string& output) {
  // Each line is split at its first space into capability and rest. The rest must start with the
  // kind followed by this header text.
  const std::string header = " failed for header \"### Requirement: ";
  const std::string scenarios = "\" - current spec contains scenario(s) not present in the modified block: ";
  std::vector<Refusal> refusals;
  for (std::string_view line : text::lines(output)) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string capability(line.substr(0, space));
    std::string_view rest = line.substr(space + 1);
    // kind is a std::string, not a const char*, so kind + header concatenates.
    for (std::string kind : {"MODIFIED", "ADDED"}) {
      if (!rest.starts_with(kind + header)) continue;
      std::string_view tail = rest.substr(kind.size() + header.size());
      std::string prefix = capability + ": " + kind + " \"";
      // Example: `auth MODIFIED failed for header "### Requirement: Login" - not found` gives
      // capability "auth" and tail `Login" - not found`. The name is then "Login" and the prefix
      // is `auth: MODIFIED "Login" matches no requirement of the main spec`.
      if (kind == "MODIFIED" && tail.ends_with("\" - not found")) {
        std::string name(tail.substr(0, tail.size() - std::string_view("\" - not found").size()));
        refusals.push_back({std::string(line), prefix + name + "\" matches no requirement of the main spec"});
      } else if (kind == "MODIFIED" && tail.find(scenarios) != std::string_view::npos) {
        // The name is the tail up to this text, and the scenario list runs from after it to ". The
        // modified block has". If that sentence is absent, find gives npos and substr keeps the
        // whole remainder. For example, `A" - current spec ...: "One", "Two". The modified ...`
        // becomes `auth: MODIFIED "A" drops scenario(s) that the main spec has: "One", "Two"`.
        std::size_t at = tail.find(scenarios);
        std::string_view listed = tail.substr(at + scenarios.size());
        listed = listed.substr(0, listed.find(". The modified block has"));
        refusals.push_back({std::string(line), prefix + std::string(tail.substr(0, at)) +
                                                   "\" drops scenario(s) that the main spec has: " +
                                                   std::string(listed)});
      } else if (kind == "ADDED" && tail.ends_with("\" - already exists")) {
        // Lines of any other form push nothing, so the rest of the tool's output is ignored.
        std::string name(tail.substr(0, tail.size() - std::string_view("\" - already exists").size()));
        refusals.push_back({std::string(line), prefix + name + "\" already exists with other text"});
      }
    }
  }
  return refusals;
}

// A warning about what the merge would not apply (the validator's findings
// are the other warnings).
bool is_merge_warning(const std::string& warning) {
  // Warnings read "<capability>: <text>", and only the text after the first ": " is tested. "auth:
  // Duplicate requirement 'N' in ADDED section" returns false, while "auth: ADDED \"B\" already
  // exists..." returns true.
  std::size_t colon = warning.find(": ");
  if (colon == std::string::npos) return false;
  std::string_view text = std::string_view(warning).substr(colon + 2);
  for (const char* start : {"MODIFIED \"", "REMOVED \"", "RENAMED \"", "ADDED \"", "Failed to read spec for "}) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

TEST(Peer, PreviewWarnsOfWhatTheOpenSpecCliRefusesToMerge) {
  if (!fs::exists(peer_cli())) {
    GTEST_SKIP() << "OpenSpec CLI not installed at " << peer_cli()
                 << " (scripts/test.d/30-changes-peer.sh installs it from npm)";
  }
  BREVORA_REQUIRE_SAMPLE();
  // Each folder under the sample's openspec/changes is taken as one change to check.
  auto entries = fs::list_dir(fs::join(fs::join(brevora::testing::sample_project_source(), "openspec"), "changes"));
  ASSERT_TRUE(entries) << entries.error();
  std::size_t refusals_seen = 0;
  for (const fs::DirEntry& entry : *entries) {
    // The archive folder and plain files are passed over.
    if (entry.name == "archive" || !fs::is_dir(entry.path)) continue;
    SCOPED_TRACE(entry.name);
    // A fresh copy per change, because the tool's archive writes into the project. A shared copy
    // would let one change's merge alter the next.
    TempDir copy;
    brevora::testing::copy_sample_project(copy.path());
    // The preview runs before the tool, so it sees the same project that the tool then merges.
    auto preview = preview_archive(copy.path(), entry.name);
    process::Output cli = run_peer(copy.path(), {"archive", entry.name, "-y"});
    // A failed preview leaves no warnings. Every refusal then fails, and the message adds the
    // preview's error.
    std::vector<std::string> warnings = preview ? preview->warnings : std::vector<std::string>{};
    std::string shown;
    for (const std::string& w : warnings) shown.append("\n  ").append(w);
    for (const Refusal& refusal : merge_refusals(cli.out + cli.err)) {
      ++refusals_seen;
      // starts_with rather than equality, because a preview warning may go on past the shared
      // prefix, as with "... and will not be applied".
      bool warned = std::any_of(warnings.begin(), warnings.end(),
                                [&](const std::string& w) { return w.starts_with(refusal.warning); });
      EXPECT_TRUE(warned) << "the CLI refuses: " << refusal.line << "\nno preview warning begins with: "
                          << refusal.warning << "\npreview warnings:" << shown
                          << (preview ? "" : "\npreview failed: " + preview.error());
    }
    // The tool prints each note of its merge as "⚠️  Warning: <text>" (its
    // task count and proposal remarks are printed otherwise).
    bool clean = cli.success() && (cli.out + cli.err).find("\u26a0\ufe0f  Warning: ") == std::string::npos;
    // Merge warnings are forbidden only when the tool succeeded and printed no warning note;
    // validator findings may still appear.
    if (clean) {
      EXPECT_TRUE(std::none_of(warnings.begin(), warnings.end(), is_merge_warning))
          << "the CLI archives it cleanly, yet the preview warns:" << shown;
    }
  }
  // Without this check, a change in the tool's wording would leave every refusal unrecognised and
  // let the loop pass having checked nothing.
  EXPECT_GT(refusals_seen, 0u) << "no refusal of the CLI was recognised in any change of the sample";
}

}  // namespace
}  // namespace brevora::changes
