/*
 * Checks validate_delta_spec and the display and debug texts of its findings, debug_quote, and
 * count_incomplete_tasks. block and plan build a DeltaPlan from plain name lists, so each table
 * row states only names. Every row compares both texts, and valid must be true exactly when no
 * finding is displayed.
 */
#include "changes/validator.h"

#include <gtest/gtest.h>

namespace brevora::changes {
namespace {

// All three fields come from the name, so the name is the only thing the validator can compare.
RequirementBlock block(std::string name) { return {"### Requirement: " + name, name, "### Requirement: " + name}; }

// Added and modified names become blocks; removed names and rename pairs are stored as given.
DeltaPlan plan(std::vector<std::string> added, std::vector<std::string> modified, std::vector<std::string> removed,
               std::vector<RenamePair> renamed) {
  DeltaPlan p;
  for (auto& n : added) p.added.push_back(block(n));
  for (auto& n : modified) p.modified.push_back(block(n));
  p.removed = std::move(removed);
  p.renamed = std::move(renamed);
  return p;
}

// Pins the order of findings: duplicates within each section come before conflicts across
// sections. A name three times in ADDED gives two findings, one per extra copy. In the unchecked
// pairs row, a rename FROM a modified name, two renames TO one name, and a TO that matches ADDED
// or MODIFIED raise nothing. Names compare case-sensitively.
TEST(Validator, FindingsInOrderWithDisplayAndDebugTexts) {
  struct Case {
    const char* what;
    DeltaPlan plan;
    std::vector<std::string> display;
    std::string debug;
  };
  const Case cases[] = {
      {"sound", plan({"A"}, {"B"}, {"C"}, {{"D", "E"}}), {}, "[]"},
      {"empty plan", DeltaPlan{}, {}, "[]"},
      {"three times added",
       plan({"A", "A", "A"}, {}, {}, {}),
       {"Duplicate requirement 'A' in ADDED section", "Duplicate requirement 'A' in ADDED section"},
       R"~([DuplicateInSection { name: "A", section: "ADDED" }, DuplicateInSection { name: "A", section: "ADDED" }])~"},
      {"duplicates then conflict",
       plan({"A", "A"}, {"A", "A"}, {}, {}),
       {"Duplicate requirement 'A' in ADDED section", "Duplicate requirement 'A' in MODIFIED section",
        "Requirement 'A' appears in both ADDED and MODIFIED sections"},
       R"~([DuplicateInSection { name: "A", section: "ADDED" }, DuplicateInSection { name: "A", section: "MODIFIED" }, )~"
       R"~(CrossSectionConflict { name: "A", sections: ("ADDED", "MODIFIED") }])~"},
      {"added twice and removed",
       plan({"Login", "Login"}, {}, {"Login"}, {}),
       {"Duplicate requirement 'Login' in ADDED section", "Requirement 'Login' appears in both ADDED and REMOVED sections"},
       R"~([DuplicateInSection { name: "Login", section: "ADDED" }, CrossSectionConflict { name: "Login", sections: ("ADDED", "REMOVED") }])~"},
      {"modified and removed", plan({}, {"M"}, {"M"}, {}), {"Requirement 'M' appears in both MODIFIED and REMOVED sections"},
       R"~([CrossSectionConflict { name: "M", sections: ("MODIFIED", "REMOVED") }])~"},
      {"rename from an added name", plan({"A"}, {}, {}, {{"A", "B"}}),
       {"Requirement 'A' appears in both RENAMED (FROM) and ADDED sections"},
       R"~([CrossSectionConflict { name: "A", sections: ("RENAMED (FROM)", "ADDED") }])~"},
      {"rename to a removed name", plan({}, {}, {"B"}, {{"A", "B"}}),
       {"Requirement 'B' appears in both RENAMED (TO) and REMOVED sections"},
       R"~([CrossSectionConflict { name: "B", sections: ("RENAMED (TO)", "REMOVED") }])~"},
      {"two renames from A", plan({}, {}, {}, {{"A", "B"}, {"A", "C"}}),
       {"Duplicate requirement 'A' in RENAMED (FROM) section"},
       R"~([DuplicateInSection { name: "A", section: "RENAMED (FROM)" }])~"},
      {"unchecked pairs", plan({"B"}, {"A", "C"}, {"A"}, {{"A", "B"}, {"C", "B"}, {"X", "C"}}),
       {"Requirement 'A' appears in both MODIFIED and REMOVED sections"},
       R"~([CrossSectionConflict { name: "A", sections: ("MODIFIED", "REMOVED") }])~"},
      {"letter case differs", plan({"a", "A"}, {}, {"LOGIN"}, {}), {}, "[]"},
  };
  for (const auto& c : cases) {
    auto result = validate_delta_spec(c.plan);
    std::vector<std::string> display;
    for (const auto& e : result.errors) display.push_back(e.display());
    EXPECT_EQ(display, c.display) << c.what;
    // valid mirrors whether any finding was displayed.
    EXPECT_EQ(result.valid, c.display.empty()) << c.what;
    EXPECT_EQ(debug_render(result.errors), c.debug) << c.what;
  }
}

TEST(Validator, DebugRenderingEscapes) {
  struct Case {
    std::string name;
    std::string rendered;
  };
  const Case cases[] = {
      {"say \"hi\"", R"~("say \"hi\"")~"},
      {"back\\slash", R"~("back\\slash")~"},
      {"it's", R"~("it's")~"},
      {std::string("t\tr\rn\nz\0", 8), R"~("t\tr\rn\nz\0")~"},
      {"bell\x07", R"~("bell\u{7}")~"},
      {"e\xcc\x81", R"~("e\u{301}")~"},  // combining acute accent
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"nb\xc2\xa0sp", R"~("nb\u{a0}sp")~"},
      {"zw\xe2\x80\x8bsp", R"~("zw\u{200b}sp")~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quote(c.name), c.rendered) << c.name;
  }
  // display puts the name raw between single quotes, while debug_render uses the escaped
  // debug_quote form.
  auto e = ValidationError::duplicate_in_section("a\"b", "ADDED");
  EXPECT_EQ(e.display(), "Duplicate requirement 'a\"b' in ADDED section");
  EXPECT_EQ(debug_render({e}), R"~([DuplicateInSection { name: "a\"b", section: "ADDED" }])~");
}

// A bare "- [ ]" with no text or newline counts as one open item. The long row mixes bullet kinds,
// indentation, bracket spacing, checked marks in both cases and a CRLF ending, and two of its
// lines count.
TEST(Validator, CountsOpenTasks) {
  struct Case {
    std::string text;
    uint64_t open;
  };
  const Case cases[] = {
      {"", 0},
      {"- [ ]", 1},
      {"   * [ ] indented\n- [ ] a\r\n- [x] done\n- [X] done\n- [  ] wide\n-[ ] tight\n1. [ ] numbered\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(count_incomplete_tasks(c.text), c.open) << c.text;
}

}  // namespace
}  // namespace brevora::changes
