// Real projects (the sample workspace, and a generated one every checkout
// has), copied into a fresh repository: every change's delta specs are read,
// previewed and archived one after another.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "changes/archive.h"
#include "changes/delta_parser.h"
#include "changes/preview.h"
#include "changes/specs_apply.h"
#include "changes/trace_parser.h"
#include "changes/validator.h"
#include "project_tree.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::Project;
using brevora::testing::TempDir;

// Each test builds the chosen project in a fresh temporary folder and initialises a repository
// there, so the checked-in copy is never written to.
class RealData : public ::testing::TestWithParam<Project> {};

// The one parse failure the sample may hold. Both tests expect it word for word: bare from the
// parser, and after "Failed to parse delta spec: " from preview and archive.
const std::string kParseError =
    "Invalid format: Delta spec must contain at least one operation (ADDED, MODIFIED, REMOVED, or RENAMED)";

// Lists the change folders under openspec/changes, leaving out the archive folder and plain files.
// They are sorted by name, so the archiving test runs changes in a fixed order. A changes folder
// that cannot be listed yields an empty list through value_or.
std::vector<std::string> change_ids(const std::string& project) {
  std::vector<std::string> ids;
  for (const auto& e : fs::list_dir(fs::join(project, "openspec/changes")).value_or(fs::DirListing{})) {
    if (e.name != "archive" && fs::is_dir(e.path)) ids.push_back(e.name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string change_folder(const std::string& project, const std::string& id) {
  return fs::join(project, "openspec/changes/" + id);
}

// Everything here only reads: each delta is parsed and validated, then each change is previewed
// and validated as a command. The copied tree must come out exactly as it went in.
TEST_P(RealData, EveryDeltaSpecParsesValidatesAndPreviews) {
  TempDir dir;
  BREVORA_MAKE_PROJECT(GetParam(), dir.path());
  testing::init_repo(dir.path());
  auto before = testing::tree(dir.path());
  std::size_t deltas = 0;
  for (const std::string& id : change_ids(dir.path())) {
    bool all_parse = true;
    // all_parse records whether any of this change's deltas failed. It decides whether
    // preview_archive must succeed or fail with the same parse message.
    for (const SpecUpdate& u : find_spec_updates(change_folder(dir.path(), id), dir / "openspec/specs")) {
      ++deltas;
      auto text = fs::read_text(u.delta_path);
      ASSERT_TRUE(text) << u.delta_path;
      auto plan = parse_delta_spec(*text);
      // Only the sample may hold a delta that does not parse, and only with kParseError. The
      // generated project failing here is reported with the path.
      if (!plan) {
        EXPECT_EQ(plan.error().display(), kParseError) << u.delta_path;
        EXPECT_EQ(GetParam(), Project::kSample) << "generated, yet does not parse: " << u.delta_path;
        all_parse = false;
        continue;
      }
      validate_delta_spec(*plan);
    }
    auto preview = preview_archive(dir.path(), id);
    if (all_parse) {
      EXPECT_TRUE(preview) << id << ": " << preview.error();
    } else {
      ASSERT_FALSE(preview) << id;
      EXPECT_EQ(preview.error(), "Failed to parse delta spec: " + kParseError);
    }
    // Command-level validation must pass even for changes whose deltas fail to parse.
    EXPECT_TRUE(validate_change_cmd(dir.path(), id)) << id;
  }
  // The sample holds some delta specs that do not parse; the generated project none.
  EXPECT_GT(deltas, GetParam() == Project::kSample ? 40u : change_ids(dir.path()).size());
  // Preview and validation must leave the project as it was, files and folders alike.
  EXPECT_EQ(testing::tree(dir.path()), before);
}

// Changes are archived in sorted order within one project, so later changes merge into specs that
// earlier ones already rewrote. The traces checked below must list exactly src/feature.cpp as
// code, the only file written after the repository was set up.
TEST_P(RealData, ArchivingEveryChangeInTurn) {
  TempDir dir;
  BREVORA_MAKE_PROJECT(GetParam(), dir.path());
  testing::init_repo(dir.path());
  dir.write("src/feature.cpp", "int feature();\n");
  std::size_t archived = 0;
  const std::vector<std::string> ids = change_ids(dir.path());
  for (const std::string& id : ids) {
    // What each delta asks for, read before the archive.
    std::map<std::string, DeltaPlan> plans;
    std::map<std::string, std::set<std::string>> present;  // requirement names of each main spec
    for (const SpecUpdate& u : find_spec_updates(change_folder(dir.path(), id), dir / "openspec/specs")) {
      // A delta that fails to parse leaves no entry. plans.at below is only reached for
      // capabilities the archive applied, and throws if one of them had no parsed plan.
      if (auto plan = parse_delta_spec(fs::read_text(u.delta_path).value_or(""))) plans[u.capability] = *plan;
      for (const auto& b : parse_requirement_blocks(fs::read_text(u.target_path).value_or(""))) {
        present[u.capability].insert(b.name);
      }
    }
    auto result = archive_change_full(brevora::Project::open(dir.path()), id, false, false);
    // A failed archive may only report the known parse error or a validation failure, and must
    // leave the change folder in place.
    if (!result) {
      const std::string& e = result.error();
      EXPECT_TRUE(e == "Failed to parse delta spec: " + kParseError || e.starts_with("Validation failed for "))
          << id << ": " << e;
      EXPECT_TRUE(fs::is_dir(change_folder(dir.path(), id))) << id;
      continue;
    }
    ++archived;
    // A successful archive moves the change folder away from openspec/changes.
    EXPECT_FALSE(fs::exists(change_folder(dir.path(), id))) << id;
    for (const std::string& cap : result->applied_specs) {
      const DeltaPlan& plan = plans.at(cap);
      std::string spec = fs::read_text(dir / ("openspec/specs/" + cap + "/spec.md")).value_or("");
      std::set<std::string> traced;
      // traced gathers the requirements carrying a trace from this change whose code list is
      // exactly src/feature.cpp.
      for (const TraceInfo& info : parse_trace_blocks(spec)) {
        for (const TraceBlock& t : info.traces) {
          if (t.source == id && t.code == std::vector<std::string>{"src/feature.cpp"}) traced.insert(info.requirement);
        }
      }
      // Added names always end up in the spec; renames and modifications only
      // reach requirements that are there.
      std::set<std::string>& names = present[cap];
      std::vector<std::string> wanted;
      for (const auto& p : plan.renamed) {
        // A rename is skipped when its source is missing or its target is already another
        // requirement's name, matching what the merge does.
        if (!names.count(p.from) || (p.to != p.from && names.count(p.to))) continue;
        names.erase(p.from);
        names.insert(p.to);
        wanted.push_back(p.to);
      }
      for (const auto& b : plan.modified) {
        if (names.count(b.name)) wanted.push_back(b.name);
      }
      for (const auto& b : plan.added) wanted.push_back(b.name);
      for (const std::string& name : wanted) {
        // Requirements without a name cannot be looked up by name, so they are not checked.
        if (name.empty()) continue;
        EXPECT_TRUE(traced.count(name)) << id << " / " << cap << ": " << name;
      }
    }
  }
  // The sample has changes that must fail, so only more than ten successes are required. In the
  // generated project every change must archive.
  if (GetParam() == Project::kSample) {
    EXPECT_GT(archived, 10u);
  } else {
    EXPECT_EQ(archived, ids.size());
  }
}

// The suite runs once per project, with test names taken from project_name.
INSTANTIATE_TEST_SUITE_P(Projects, RealData, ::testing::Values(Project::kSample, Project::kGenerated),
                         brevora::testing::project_name);

}  // namespace
}  // namespace brevora::changes
