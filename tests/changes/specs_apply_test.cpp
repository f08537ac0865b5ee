/*
 * Tests apply_delta_to_content, which merges a parsed delta plan into a spec's text and counts the
 * added, modified, removed and renamed requirements that took effect. It also tests
 * find_spec_updates, which pairs each delta spec of a change with its main spec path. The table
 * feeds each delta through parse and compares the whole resulting text and all four counts. A
 * further test shows that merging again into text already merged returns it unchanged.
 */
#include "changes/specs_apply.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brevora::changes {
namespace {

using brevora::testing::TempDir;

// A delta that fails to parse is reported, and an empty plan is returned so the case still runs
// and fails on its output.
DeltaPlan parse(const std::string& text) {
  auto plan = parse_delta_spec(text);
  EXPECT_TRUE(plan) << text;
  return plan ? *plan : DeltaPlan{};
}

// The four counts in result order. The defaulted == and the << below let EXPECT_EQ compare them
// and print them as "added/modified/removed/renamed".
struct Counts {
  uint64_t added, modified, removed, renamed;
  bool operator==(const Counts&) const = default;
};

// Copies the counts out of an ApplyResult so EXPECT_EQ can compare all four at once.
Counts counts(const ApplyResult& r) { return {r.added, r.modified, r.removed, r.renamed}; }

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.added << "/" << c.modified << "/" << c.removed << "/" << c.renamed;
}

// Title, Purpose and requirements A, B, C separated only by blank lines. The expected results show
// that merging puts "\n\n---\n" between requirements.
const std::string kThree =
    "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n### Requirement: B\nb\n\n"
    "### Requirement: C\nc\n";

// Each case gives the present spec text, a delta, the full text expected back and the counts
// expected.
TEST(SpecsApply, Operations) {
  struct Case {
    const char* what;
    std::string present;
    std::string delta;
    std::string want;
    Counts counts;
  };
  // Counts hold only what took effect. Removing B twice counts 1. Modifying missing Z counts
  // nothing, while B modified twice counts 2 and keeps b2. Adding an A already present is skipped.
  // Renaming A to X to Y counts 2 and writes Y in A's place. B to X, then A to B, works because B
  // is freed first. Renaming onto a present B is skipped. MODIFIED after RENAMED applies to the
  // new name only.
  const Case cases[] = {
      {"skeleton with two added", "", "## ADDED Requirements\n### Requirement: A\na\n### Requirement: B\nb\n",
       "# auth Specification\n\n## Purpose\n\nTBD - created by archiving change 'ch'. Update Purpose after archive.\n\n"
       "## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: B\nb\n",
       {2, 0, 0, 0}},
      {"skeleton, nothing added", " \n\t", "## REMOVED Requirements\n### Requirement: X\n",
       "# auth Specification\n\n## Purpose\n\nTBD - created by archiving change 'ch'. Update Purpose after archive.\n\n"
       "## Requirements\n\n",
       {0, 0, 0, 0}},
      {"remove the middle", kThree, "## REMOVED Requirements\n### Requirement: B\n### Requirement: B\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: C\nc\n", {0, 0, 1, 0}},
      {"modify twice, later wins", kThree,
       "## MODIFIED Requirements\n### Requirement: B\nb1\n### Requirement: B\nb2\n### Requirement: Z\nz\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: B\nb2\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 2, 0, 0}},
      {"add existing and new", kThree, "## ADDED Requirements\n### Requirement: A\nnew a\n### Requirement: D\nd\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n\n---\n### Requirement: D\nd\n",
       {1, 0, 0, 0}},
      {"rename keeps the place", kThree, "## RENAMED Requirements\n- FROM: `### Requirement: A`\n- TO: `### Requirement: A2`\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A2\na\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 0, 0, 1}},
      {"rename then modify the new name", kThree,
       "## RENAMED Requirements\nFROM: ### Requirement: A\nTO: ### Requirement: A2\n"
       "## MODIFIED Requirements\n### Requirement: A2\nnew\n### Requirement: A\nold name\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A2\nnew\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 1, 0, 1}},
      {"rename a missing name", kThree, "## RENAMED Requirements\nFROM: ### Requirement: Q\nTO: ### Requirement: R\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 0, 0, 0}},
      {"rename onto another block is skipped", kThree,
       "## RENAMED Requirements\nFROM: ### Requirement: A\nTO: ### Requirement: B\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: A\na\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 0, 0, 0}},
      {"rename chain writes once under the last name", kThree,
       "## RENAMED Requirements\nFROM: ### Requirement: A\nTO: ### Requirement: X\n"
       "FROM: ### Requirement: X\nTO: ### Requirement: Y\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: Y\na\n\n---\n### Requirement: B\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 0, 0, 2}},
      {"rename onto a name freed by an earlier rename", kThree,
       "## RENAMED Requirements\nFROM: ### Requirement: B\nTO: ### Requirement: X\n"
       "FROM: ### Requirement: A\nTO: ### Requirement: B\n",
       "# Auth\n\n## Purpose\nP\n\n## Requirements\n\n### Requirement: B\na\n\n---\n### Requirement: X\nb\n\n---\n"
       "### Requirement: C\nc\n",
       {0, 0, 0, 2}},
      {"separator already in raw", "## Requirements\n### Requirement: A\na\n---\n### Requirement: B\nb\n",
       "## REMOVED Requirements\n### Requirement: Z\n",
       "## Requirements\n\n### Requirement: A\na\n---\n### Requirement: B\nb\n", {0, 0, 0, 0}},
      {"no heading keeps everything before", "# T\n### Requirement: A\na\n",
       "## REMOVED Requirements\n### Requirement: A\n## ADDED Requirements\n### Requirement: N\nn\n",
       "# T\n### Requirement: A\na\n\n## Requirements\n\n### Requirement: N\nn\n", {1, 0, 0, 0}},
      {"heading with a remark, preamble, after", "  # T\n\n## Requirements (current)\nintro\n## Requirements\n\n"
       "### Requirement: A\na\n## Notes\n\nn\n\n",
       "## REMOVED Requirements\n### Requirement: Z\n",
       "  # T\n\n## Requirements (current)\n\nintro\n## Requirements\n\n### Requirement: A\na\n\n## Notes\n\nn\n",
       {0, 0, 0, 0}},
      {"preamble section ends requirements", "## Requirements\n## Other\n### Requirement: A\n",
       "## REMOVED Requirements\n### Requirement: A\n", "## Requirements\n\n\n## Other\n### Requirement: A\n", {0, 0, 0, 0}},
      {"repeated name in file", "## Requirements\n### Requirement: A\nfirst\n### Requirement: B\nb\n### Requirement: A\nsecond\n",
       "## REMOVED Requirements\n### Requirement: Z\n",
       "## Requirements\n\n### Requirement: A\nsecond\n\n---\n### Requirement: B\nb\n", {0, 0, 0, 0}},
  };
  // The capability "auth" and the change "ch" only appear in the skeleton written for empty or
  // whitespace-only text. Without a "## Requirements" heading a new one is appended, and a later
  // "## " section ends the requirements that can be matched.
  for (const auto& c : cases) {
    ApplyResult r = apply_delta_to_content(c.present, parse(c.delta), "auth", "ch");
    EXPECT_EQ(r.content, c.want) << c.what;
    EXPECT_EQ(counts(r), c.counts) << c.what;
  }
}

// once is the skeleton with A and B joined by a separator. A delta that matches nothing must
// return it byte for byte, so no second "---" is added.
TEST(SpecsApply, MergingTwiceAddsNoSecondSeparator) {
  DeltaPlan add = parse("## ADDED Requirements\n### Requirement: A\na\n### Requirement: B\nb\n");
  std::string once = apply_delta_to_content("", add, "c", "x").content;
  DeltaPlan none = parse("## REMOVED Requirements\n### Requirement: Z\n");
  EXPECT_EQ(apply_delta_to_content(once, none, "c", "x").content, once);
}

// An absent change folder gives no updates. Only subfolders of the change's specs folder that hold
// a spec.md count, so file.md and no-spec are left out. exists tells whether the main spec is
// already there.
TEST(SpecsApply, FindsSpecUpdates) {
  TempDir dir;
  std::string change = dir / "openspec/changes/c";
  std::string specs = dir / "openspec/specs";
  EXPECT_TRUE(find_spec_updates(change, specs).empty());
  dir.write("openspec/changes/c/specs/auth/spec.md", "d");
  dir.write("openspec/changes/c/specs/new-cap/spec.md", "d");
  dir.mkdir("openspec/changes/c/specs/no-spec");
  dir.write("openspec/changes/c/specs/file.md", "x");
  dir.write("openspec/specs/auth/spec.md", "main");
  auto updates = find_spec_updates(change, specs);
  ASSERT_EQ(updates.size(), 2u);
  // The order of the updates is not fixed by find_spec_updates, so they are sorted by capability
  // before checking.
  std::sort(updates.begin(), updates.end(), [](auto& a, auto& b) { return a.capability < b.capability; });
  EXPECT_EQ(updates[0].capability, "auth");
  EXPECT_TRUE(updates[0].exists);
  EXPECT_EQ(updates[0].delta_path, change + "/specs/auth/spec.md");
  EXPECT_EQ(updates[0].target_path, specs + "/auth/spec.md");
  EXPECT_EQ(updates[1].capability, "new-cap");
  EXPECT_FALSE(updates[1].exists);
}

}  // namespace
}  // namespace brevora::changes
