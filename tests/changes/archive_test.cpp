/*
 * Tests for archive_change_full and collect_changed_paths against a real git repository. Repo
 * builds a project with the auth spec, two commits and the change add-2fa holding delta specs for
 * auth and audit, and touch_code adds the kinds of changed files the trace blocks should or should
 * not list. The tests check the merged spec text with its trace blocks, the snapshot and its list
 * of created specs, the ticked task list and the move into the archive folder. They also check
 * that refusals before the first write leave the tree unchanged, that failures after it restore
 * what was written, and how snapshots left by earlier runs are kept, replaced or undone.
 */
#include "changes/archive.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "changes/trace_parser.h"
#include "project_tree.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/time.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;
using testing::git;
using testing::init_repo;
using testing::tree;
using Paths = std::vector<std::string>;

// Three requirements so the delta can modify Login, remove Legacy and rename Session, one
// operation each.
const std::string kAuthSpec =
    "# auth Specification\n\n## Purpose\nAuth.\n\n## Requirements\n\n### Requirement: Login\nUsers log in.\n\n"
    "### Requirement: Legacy\nOld.\n\n### Requirement: Session\nSessions.\n";

// One operation of each of the four kinds; with the single ADDED requirement of audit this gives
// the totals 2 added, 1 modified, 1 removed, 1 renamed.
const std::string kAuthDelta =
    "## ADDED Requirements\n### Requirement: Two factor\nCodes.\n\n## MODIFIED Requirements\n### Requirement: Login\n"
    "Users log in with a code.\n\n## REMOVED Requirements\n- `### Requirement: Legacy`\n\n## RENAMED Requirements\n"
    "- FROM: `### Requirement: Session`\n- TO: `### Requirement: User session`\n";

// Archive ids and snapshot folders are expected to begin with the local date in this form.
std::string today() { return time::format_local_now("%Y-%m-%d"); }

// A repository whose project holds the auth spec and the change add-2fa with
// two delta specs; `project` may be a subfolder of the repository.
struct Repo {
  TempDir dir;
  std::string root;
  // Equal to root, or a subfolder of it when the constructor is given one.
  std::string project;
  // Hash of the first commit, written into the starting-commit marker so that files committed
  // after it count as changed.
  std::string first_commit;

  explicit Repo(const std::string& sub = "") {
    root = dir.path();
    project = sub.empty() ? root : dir / sub;
    write("openspec/specs/auth/spec.md", kAuthSpec);
    write("src/tracked.cpp", "v1\n");
    init_repo(root);
    // Read from the branch ref file, which assumes init_repo committed on main; a missing file
    // gives an empty string.
    first_commit = std::string(fs::read_text(root + "/.git/refs/heads/main").value_or(""));
    // The ref file ends in a newline, which is cut off here.
    first_commit = first_commit.substr(0, first_commit.find('\n'));
    // The second commit adds committed.cpp, which appears in the changed paths only when the diff
    // starts at first_commit.
    write("src/committed.cpp", "x\n");
    git(root, "add -A && git commit -q -m second");
    // The change is written after both commits, so its files are untracked.
    write("openspec/changes/add-2fa/proposal.md", "# Proposal\n");
    // Five task lines with different markers: ticking turns the first two into [x], leaves c and d
    // as they are and leaves e, which has two spaces after the dash, unticked.
    write("openspec/changes/add-2fa/tasks.md", "- [ ] a\n  * [ ] b\n- [x] c\n- [X] d\n-  [ ] e\n");
    write("openspec/changes/add-2fa/specs/auth/spec.md", kAuthDelta);
    write("openspec/changes/add-2fa/specs/audit/spec.md", "## ADDED Requirements\n### Requirement: Audit log\nLogs.\n");
  }
  // Paths are given relative to the project and converted to root-relative paths for the TempDir.
  void write(const std::string& rel, const std::string& content) const { dir.write(rel_to_root(rel), content); }
  std::string read(const std::string& rel) const { return dir.read(rel_to_root(rel)); }
  std::string path(const std::string& rel) const { return fs::join(project, rel); }
  // With root /tmp/r and project /tmp/r/proj, "x" becomes "proj/x"; the +1 skips the slash.
  std::string rel_to_root(const std::string& rel) const {
    return project == root ? rel : project.substr(root.size() + 1) + "/" + rel;
  }
  // Sets up every kind of change at once: a starting marker, a staged new file, a modified tracked
  // file, a test file, a non-ASCII name, a .claude file and a name containing the comment closer;
  // the last two are expected in no trace block.
  void touch_code() const {
    write(".brevora/changes/add-2fa.started", first_commit + "\n");
    write("src/staged.cpp", "s\n");
    // Staged in the index, so it is listed through the staged changes rather than as untracked.
    git(project, "add src/staged.cpp");
    write("src/tracked.cpp", "v2\n");
    write("tests/unit/login_test.py", "t\n");
    write("src/\xc3\xbcn\xc3\xaf.cpp", "u\n");
    write(".claude/settings.json", "{}");
    write("notes-->odd.cpp", "n");
  }
};

TEST(Archive, MergesWithTraceBlocksSnapshotsAndCreatedList) {
  Repo repo;
  repo.touch_code();
  // Merges the specs (skip_specs false) and ticks the tasks (last argument true).
  auto result = archive_change_full(Project::open(repo.project), "add-2fa", false, true);
  ASSERT_TRUE(result) << result.error();
  const std::string name = today() + "-add-2fa";
  EXPECT_EQ(result->archived_id, name);
  // Compared as sets: the order of applied_specs is not checked.
  EXPECT_EQ(std::set<std::string>(result->applied_specs.begin(), result->applied_specs.end()),
            (std::set<std::string>{"auth", "audit"}));
  EXPECT_TRUE(result->snapshot_created);
  EXPECT_EQ((std::vector<uint64_t>{result->total_added, result->total_modified, result->total_removed,
                                   result->total_renamed}),
            (std::vector<uint64_t>{2, 1, 1, 1}));

  // Code paths sorted, the file under tests/ listed separately, updated with today's date; the
  // .claude file and the name with the comment closer are absent.
  const std::string block = "<!-- @trace\nsource: add-2fa\nupdated: " + today() +
                            "\ncode:\n  - src/committed.cpp\n  - src/staged.cpp\n  - src/tracked.cpp\n"
                            "  - src/\xc3\xbcn\xc3\xaf.cpp\ntests:\n  - tests/unit/login_test.py\n-->";
  // Login is modified in place, Legacy is gone, Session keeps its body under its new name, and Two
  // factor is appended; each touched requirement is followed by the same trace block, separated
  // from the next requirement by a rule.
  EXPECT_EQ(repo.read("openspec/specs/auth/spec.md"),
            "# auth Specification\n\n## Purpose\nAuth.\n\n## Requirements\n\n### Requirement: Login\n"
            "Users log in with a code.\n\n\n" + block + "\n\n---\n### Requirement: User session\nSessions.\n\n\n" +
                block + "\n\n---\n### Requirement: Two factor\nCodes.\n\n" + block);
  // A spec that did not exist gets a generated header with a placeholder Purpose naming the
  // change.
  EXPECT_EQ(repo.read("openspec/specs/audit/spec.md"),
            "# audit Specification\n\n## Purpose\n\nTBD - created by archiving change 'add-2fa'. Update Purpose after "
            "archive.\n\n## Requirements\n\n### Requirement: Audit log\nLogs.\n\n" + block);
  auto traces = parse_trace_blocks(repo.read("openspec/specs/auth/spec.md"));
  ASSERT_EQ(traces.size(), 3u);
  // Block 1 belongs to the renamed requirement, so its trace carries the new name.
  EXPECT_EQ(traces[1].requirement, "User session");
  EXPECT_EQ(traces[1].traces[0].tests, Paths{"tests/unit/login_test.py"});

  const std::string snapshot = ".brevora/snapshots/" + name;
  // The snapshot holds the pre-merge auth spec; audit has no copy because it did not exist, and
  // created_specs.json records it instead.
  EXPECT_EQ(repo.read(snapshot + "/specs/auth/spec.md"), kAuthSpec);
  EXPECT_FALSE(fs::exists(repo.path(snapshot + "/specs/audit")));
  EXPECT_EQ(repo.read(snapshot + "/created_specs.json"), "[\"audit\"]");
  // Archiving creates .gitignore listing the .brevora folder.
  EXPECT_EQ(repo.read(".gitignore"), ".brevora/\n");
  EXPECT_FALSE(fs::exists(repo.path("openspec/changes/add-2fa")));
  EXPECT_EQ(repo.read("openspec/changes/archive/" + name + "/tasks.md"),
            "- [x] a\n  * [x] b\n- [x] c\n- [X] d\n-  [ ] e\n");
  EXPECT_EQ(repo.read("openspec/changes/archive/" + name + "/proposal.md"), "# Proposal\n");
  // The starting-commit marker is removed once the change is archived.
  EXPECT_FALSE(fs::lexists(repo.path(".brevora/changes/add-2fa.started")));
}

// The project is the folder proj inside the repository; outside.cpp at the repository root must
// not be listed, and paths are relative to the project.
TEST(Archive, ProjectBelowTheRepositoryRoot) {
  Repo repo("proj");
  repo.dir.write("outside.cpp", "o\n");
  repo.write("src/in.cpp", "i\n");
  EXPECT_EQ(collect_changed_paths(repo.project, "add-2fa"), Paths{"src/in.cpp"});
  auto result = archive_change_full(Project::open(repo.project), "add-2fa", false, false);
  ASSERT_TRUE(result) << result.error();
  auto traces = parse_trace_blocks(repo.read("openspec/specs/audit/spec.md"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].traces[0].code, Paths{"src/in.cpp"});
  // Ticking is off here, so the archived task list keeps its first line unticked.
  EXPECT_EQ(repo.read("openspec/changes/archive/" + today() + "-add-2fa/tasks.md").substr(0, 7), "- [ ] a");
}

// Names that git would quote in its output (quotes, backslash, tab, leading and trailing spaces)
// come back unchanged and sorted; the file under openspec/ is left out.
TEST(Archive, PathsThatGitQuotesAreTakenAsTheyAre) {
  Repo repo;
  repo.write("src/say\"hi\".ts", "q\n");
  repo.write("src/back\\slash.ts", "b\n");
  repo.write("src/tab\there.ts", "t\n");
  repo.write("openspec/q\"uote\".md", "o\n");
  repo.write(".claude/a\"b\".json", "{}");
  repo.write(" lead and trail .ts ", "s\n");
  EXPECT_EQ(collect_changed_paths(repo.project, "add-2fa"),
            (Paths{" lead and trail .ts ", ".claude/a\"b\".json", "src/back\\slash.ts", "src/say\"hi\".ts",
                   "src/tab\there.ts"}));

  auto result = archive_change_full(Project::open(repo.project), "add-2fa", false, false);
  ASSERT_TRUE(result) << result.error();
  const std::string audit = repo.read("openspec/specs/audit/spec.md");
  // The tab name and the .claude file are listed by collect_changed_paths but left out of the
  // audit trace block.
  EXPECT_TRUE(audit.ends_with("code:\n  -  lead and trail .ts \n  - src/back\\slash.ts\n  - src/say\"hi\".ts\n-->"))
      << audit;
}

// core.fsmonitor points at a script that creates a file; if the file is absent afterwards,
// collecting paths did not run the configured monitor.
TEST(Archive, TheProjectsGitConfigurationStartsNoCommand) {
  Repo repo;
  const std::string ran = repo.dir / "monitor-ran";
  repo.write("monitor.sh", "#!/bin/sh\ntouch '" + ran + "'\n");
  git(repo.root, "config core.fsmonitor '" + (repo.dir / "monitor.sh") + "' && chmod +x monitor.sh");
  repo.write("src/new.cpp", "n\n");
  Paths paths = collect_changed_paths(repo.project, "add-2fa");
  EXPECT_NE(std::find(paths.begin(), paths.end(), "src/new.cpp"), paths.end());
  EXPECT_FALSE(fs::lexists(ran));
}

// Only a full or shortened hash, with surrounding whitespace allowed, is taken as the start; a
// missing commit, a leading dash, a revision expression, option-like text and an empty marker all
// fall back to no start, so committed.cpp is not listed.
TEST(Archive, StartingCommitMarkerIsUsedOnlyWhenItIsAHash) {
  Repo repo;
  struct Case {
    std::string marker;
    bool committed_listed;
  };
  const Case cases[] = {
      {repo.first_commit, true},
      {"  " + repo.first_commit.substr(0, 7) + "\n", true},
      {"deadbeefdeadbeef", false},  // no such commit: that run is ignored
      {"-" + repo.first_commit, false},
      {"HEAD~1", false},
      {"--output=/tmp/x", false},
      {"", false},
  };
  repo.write("src/new.cpp", "n\n");
  for (const auto& c : cases) {
    repo.write(".brevora/changes/add-2fa.started", c.marker);
    Paths paths = collect_changed_paths(repo.project, "add-2fa");
    bool listed = std::find(paths.begin(), paths.end(), "src/committed.cpp") != paths.end();
    EXPECT_EQ(listed, c.committed_listed) << c.marker;
    // The untracked new file is listed whatever the marker.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "src/new.cpp"), paths.end()) << c.marker;
    // Paths under .brevora/ and openspec/ are never reported as changed.
    for (const auto& p : paths) EXPECT_FALSE(p.starts_with(".brevora/") || p.starts_with("openspec/")) << p;
  }
}

TEST(Archive, SkippedSpecsNoDeltaSpecsAndNoRepository) {
  struct Case {
    const char* what;
    bool skip_specs;
    bool drop_delta_specs;
    bool repository;
    // Defaults to false so the first three cases run without ticking.
    bool tick = false;
  };
  const Case cases[] = {
      {"skip specs", true, false, true},
      {"no delta specs", false, true, true},
      {"not a repository", false, false, false},
      // The record of tasks.md before the tick goes with the folders made for it.
      {"skip specs, ticking", true, false, true, true},
      {"no delta specs, ticking", false, true, true, true},
  };
  for (const auto& c : cases) {
    Repo repo;
    repo.touch_code();
    // Deleting .git makes the project no longer a repository.
    if (!c.repository) {
      ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), repo.root + "/.git"));
    }
    if (c.drop_delta_specs) {
      ASSERT_TRUE(fs::remove_dir_all(fs::WriteScope::anywhere(), repo.path("openspec/changes/add-2fa/specs")));
    }
    auto before = tree(repo.project);
    auto result = archive_change_full(Project::open(repo.project), "add-2fa", c.skip_specs, c.tick);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    const std::string archived = "openspec/changes/archive/" + today() + "-add-2fa";
    // Unticked, "- [ ] a" contains "[ ] a" at offset 2; ticked, it is not found.
    EXPECT_EQ(repo.read(archived + "/tasks.md").find("[ ] a"), c.tick ? std::string::npos : 2) << c.what;
    if (c.repository) {
      // With skipped specs or no delta specs the result reports nothing applied, no snapshot and
      // zero totals, and neither the specs, the snapshot folder nor .gitignore are touched.
      EXPECT_EQ(json::compact(to_json(*result)),
                "{\"archived_id\":\"" + today() +
                    "-add-2fa\",\"applied_specs\":[],\"snapshot_created\":false,\"total_added\":0,"
                    "\"total_modified\":0,\"total_removed\":0,\"total_renamed\":0}")
          << c.what;
      EXPECT_EQ(repo.read("openspec/specs/auth/spec.md"), kAuthSpec) << c.what;
      EXPECT_FALSE(fs::lexists(repo.path(".brevora/snapshots"))) << c.what;
      EXPECT_FALSE(fs::lexists(repo.path(".gitignore"))) << c.what;
    } else {
      // Without git there are no changed files and so no trace blocks.
      EXPECT_TRUE(result->snapshot_created);
      std::string auth = repo.read("openspec/specs/auth/spec.md");
      EXPECT_EQ(auth.find("@trace"), std::string::npos);
      // The added requirement ends the file with no trace block after it.
      EXPECT_TRUE(auth.ends_with("Codes.\n")) << auth;
    }
    // In every case the change is still moved to the archive and its starting marker removed.
    EXPECT_TRUE(fs::is_dir(repo.path("openspec/changes/archive/" + today() + "-add-2fa"))) << c.what;
    EXPECT_FALSE(fs::lexists(repo.path(".brevora/changes/add-2fa.started"))) << c.what;
  }
}

// Each case prepares the repository, records the project tree, runs an archive that would tick
// tasks, and expects the given error and an identical tree.
TEST(Archive, RefusalsBeforeTheFirstWriteChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(const Repo&)> arrange;
    std::string id;
    std::string error;
  };
  const std::string delta = "openspec/changes/add-2fa/specs/auth/spec.md";
  const Case cases[] = {
      {"missing change", [](const Repo&) {}, "nope", "Change 'nope' does not exist"},
      {"dot dot", [](const Repo&) {}, "..", "Change '..' does not exist"},
      {"dot", [](const Repo&) {}, ".", "Change '.' does not exist"},
      {"empty", [](const Repo&) {}, "", "Change '' does not exist"},
      {"slash", [](const Repo& r) { r.write("openspec/changes/a/b/x", "x"); }, "a/b", "Change 'a/b' does not exist"},
      {"the folder of the archived changes",
       [](const Repo& r) { r.write("openspec/changes/archive/2025-01-01-old/specs/auth/spec.md", kAuthDelta); },
       "archive", "Change 'archive' does not exist"},
      {"archive exists",
       [](const Repo& r) { r.write("openspec/changes/archive/" + today() + "-add-2fa/x", "x"); }, "add-2fa",
       "Archived change '" + today() + "-add-2fa' already exists"},
      {"delta spec unreadable",
       [&](const Repo& r) { r.write(delta, "\xff"); }, "add-2fa",
       "Failed to read delta spec: stream did not contain valid UTF-8"},
      {"delta spec does not parse", [&](const Repo& r) { r.write(delta, "## Purpose\nx\n"); }, "add-2fa",
       "Failed to parse delta spec: Invalid format: Delta spec must contain at least one operation (ADDED, MODIFIED, "
       "REMOVED, or RENAMED)"},
      {"validation", [&](const Repo& r) {
         // The same name twice under ADDED and again under REMOVED yields two findings, both
         // reported in one message.
         r.write(delta, "## ADDED Requirements\n### Requirement: \"X\"\n### Requirement: \"X\"\n## REMOVED Requirements\n"
                        "### Requirement: \"X\"\n");
       },
       "add-2fa",
       "Validation failed for auth: [DuplicateInSection { name: \"\\\"X\\\"\", section: \"ADDED\" }, "
       "CrossSectionConflict { name: \"\\\"X\\\"\", sections: (\"ADDED\", \"REMOVED\") }]"},
      {"main spec not UTF-8", [](const Repo& r) { r.write("openspec/specs/auth/spec.md", "caf\xe9\n"); }, "add-2fa",
       "Failed to read spec for auth: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    Repo repo;
    c.arrange(repo);
    const auto before = tree(repo.project);
    auto result = archive_change_full(Project::open(repo.project), c.id, false, true);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // Equal trees mean no file or folder was created, moved or deleted.
    EXPECT_EQ(tree(repo.project), before) << c.what;
  }
}

// Each failure happens after writing has begun; the openspec tree, including the task list that
// was already ticked, and the snapshots folder must match their state before the run.
TEST(Archive, FailuresAfterTheFirstWriteSetBackWhatWasWritten) {
  struct Case {
    const char* what;
    std::function<void(const Repo&)> arrange;
    std::string error;
  };
  const std::string name = today() + "-add-2fa";
  const Case cases[] = {
      {"tasks unreadable", [](const Repo& r) { r.write("openspec/changes/add-2fa/tasks.md", "\xff"); },
       "Failed to read tasks.md: stream did not contain valid UTF-8"},
      {"gitignore is a folder", [](const Repo& r) { r.dir.mkdir(r.rel_to_root(".gitignore")); },
       "Is a directory (os error 21)"},
      {"new spec cannot be written",
       [](const Repo& r) {
         // A dangling symlink in place of the new spec, so writing audit fails.
         ASSERT_TRUE(fs::create_dir_all(r.path("openspec/specs/audit")));
         ::symlink("/nonexistent-folder/spec.md", r.path("openspec/specs/audit/spec.md").c_str());
       },
       "Failed to write spec for audit: No such file or directory (os error 2)"},
      {"snapshot folder blocked", [&](const Repo& r) { r.write(".brevora/snapshots/" + name, "a file"); },
       "File exists (os error 17)"},
      // The move fails after every main spec was merged.
      {"archive root is a file", [](const Repo& r) { r.write("openspec/changes/archive", "a file"); },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    Repo repo;
    c.arrange(repo);
    // tree returns an empty list for a folder that does not exist, so a snapshots folder that was
    // absent must stay absent.
    const auto openspec = tree(repo.path("openspec"));
    const auto snapshots = tree(repo.path(".brevora/snapshots"));
    auto result = archive_change_full(Project::open(repo.project), "add-2fa", false, true);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // The main specs, the ticked task list and the archive root as before,
    // the snapshot gone.
    EXPECT_EQ(tree(repo.path("openspec")), openspec) << c.what;
    EXPECT_EQ(tree(repo.path(".brevora/snapshots")), snapshots) << c.what;
  }
}

// A snapshot left at the archive's own path: unfinished, its copies are the
// only pre-merge versions and are never replaced; complete without an
// archive folder (an undo or a deletion cut short), it records nothing to
// undo and goes first.
TEST(Archive, EarlierSnapshotIsNeverClobbered) {
  // unfinished places the marker file; auth_copy and created are the snapshot contents expected
  // afterwards.
  struct Case {
    const char* what;
    bool unfinished;
    std::string auth_copy;
    std::string created;
  };
  const Case cases[] = {
      {"unfinished", true, "original auth\n", "[\"audit\"]"},
      {"left by a cut-short undo", false, kAuthSpec, "[\"audit\"]"},
  };
  for (const auto& c : cases) {
    Repo repo;
    const std::string snapshot = ".brevora/snapshots/" + today() + "-add-2fa";
    // An earlier run that stopped after rewriting auth left its copy behind.
    if (c.unfinished) repo.write(snapshot + "/unfinished", "");
    // The copy and the created list differ from this run's, showing whether the earlier snapshot
    // is kept or replaced.
    repo.write(snapshot + "/specs/auth/spec.md", "original auth\n");
    repo.write(snapshot + "/specs/gone/spec.md", "gone\n");
    repo.write(snapshot + "/created_specs.json", "[\"gone\"]");
    auto result = archive_change_full(Project::open(repo.project), "add-2fa", false, false);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    // An unfinished snapshot keeps its copy; a complete one is removed first and its copy replaced
    // by the current auth spec.
    EXPECT_EQ(repo.read(snapshot + "/specs/auth/spec.md"), c.auth_copy) << c.what;
    // gone is not in this run's changes, so its copy is dropped in both cases.
    EXPECT_FALSE(fs::lexists(repo.path(snapshot + "/specs/gone"))) << c.what;
    EXPECT_EQ(repo.read(snapshot + "/created_specs.json"), c.created) << c.what;
  }
}

// An earlier run of another day, of a version that recorded no digests,
// stopped after merging auth and creating a spec that the change no longer
// has, left its unfinished snapshot: this run undoes it first.
TEST(Archive, AnUnfinishedSnapshotIsTakenOver) {
  struct Case {
    const char* what;
    bool skip_specs;
  };
  const Case cases[] = {{"merging", false}, {"skipping the specs", true}};
  for (const auto& c : cases) {
    Repo repo;
    // Named with an earlier date, so it is not at this run's snapshot path.
    const std::string earlier = ".brevora/snapshots/2020-01-01-add-2fa";
    repo.write(earlier + "/unfinished", "");
    repo.write(earlier + "/specs/auth/spec.md", kAuthSpec);
    repo.write(earlier + "/created_specs.json", "[\"dropped\"]");
    repo.write("openspec/specs/auth/spec.md", "half merged\n");
    repo.write("openspec/specs/dropped/spec.md", "made by the earlier run\n");
    repo.write("openspec/specs/auth/.spec.md.0123456789ab.tmp", "cut");

    auto result = archive_change_full(Project::open(repo.project), "add-2fa", c.skip_specs, false);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_FALSE(fs::lexists(repo.path(earlier))) << c.what;
    EXPECT_FALSE(fs::lexists(repo.path("openspec/specs/dropped"))) << c.what;
    EXPECT_FALSE(fs::lexists(repo.path("openspec/specs/auth/.spec.md.0123456789ab.tmp"))) << c.what;
    const std::string snapshot = ".brevora/snapshots/" + today() + "-add-2fa";
    // When skipping specs the undo still restores auth, but no new snapshot is made.
    if (c.skip_specs) {
      EXPECT_FALSE(result->snapshot_created);
      EXPECT_EQ(repo.read("openspec/specs/auth/spec.md"), kAuthSpec);
      EXPECT_FALSE(fs::lexists(repo.path(snapshot)));
      continue;
    }
    // Merged from the copy, as one run from the start would have.
    std::string auth = repo.read("openspec/specs/auth/spec.md");
    EXPECT_NE(auth.find("### Requirement: User session"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("half merged"), std::string::npos) << auth;
    // The rename is counted, so the merge started from the restored copy.
    EXPECT_EQ(result->total_renamed, 1u);
    EXPECT_EQ(repo.read(snapshot + "/specs/auth/spec.md"), kAuthSpec);
    EXPECT_EQ(repo.read(snapshot + "/created_specs.json"), "[\"audit\"]");
    EXPECT_FALSE(fs::lexists(repo.path(snapshot + "/unfinished")));
  }
}

}  // namespace
}  // namespace brevora::changes
