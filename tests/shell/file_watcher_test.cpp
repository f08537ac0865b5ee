#include "shell/file_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <set>

#include "search/connection.h"
#include "search/index_support.h"
#include "search/search_command.h"
#include "search/watch.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "shell/recording_app.h"
#include "util/fs.h"

namespace brevora::shell {
namespace {

using brevora::testing::eventually;
using brevora::testing::RecordingApp;
using brevora::testing::sh;
using brevora::testing::TempDir;

struct Step {
  std::string project;
  std::string path;
  bool removed;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.path << (s.removed ? " removed" : "") << "}";
}

class FileWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    project = dir / "proj";
    dir.mkdir("proj/openspec/specs/auth");
    dir.write("proj/openspec/specs/auth/spec.md", "# Auth\n");
    step = [this](const std::string& p, const std::vector<search::WatchedPath>& paths, bool) {
      std::lock_guard lock(mutex);
      for (const auto& [path, removed] : paths) {
        if (fs::file_name(path).starts_with("settle-")) {
          if (path == marker && !removed) events_before_marker = app.events().size();
          continue;
        }
        steps.push_back({p, path, removed});
      }
    };
  }
  void TearDown() override { stop_file_watcher(); }
  std::vector<Step> taken() {
    std::lock_guard lock(mutex);
    return steps;
  }
  // Waits until `n` steps arrived, then for a marker file moved in after
  // them. The watcher reports in order and holds a moved-in file until it has
  // been quiet, so by the marker's step every stray step and event of what
  // came before has arrived.
  std::vector<Step> settle(std::size_t n) {
    eventually([&] { return taken().size() >= n; });
    std::string name = "settle-" + std::to_string(++markers) + ".md";
    {
      std::lock_guard lock(mutex);
      marker = spec(name);
      events_before_marker.reset();
    }
    dir.write("outside/" + name, "");
    sh("mv '" + dir / ("outside/" + name) + "' '" + spec(name) + "'");
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return events_before_marker.has_value();
    })) << "no step for " << name;
    EXPECT_TRUE(app.wait_for(counted_events() + 1));  // the marker's own event
    return taken();
  }
  void reset() {
    std::lock_guard lock(mutex);
    steps.clear();
    app.clear();
    events_before_marker.reset();
  }
  // The events before the last marker (all of them without one).
  std::size_t counted_events() {
    std::lock_guard lock(mutex);
    return events_before_marker.value_or(app.events().size());
  }
  std::size_t changed_events() {
    auto events = app.events();
    std::size_t n = counted_events();
    for (std::size_t i = 0; i < n && i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "openspec-changed");
      EXPECT_TRUE(events[i].payload.is_null());
    }
    return std::min(n, events.size());
  }
  std::string spec(const std::string& rel) { return project + "/openspec/" + rel; }

  TempDir dir;
  std::string project;
  RecordingApp app;
  IndexStep step;  // records what reaches the index
  std::mutex mutex;
  std::vector<Step> steps;
  std::string marker;                                // the settle marker awaited
  std::optional<std::size_t> events_before_marker;  // app events when its step came
  int markers = 0;
};

TEST_F(FileWatcher, ASaveIsIndexedOnceAndOnlyMarkdownPathsAreIndexed) {
  ASSERT_TRUE(start_file_watcher(app, project, step));
  struct Case {
    std::string rel;
    bool indexed;
  };
  const Case cases[] = {
      {"specs/auth/spec.md", true},  {"specs/auth/NOTES.MD", false}, {"specs/auth/a.b.md", true},
      {"specs/auth/.md", false},     {"config.yaml", false},         {"specs/auth/spec.markdown", false},
  };
  for (const Case& c : cases) {
    reset();
    // A save as editors do it: open, several writes, close.
    sh("{ echo one; echo two; echo three; } > '" + spec(c.rel) + "'");
    std::vector<Step> got = settle(c.indexed ? 1 : 0);
    std::vector<Step> want;
    if (c.indexed) want.push_back({project, spec(c.rel), false});
    EXPECT_EQ(got, want) << c.rel;
    EXPECT_EQ(changed_events(), 1u) << c.rel;
  }
}

TEST_F(FileWatcher, DeleteAndRenameReachTheIndexAsRemovals) {
  ASSERT_TRUE(start_file_watcher(app, project, step));
  sh("rm '" + spec("specs/auth/spec.md") + "'");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("specs/auth/spec.md"), true}}));

  dir.write("proj/openspec/specs/auth/old.md", "x");
  settle(1);
  reset();
  sh("mv '" + spec("specs/auth/old.md") + "' '" + spec("specs/auth/new.md") + "'");
  std::vector<Step> got = settle(2);
  std::vector<Step> want = {{project, spec("specs/auth/old.md"), true}, {project, spec("specs/auth/new.md"), false}};
  EXPECT_EQ(got, want);
}

TEST_F(FileWatcher, NewFoldersAreWatchedWithWhatTheyAlreadyHold) {
  ASSERT_TRUE(start_file_watcher(app, project, step));
  // Built outside, then moved in whole: its files never had an event here.
  dir.write("staging/billing/spec.md", "# Billing\n");
  sh("mv '" + dir / "staging/billing" + "' '" + spec("specs/") + "'");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("specs/billing/spec.md"), false}}));
  reset();
  dir.write("proj/openspec/specs/billing/spec.md", "# Billing v2\n");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("specs/billing/spec.md"), false}}));
  reset();
  sh("mkdir -p '" + spec("changes/add-x/specs/a") + "' && echo d > '" + spec("changes/add-x/specs/a/spec.md") + "'");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("changes/add-x/specs/a/spec.md"), false}}));
}

TEST_F(FileWatcher, WatchingResumesWhenTheFolderIsRemovedAndMadeAgain) {
  ASSERT_TRUE(start_file_watcher(app, project, step));
  // What an import does: the whole folder goes, a new one is extracted.
  sh("rm -rf '" + project + "/openspec' && mkdir -p '" + spec("specs/auth") + "' && echo new > '" +
     spec("specs/auth/spec.md") + "'");
  std::vector<Step> got = settle(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (Step{project, spec("specs/auth/spec.md"), false}));
  reset();
  dir.write("proj/openspec/specs/auth/spec.md", "# changed later\n");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("specs/auth/spec.md"), false}}));
}

TEST_F(FileWatcher, ALinkCycleIsWatchedOnce) {
  sh("ln -s .. '" + spec("specs/up") + "'");
  ASSERT_TRUE(start_file_watcher(app, project, step));
  dir.write("proj/openspec/specs/auth/spec.md", "# again\n");
  EXPECT_EQ(settle(1), (std::vector<Step>{{project, spec("specs/auth/spec.md"), false}}));
}

TEST_F(FileWatcher, StartTwiceStopTwiceAndProjectsWithoutTheFolder) {
  ASSERT_TRUE(start_file_watcher(app, project, step));
  ASSERT_TRUE(start_file_watcher(app, project, step));
  dir.write("proj/openspec/specs/auth/spec.md", "# one watcher\n");
  EXPECT_EQ(settle(1).size(), 1u);
  EXPECT_EQ(changed_events(), 1u);

  // A project without openspec/ leaves the running watcher as it was.
  dir.mkdir("bare");
  ASSERT_TRUE(start_file_watcher(app, dir / "bare", step));
  reset();
  dir.write("proj/openspec/specs/auth/spec.md", "# still watched\n");
  EXPECT_EQ(settle(1).size(), 1u);

  stop_file_watcher();
  stop_file_watcher();
  reset();
  dir.write("proj/openspec/specs/auth/spec.md", "# not watched\n");
  // A watcher started afterwards reports its marker; one left running would
  // have reported the save, which needs no quiet time, before that.
  ASSERT_TRUE(start_file_watcher(app, project, step));
  EXPECT_TRUE(settle(0).empty());
  EXPECT_EQ(changed_events(), 0u);
}

TEST_F(FileWatcher, WithoutAnIndexStepOnlyTheEventComes) {
  ASSERT_TRUE(start_file_watcher(app, project, nullptr));
  dir.write("proj/openspec/specs/auth/spec.md", "# x\n");
  ASSERT_TRUE(app.wait_for(1));
  // Stopping joins the watcher's thread: what it had ready has been sent.
  stop_file_watcher();
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(taken().empty());
}

TEST_F(FileWatcher, APlainFileNamedOpenspecIsWatchedAsAFile) {
  dir.write("plain/openspec", "not a folder");
  ASSERT_TRUE(start_file_watcher(app, dir / "plain", step));
  dir.write("plain/openspec", "changed");
  ASSERT_TRUE(app.wait_for(1));
}

// The watcher with the search index's own step, on a real project.
class FileWatcherWithIndex : public ::testing::TestWithParam<brevora::testing::Project> {};

TEST_P(FileWatcherWithIndex, KeepsTheOpenIndexCurrent) {
  TempDir dir;
  std::string project = dir / "sample";
  BREVORA_MAKE_PROJECT(GetParam(), project);
  ASSERT_TRUE(search::DB_MANAGER.init(project));
  RecordingApp app;
  ASSERT_TRUE(start_file_watcher(app, project, search::index_watched_paths));
  auto row = [&](const std::string& rel) -> std::optional<search::testing::Row> {
    for (const auto& r : search::testing::rows_of(search::DB_MANAGER)) {
      if (r.path == rel) return r;
    }
    return std::nullopt;
  };
  auto content_has = [&](const std::string& rel, const std::string& word) {
    auto r = row(rel);
    return r && r->content.find(word) != std::string::npos;
  };

  dir.write("sample/openspec/specs/zeta/spec.md", "# Zeta\n\nquokka\n");
  EXPECT_TRUE(eventually([&] { return content_has("openspec/specs/zeta/spec.md", "quokka"); }));
  dir.write("sample/openspec/specs/zeta/spec.md", "# Zeta\n\nwombat\n");
  EXPECT_TRUE(eventually([&] { return content_has("openspec/specs/zeta/spec.md", "wombat"); }));
  sh("rm '" + project + "/openspec/specs/zeta/spec.md'");
  EXPECT_TRUE(eventually([&] { return !row("openspec/specs/zeta/spec.md"); }));

  // An import replaces the folder; the new files are indexed all the same.
  sh("cp -R '" + project + "/openspec' '" + dir / "copy" + "' && rm -rf '" + project + "/openspec' && mkdir -p '" +
     dir / "copy/specs/eta" + "' && echo '# Eta' > '" + dir / "copy/specs/eta/spec.md" + "' && mv '" + dir / "copy" +
     "' '" + project + "/openspec'");
  // A thousand removals and creations, one index step each: give them time.
  constexpr auto kImport = std::chrono::seconds(90);
  EXPECT_TRUE(eventually([&] { return row("openspec/specs/eta/spec.md").has_value(); }, kImport));
  dir.write("sample/openspec/specs/eta/spec.md", "# Eta\n\nnumbat\n");
  EXPECT_TRUE(eventually([&] { return content_has("openspec/specs/eta/spec.md", "numbat"); }, kImport));
  stop_file_watcher();
  search::DB_MANAGER.close();
}

// The program's command watches with the search index's own step.
TEST(FileWatcherCommand, KeepsTheOpenIndexCurrent) {
  TempDir dir;
  const std::string project = dir / "p";
  dir.write("p/openspec/specs/base/spec.md", "# Base\n");
  ASSERT_TRUE(search::DB_MANAGER.init(project));
  RecordingApp app;
  std::optional<Answer> started =
      dispatch_command(command_table(), "start_file_watcher", Payload{false, {{"projectPath", project}}}, app);
  ASSERT_TRUE(started && started->ok) << (started ? started->json : "no answer");
  dir.write("p/openspec/specs/zeta/spec.md", "# Zeta\n\nquokka\n");
  EXPECT_TRUE(eventually([&] { return !search::search_content(project, "quokka", std::nullopt).empty(); }));
  stop_file_watcher();
  search::DB_MANAGER.close();
}

// The flood's files that search answers, by the word that each folder's
// files hold.
std::set<std::string> answered(const std::string& project, int folders) {
  std::set<std::string> out;
  for (int d = 0; d < folders; ++d)
    for (const auto& hit : search::search_content(project, "flood" + std::to_string(d), std::nullopt))
      out.insert(hit.file_path);
  return out;
}

TEST(FileWatcherFlood, TheIndexHoldsExactlyTheFilesOnDiskAfterAFloodOfEvents) {
  TempDir dir;
  std::string project = dir / "p";
  dir.write("p/openspec/specs/base/spec.md", "# Base\n");
  ASSERT_TRUE(search::DB_MANAGER.init(project));
  // While `held`, the watcher's thread waits at its next report, so that
  // what happens meanwhile piles up in the system's queue.
  std::mutex mutex;
  std::condition_variable released;
  bool held = true;
  int lost = 0;
  IndexStep step = [&](const std::string& p, const std::vector<search::WatchedPath>& paths, bool whole_project) {
    {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return !held; });
      if (whole_project) ++lost;
    }
    search::index_watched_paths(p, paths, whole_project);
  };
  auto hold = [&](bool on) {
    {
      std::lock_guard lock(mutex);
      held = on;
    }
    released.notify_all();
  };
  RecordingApp app;
  ASSERT_TRUE(start_file_watcher(app, project, step));
  constexpr int kFolders = 100, kFiles = 100;

  // Notifications are read in order, and lost ones are made good before
  // later ones: once a file written after a flood is searchable, the watcher
  // has every notification of the flood in hand. A file closed after writing
  // is reported at once, ahead of paths still in their quiet time, so the
  // index may take the last of the flood a moment after the marker; it then
  // answers exactly the files on disk, and nothing changes it any more.
  auto settles_to = [&](const std::string& marker, const std::set<std::string>& expected) {
    dir.write("p/openspec/specs/" + marker + "/spec.md", "# Marker\n\n" + marker + "\n");
    return eventually(
        [&] {
          return !search::search_content(project, marker, std::nullopt).empty() &&
                 answered(project, kFolders) == expected;
        },
        std::chrono::seconds(120));
  };

  // 10,000 files in 100 new folders, which the watcher meets only once the
  // files are in them.
  std::set<std::string> created;
  for (int d = 0; d < kFolders; ++d) {
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = "p/openspec/specs/f" + std::to_string(d) + "/n" + std::to_string(i) + ".md";
      dir.write(rel, "# N" + std::to_string(i) + "\n\nflood" + std::to_string(d) + "\n");
      created.insert(dir / rel);
    }
  }
  hold(false);
  EXPECT_TRUE(settles_to("markerone", created));
  ASSERT_EQ(answered(project, kFolders), created);

  // Every file written again, in watched folders, while the watcher's thread
  // is held: more notifications than the system's queue holds, however large
  // it is set (each rewrite adds at least two), so some are lost.
  hold(true);
  dir.write("p/openspec/specs/first/spec.md", "# First\n");  // the report that holds the thread
  std::size_t queue = std::stoul(sh("cat /proc/sys/fs/inotify/max_queued_events"));
  for (std::size_t sent = 0; sent <= queue; sent += 2 * created.size())
    for (const std::string& path : created) ASSERT_TRUE(fs::write(path, fs::read_text(path).value()));
  sh("rm '" + project + "/openspec/specs/f0/n0.md'");
  created.erase(project + "/openspec/specs/f0/n0.md");
  hold(false);
  EXPECT_TRUE(settles_to("markertwo", created));
  EXPECT_GE(lost, 1);
  ASSERT_EQ(answered(project, kFolders), created);

  sh("rm -rf '" + project + "'/openspec/specs/f*");
  EXPECT_TRUE(settles_to("markerthree", {}));
  ASSERT_EQ(answered(project, kFolders), std::set<std::string>{});
  EXPECT_EQ(search::search_content(project, "markerone", std::nullopt).size(), 1u);
  stop_file_watcher();
  search::DB_MANAGER.close();
}

INSTANTIATE_TEST_SUITE_P(Projects, FileWatcherWithIndex,
                         ::testing::Values(brevora::testing::Project::kSample, brevora::testing::Project::kGenerated),
                         brevora::testing::project_name);

}  // namespace
}  // namespace brevora::shell
