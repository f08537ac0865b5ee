/*
 * Tests trace blocks: HTML comments opening with "@trace" that record which change touched a
 * requirement, with a date, code paths and test paths. The tests cover sorting paths into code and
 * tests, generating blocks, injecting them under a named requirement, parsing them back by
 * requirement, and stripping them out again. The last two tests chain these steps. Blocks built by
 * generate and inject must read back in the order written, and stripping them must give the spec
 * text as it was before.
 */
#include "changes/trace_parser.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/time.h"

namespace brevora::changes {
namespace {

using Paths = std::vector<std::string>;

// Lock files, .env, settings under .claude and .gitignore are dropped. .env.example and
// .cursorrules count as code. Test folders and names such as test_x, x.test.x, x.spec.x and a Test
// suffix go to tests, while a top-level tests/integration.rs stays code. Input order is kept
// within each list.
TEST(TraceParser, ClassifiesPaths) {
  Paths in = {"src/lib.rs",         "src/tests/a.rs", "pkg/test_util.py",  "web/app.test.tsx", "tests/integration.rs",
              ".claude/settings.json", "config/.env", "a/package-lock.json", "yarn.lock",       ".env.example",
              "app.spec.jsx",       "MyTest.java",    "ThingTest.kt",      ".cursorrules",     "x/.gitignore"};
  auto got = classify_files(in);
  EXPECT_EQ(got.code, (Paths{"src/lib.rs", "tests/integration.rs", ".env.example", ".cursorrules"}));
  EXPECT_EQ(got.tests,
            (Paths{"src/tests/a.rs", "pkg/test_util.py", "web/app.test.tsx", "app.spec.jsx", "MyTest.java", "ThingTest.kt"}));
}

TEST(TraceParser, GeneratesBlocks) {
  // Fields come in the order source, updated, code, tests, each path indented by two spaces with
  // "- ". An empty code or tests list leaves out its key as well.
  EXPECT_EQ(generate_trace_block_dated("add-login", "2025-03-07", {"a.cpp", "b.cpp"}, {}),
            "<!-- @trace\nsource: add-login\nupdated: 2025-03-07\ncode:\n  - a.cpp\n  - b.cpp\n-->");
  EXPECT_EQ(generate_trace_block_dated("c", "2025-03-07", {}, {}), "<!-- @trace\nsource: c\nupdated: 2025-03-07\n-->");
  EXPECT_EQ(generate_trace_block_dated("c", "2025-03-07", {"a"}, {"t/x_test.go"}),
            "<!-- @trace\nsource: c\nupdated: 2025-03-07\ncode:\n  - a\ntests:\n  - t/x_test.go\n-->");
  // Paths that would end the comment or break a line are left out.
  EXPECT_EQ(generate_trace_block_dated("c", "2025-03-07", {"a-->b", "new\nline", "tab\there", "ok"}, {"only-->"}),
            "<!-- @trace\nsource: c\nupdated: 2025-03-07\ncode:\n  - ok\n-->");
  // The undated form stamps the local date in %Y-%m-%d, so the test builds the same string to
  // compare.
  std::string today = time::format_local_now("%Y-%m-%d");
  EXPECT_EQ(generate_trace_block("c", {}, {}), "<!-- @trace\nsource: c\nupdated: " + today + "\n-->");
}

// The block goes after the body of the named requirement, with a blank line on each side. That is
// before the next requirement heading, a "---" separator or a "## " section, or at the end of the
// text. The trailing newline of the text is not kept.
TEST(TraceParser, InjectsUnderTheNamedRequirement) {
  const std::string block = "<!-- @trace\nsource: c\n-->";
  struct Case {
    const char* what;
    std::string spec;
    std::string name;
    std::string want;
  };
  // Headings match with a tab or several spaces after the number signs and with no space after the
  // colon. Four number signs or a lower-case "requirement" do not match. With no match, only CRLF
  // line ends are turned into LF and the final newline is dropped. The first of two same-named
  // requirements takes the block. Older blocks stay above the new one.
  const Case cases[] = {
      {"before the next requirement", "### Requirement: A\nbody\n### Requirement: B\nb\n", "A",
       "### Requirement: A\nbody\n\n" + block + "\n\n### Requirement: B\nb"},
      {"before a separator", "### Requirement: A\nbody\n---\n### Requirement: B\n", "A",
       "### Requirement: A\nbody\n\n" + block + "\n\n---\n### Requirement: B"},
      {"last in the file", "### Requirement: A\nbody\n", "A", "### Requirement: A\nbody\n\n" + block},
      {"before a following section", "## Requirements\n### Requirement: A\nbody\n## Notes\nn\n", "A",
       "## Requirements\n### Requirement: A\nbody\n\n" + block + "\n\n## Notes\nn"},
      {"first of two with the name", "### Requirement: A\n1\n### Requirement: A\n2", "A",
       "### Requirement: A\n1\n\n" + block + "\n\n### Requirement: A\n2"},
      {"tab and two spaces", "###\tRequirement: A\nx\n###  Requirement:B\ny\n", "B",
       "###\tRequirement: A\nx\n###  Requirement:B\ny\n\n" + block},
      {"four number signs or lower case", "#### Requirement: A\n### requirement: A\n", "A",
       "#### Requirement: A\n### requirement: A"},
      {"no match normalises line ends", "### Requirement: A\r\nx\r\n", "Z", "### Requirement: A\nx"},
      {"earlier blocks stay above", "### Requirement: A\nx\n\n<!-- @trace\nsource: old\n-->\n\n### Requirement: B\n", "A",
       "### Requirement: A\nx\n\n<!-- @trace\nsource: old\n-->\n\n\n" + block + "\n\n### Requirement: B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject_trace_block(c.spec, c.name, block), c.want) << c.what;
  }
}

// A block above the first heading is credited to A. Keys may be indented and values are trimmed.
// "code: extra words" still opens a list. A blank line ends the fields, so prose is ignored. An
// opener may follow text on its line. Blocks under empty headings are dropped, and a requirement
// with no traces is left out. A block never closed runs to the end, so the Swallowed heading is
// inside it and its source goes to B.
TEST(TraceParser, ParsesBlocksByRequirement) {
  std::string spec =
      "# Spec\n"
      "<!-- @trace\nsource: early\n-->\n"
      "### Requirement: A\ntext\n"
      "<!-- @trace\n  updated: 2025-01-01\n  source:  one \n  - ignored\ncode: extra words\n  - a.cpp\ntests:\n"
      "  - t.cpp\n\nprose\n-->\n"
      "note <!--   @trace  \nsource: two\n--> trailing\n"
      "### Requirement: Empty\n"
      "<!-- @trace -->\n"
      "### Requirement:\n"
      "### Requirement:   \n"
      "<!-- @trace\ncode:\n - x\n-->\n"
      "###\tRequirement: B\n"
      "<!-- @trace\nsource: three\n### Requirement: Swallowed\n";
  auto infos = parse_trace_blocks(spec);
  EXPECT_EQ(json::compact(to_json(infos)),
            R"([{"requirement":"A","traces":[{"source":"early","updated":"","code":[],"tests":[]},)"
            R"({"source":"one","updated":"2025-01-01","code":["a.cpp"],"tests":["t.cpp"]},)"
            R"({"source":"two","updated":"","code":[],"tests":[]}]},)"
            R"({"requirement":"B","traces":[{"source":"three","updated":"","code":[],"tests":[]}]}])");
  // With no requirement heading in the text, a block has nothing to attach to and is dropped.
  EXPECT_TRUE(parse_trace_blocks("<!-- @trace\nsource: x\n-->\n").empty());
}

// A second block under A goes below the first, so the traces read back in the order they were
// written.
TEST(TraceParser, WrittenBlocksReadBack) {
  std::string spec = "## Requirements\n\n### Requirement: A\nx\n\n---\n### Requirement: B\ny\n";
  spec = inject_trace_block(spec, "A", generate_trace_block_dated("c1", "2025-03-07", {"src/a.cpp"}, {}));
  spec = inject_trace_block(spec, "B", generate_trace_block_dated("c1", "2025-03-07", {}, {"tests/b_test.py"}));
  spec = inject_trace_block(spec, "A", generate_trace_block_dated("c2", "2025-03-08", {"src/c.cpp"}, {}));
  auto infos = parse_trace_blocks(spec);
  ASSERT_EQ(infos.size(), 2u);
  ASSERT_EQ(infos[0].traces.size(), 2u);
  EXPECT_EQ(infos[0].traces[0].source, "c1");
  EXPECT_EQ(infos[0].traces[1].code, Paths{"src/c.cpp"});
  EXPECT_EQ(infos[1].requirement, "B");
  EXPECT_EQ(infos[1].traces[0].tests, Paths{"tests/b_test.py"});
}

// Taking the blocks out of a written spec gives back the text as it was
// written; text that only looks like a block stays.
TEST(TraceParser, WrittenBlocksTakenOutLeaveTheTextBefore) {
  // Two blocks under A and one under B must all come out, together with the blank lines inject
  // added.
  const std::string spec = "## Requirements\n\n### Requirement: A\nx\n\n---\n### Requirement: B\ny\n";
  std::string traced = inject_trace_block(spec, "A", generate_trace_block_dated("c1", "2025-03-07", {"src/a.cpp"}, {}));
  traced = inject_trace_block(traced, "A", generate_trace_block_dated("c2", "2025-03-08", {}, {"tests/a_test.py"}));
  traced = inject_trace_block(traced, "B", generate_trace_block_dated("c1", "2025-03-07", {"src/b.cpp"}, {}));
  EXPECT_EQ(without_trace_blocks(traced), spec);
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  // An indented opener and closer with trailing spaces still counts as a block. An unclosed block,
  // text before the opener on its line, and other comments stay as they are, even though
  // parse_trace_blocks accepts text before an opener.
  const Case cases[] = {
      {"a block in the middle", "a\n\n<!-- @trace\nsource: c\n-->\n\nb", "a\n\nb"},
      {"a block at the end, indented", "a\n\n  <!--  @trace  \nsource: c\n  --> \n", "a\n"},
      {"a block never closed", "a\n\n<!-- @trace\nsource: c\n", "a\n\n<!-- @trace\nsource: c\n"},
      {"prose before the opening", "a <!-- @trace\nsource: c\n-->\nb", "a <!-- @trace\nsource: c\n-->\nb"},
      {"another comment", "a\n<!-- note -->\nb", "a\n<!-- note -->\nb"},
      {"no block", "a\n\nb\n", "a\n\nb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_trace_blocks(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace brevora::changes
