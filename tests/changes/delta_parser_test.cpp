/*
 * Tests `parse_delta_spec`, which splits a delta spec into lists of ADDED, MODIFIED and REMOVED
 * requirements and RENAMED pairs. Each added or modified requirement keeps its name, its header as
 * written and its trimmed raw text. `extract_requirement_name_from_line` reads a name from one
 * line and drives both the REMOVED list and the FROM/TO markers. The tests pin which headers open
 * a section, what stays in a block's body, and how `to_json` lays out a plan. Text that yields no
 * operation fails with one fixed message.
 */
#include "changes/delta_parser.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace brevora::changes {
namespace {

// Names in block order, duplicates kept, so each comparison checks order and count as well as
// content.
std::vector<std::string> names(const std::vector<RequirementBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.name);
  return out;
}

using Names = std::vector<std::string>;

TEST(DeltaParser, SectionsAsWrittenAndTrimmed) {
  struct Case {
    const char* what;
    std::string text;
    Names added;  // empty with fails: the text yields no operation
    bool fails;
  };
  // A section header must start in column 0 with "## " and the exact upper-case name; spaces
  // around the name are trimmed. An indented header stays in the current block, so its requirement
  // B still counts as added. Code fences are not tracked, blocks above the first header are
  // dropped, and a repeated section replaces the earlier one, which is why only B survives.
  const Case cases[] = {
      {"plain", "## ADDED Requirements\n### Requirement: A\ntext\n", {"A"}, false},
      {"spaces around the name", "##    ADDED Requirements   \n### Requirement: A\n", {"A"}, false},
      {"no section header", "### Requirement: A\n", {}, true},
      {"other letter case", "## Added Requirements\n### Requirement: A\n", {}, true},
      {"indented first header", " ## ADDED Requirements\n### Requirement: A\n", {}, true},
      {"no space after ##", "##ADDED Requirements\n### Requirement: A\n", {}, true},
      {"only other sections", "## Purpose\n### Requirement: A\n", {}, true},
      {"prose only", "## ADDED Requirements\nSome prose.\n", {}, true},
      {"empty text", "", {}, true},
      {"block above first header", "### Requirement: Early\n## ADDED Requirements\n### Requirement: A\n", {"A"}, false},
      {"later section wins", "## ADDED Requirements\n### Requirement: A\n## ADDED Requirements\n### Requirement: B\n",
       {"B"}, false},
      {"indented header stays in the body",
       "## ADDED Requirements\n### Requirement: A\n ## MODIFIED Requirements\n### Requirement: B\n", {"A", "B"}, false},
      {"header inside a code fence takes effect",
       "## Purpose\n```\n## ADDED Requirements\n### Requirement: A\n```\n", {"A"}, false},
      {"empty requirement name", "## ADDED Requirements\n### Requirement:\nbody\n", {""}, false},
      {"indented or lower-case requirement is body",
       "## ADDED Requirements\n### Requirement: A\n ### Requirement: B\n### requirement: C\n", {"A"}, false},
      {"duplicates stay", "## ADDED Requirements\n### Requirement: A\n### Requirement: A\n", {"A", "A"}, false},
  };
  for (const auto& c : cases) {
    auto plan = parse_delta_spec(c.text);
    if (c.fails) {
      ASSERT_FALSE(plan) << c.what;
      // Every failing case gets the same message, so comparing `display()` also checks its
      // "Invalid format: " prefix.
      EXPECT_EQ(plan.error().display(),
                "Invalid format: Delta spec must contain at least one operation (ADDED, MODIFIED, REMOVED, or RENAMED)");
      continue;
    }
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(names(plan->added), c.added) << c.what;
  }
}

TEST(DeltaParser, BlocksKeepHeaderLineAndTrimmedRaw) {
  // CRLF input: header_line and raw come out without the CR. header_line keeps the spaces around
  // the name as written, while name is trimmed. raw runs from the header up to the next
  // requirement header, with trailing blank lines cut. The "# Delta" preface belongs to no block.
  std::string text =
      "# Delta\r\n\r\n## ADDED Requirements\r\n\r\n### Requirement:  Login  \r\nThe system SHALL log in.\r\n\r\n"
      "#### Scenario: ok\r\n- WHEN x\r\n\r\n\r\n### Requirement: Logout\r\nBye\r\n";
  auto plan = parse_delta_spec(text);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->added.size(), 2u);
  EXPECT_EQ(plan->added[0].header_line, "### Requirement:  Login  ");
  EXPECT_EQ(plan->added[0].name, "Login");
  EXPECT_EQ(plan->added[0].raw, "### Requirement:  Login  \nThe system SHALL log in.\n\n#### Scenario: ok\n- WHEN x");
  EXPECT_EQ(plan->added[1].raw, "### Requirement: Logout\nBye");
}

TEST(DeltaParser, RemovedLines) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  // One "- " bullet may be followed by one "* ", but not the other way round. Single or double
  // backticks around the header are stripped, but a backtick before the bullet defeats it.
  // Surrounding whitespace is trimmed from the name.
  const Case cases[] = {
      {"### Requirement: A", "A"},
      {"- ### Requirement: A", "A"},
      {"* ### Requirement: A", "A"},
      {"- * ### Requirement: A", "A"},
      {"* - ### Requirement: A", std::nullopt},
      {"- `### Requirement: A`", "A"},
      {"``### Requirement: A``", "A"},
      {"`- ### Requirement: A`", std::nullopt},
      {"A", std::nullopt},
      {"**Reason**: no longer needed", std::nullopt},
      {"  ### Requirement:   Spaced  ", "Spaced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_requirement_name_from_line(c.line), c.name) << c.line;
  }
  // In the REMOVED section only header lines give names; the Reason line and the body text "B" are
  // skipped.
  auto plan = parse_delta_spec(
      "## REMOVED Requirements\n### Requirement: A\n**Reason**: gone\n\n- `### Requirement: B`\nB\n");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->removed, (Names{"A", "B"}));
}

TEST(DeltaParser, RenamedSectionPairsFromAndTo) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // FROM sets a pending name, and the latest FROM that has a name wins. A TO with a name pairs
  // with it and clears it, so a second TO is ignored. A TO without a name clears it too. A TO
  // before any FROM, lower-case markers and a FROM still pending at the end give no pair.
  const Case cases[] = {
      {"dash form", "- FROM: `### Requirement: A`\n- TO: `### Requirement: B`\n", {{"A", "B"}}},
      {"plain form", "FROM: ### Requirement: A\nTO: ### Requirement: B\n", {{"A", "B"}}},
      {"mixed", "- FROM: ### Requirement: A\nTO: `### Requirement: B`\n", {{"A", "B"}}},
      {"second from wins", "FROM: ### Requirement: A\nFROM: ### Requirement: C\nTO: ### Requirement: B\n", {{"C", "B"}}},
      {"from without a name keeps the pending one",
       "FROM: ### Requirement: A\nFROM: nothing\nTO: ### Requirement: B\n", {{"A", "B"}}},
      {"one to per from", "- FROM: `### Requirement: A`\n- TO: `### Requirement: B`\n- TO: `### Requirement: C`\n",
       {{"A", "B"}}},
      {"bad to clears the pending name", "FROM: ### Requirement: A\nTO: B\nTO: ### Requirement: B\n", {}},
      {"to first is ignored", "TO: ### Requirement: B\nFROM: ### Requirement: A\n", {}},
      {"lower-case markers", "from: ### Requirement: A\nto: ### Requirement: B\n", {}},
      {"pending at end dropped", "FROM: ### Requirement: A\n", {}},
      {"indented, with prose", "  Renamed for clarity.\n  - FROM: `### Requirement: A`\n\n  - TO: `### Requirement: B`\n",
       {{"A", "B"}}},
  };
  for (const auto& c : cases) {
    // The ADDED block gives every text an operation, so cases that yield no pair still parse, and
    // the test can check the empty list rather than the error.
    auto plan = parse_delta_spec("## ADDED Requirements\n### Requirement: X\n## RENAMED Requirements\n" + c.body);
    ASSERT_TRUE(plan) << c.what;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : plan->renamed) got.emplace_back(p.from, p.to);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(DeltaParser, SameNameInAddedAndRemovedParses) {
  // The parser keeps the same name in both lists and does not treat them as a conflict.
  auto plan = parse_delta_spec("## ADDED Requirements\n### Requirement: A\n## REMOVED Requirements\n### Requirement: A\n");
  ASSERT_TRUE(plan);
  EXPECT_EQ(names(plan->added), Names{"A"});
  EXPECT_EQ(plan->removed, Names{"A"});
}

TEST(DeltaParser, JsonFormKeepsFieldOrder) {
  auto plan = parse_delta_spec(
      "## MODIFIED Requirements\n### Requirement: \"Q\"\nx\n## RENAMED Requirements\n- FROM: `### Requirement: A`\n"
      "- TO: `### Requirement: B`\n");
  ASSERT_TRUE(plan);
  // Keys come out in a fixed order, the same in every object: added, modified, removed, renamed;
  // then header_line, name, raw; then from, to. Empty lists are still written, and the quotes in
  // the name are escaped.
  EXPECT_EQ(json::compact(to_json(*plan)),
            R"({"added":[],"modified":[{"header_line":"### Requirement: \"Q\"","name":"\"Q\"",)"
            R"("raw":"### Requirement: \"Q\"\nx"}],"removed":[],"renamed":[{"from":"A","to":"B"}]})");
}

}  // namespace
}  // namespace brevora::changes
