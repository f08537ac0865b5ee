// The generated project stands in for the real sample when it is absent, so
// it must look like one to every reader: counts, valid changes that archive.

#include "support/project_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "changes/archive.h"
#include "changes/preview.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/project.h"

namespace brevora::testing {
namespace {

// Returns the sorted names of the subfolders of `dir`, leaving out "archive" so that the changes
// folder counts only changes in progress; an unreadable `dir` gives an empty list.
std::vector<std::string> folders(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::list_dir(dir).value_or(fs::DirListing{})) {
    if (e.name != "archive" && fs::is_dir(e.path)) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Maps each file's path relative to root, as find prints it ("./openspec/..."), to its bytes, so
// two trees compare with ==; a file that cannot be read maps to "<unreadable>".
std::map<std::string, std::string> files(const std::string& root) {
  std::map<std::string, std::string> out;
  std::string listing = sh("cd '" + root + "' && find . -type f | sort");
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    std::string path = listing.substr(start, end - start);
    out[path] = fs::read_bytes(fs::join(root, path)).value_or("<unreadable>");
    // When the last line has no newline, find returns npos and the loop ends there.
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  return out;
}

TEST(ProjectGenerator, TheSameShapeGivesTheSameBytesAndTheCountsAsked) {
  TempDir dir;
  ProjectShape shape = small_shape();
  generate_project(dir / "a", shape);
  generate_project(dir / "b", shape);
  auto a = files(dir / "a");
  EXPECT_EQ(a, files(dir / "b"));
  EXPECT_EQ(folders(dir / "a/openspec/specs").size(), static_cast<std::size_t>(shape.specs));
  EXPECT_EQ(folders(dir / "a/openspec/changes").size(), static_cast<std::size_t>(shape.changes));
  EXPECT_EQ(folders(dir / "a/openspec/changes/archive").size(), static_cast<std::size_t>(shape.archived));
  EXPECT_NE(a.at("./openspec/config.yaml").find("\ncontext: |\n"), std::string::npos);

  // A different seed must change the output, which shows that the equality above is not true for
  // any seed.
  ++shape.seed;
  generate_project(dir / "c", shape);
  EXPECT_NE(a, files(dir / "c"));
}

TEST(ProjectGenerator, EveryChangeIsValidAndTheyArchiveInTurn) {
  TempDir dir;
  generate_project(dir.path(), small_shape());
  sh("cd '" + dir.path() + "' && git init -q && git add -A && git -c user.email=t@t -c user.name=t commit -qm init");
  std::vector<std::string> ids = folders(dir / "openspec/changes");
  ASSERT_FALSE(ids.empty());
  bool some_removed = false, some_renamed = false, some_new_spec = false;
  for (const std::string& id : ids) {
    auto report = changes::validate_change_cmd(dir.path(), id);
    ASSERT_TRUE(report) << id;
    EXPECT_TRUE(report->is_valid) << id;
    // Streamed only on failure, when errors holds at least one entry.
    EXPECT_TRUE(report->errors.empty()) << id << ": " << report->errors.front();
    auto preview = changes::preview_archive(dir.path(), id);
    ASSERT_TRUE(preview) << id << ": " << preview.error();
    EXPECT_TRUE(preview->warnings.empty()) << id << ": " << preview->warnings.front();
    for (const auto& u : preview->spec_updates) {
      some_removed |= u.removed > 0;
      some_renamed |= u.renamed > 0;
      some_new_spec |= !u.exists;
    }
  }
  // Checks that the small shape really produces REMOVED, RENAMED and new-capability deltas, so a
  // change to the shape that drops one fails here.
  EXPECT_TRUE(some_removed && some_renamed && some_new_spec);
  for (const std::string& id : ids) {
    // Archiving the changes one after another, in sorted order, checks that each still applies
    // after the earlier ones; each one must apply at least one spec.
    auto archived = changes::archive_change_full(Project::open(dir.path()), id, false, true);
    ASSERT_TRUE(archived) << id << ": " << archived.error();
    EXPECT_FALSE(archived->applied_specs.empty()) << id;
  }
  // Once all are archived, no change folder remains beside archive.
  EXPECT_TRUE(folders(dir / "openspec/changes").empty());
}

}  // namespace
}  // namespace brevora::testing
