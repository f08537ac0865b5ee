/*
 * Checks how the context entry of openspec/config.yaml is read, written and removed, and that the
 * file stays YAML a real parser accepts. Each test writes a config into a temporary project
 * through the fixture, calls read_config_context or write_config_context, and compares the exact
 * bytes on disk with what PyYAML, run through python3 by parse_yaml, reads from them. Reading also
 * moves openspec/project.md into the config when no context entry exists, so several tests check
 * that file as well.
 */
#include "agents/config_context.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/process.h"

namespace brevora::agents {
namespace {

using testing::TempDir;

// What a YAML parser makes of the file: {"ok": bool, "context": value or
// null, "error": text}.
Json parse_yaml(const std::string& path) {
  // The script prints one JSON line whatever the file holds: a YAML error is caught and reported
  // with ok false, so only a missing interpreter or module makes the run itself fail. A document
  // that is not a mapping gives a null context.
  const char* script =
      "import json, sys, yaml\n"
      "try:\n"
      "    d = yaml.safe_load(open(sys.argv[1], encoding='utf-8').read())\n"
      "    c = d.get('context') if isinstance(d, dict) else None\n"
      "    print(json.dumps({'ok': True, 'context': c}))\n"
      "except Exception as e:\n"
      "    print(json.dumps({'ok': False, 'error': str(e)}))\n";
  Result<process::Output> out = process::run({"/usr/bin/python3", "-c", script, path});
  // EXPECT rather than ASSERT, since this helper returns a value; on a failed run the caller gets
  // a null Json, and its own check on "ok" then fails too.
  EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error());
  if (!out) return Json();
  Result<Json> parsed = json::parse(out->out);
  return parsed ? *parsed : Json();
}

class ConfigContext : public ::testing::Test {
 protected:
  std::string config() const { return project / "openspec/config.yaml"; }
  void put(const std::string& yaml) const { project.write("openspec/config.yaml", yaml); }
  std::string yaml() const { return project.read("openspec/config.yaml"); }
  // The file parses as YAML and its context is `want` (plus YAML's final
  // line feed), or absent for "".
  void expect_yaml_context(const std::string& want, const std::string& where) const {
    Json parsed = parse_yaml(config());
    // ASSERT ends only this helper; printing the file's text shows which written bytes the parser
    // rejected.
    ASSERT_TRUE(parsed.value("ok", false)) << where << ": " << parsed.dump() << "\n" << yaml();
    if (want.empty()) {
      EXPECT_TRUE(parsed["context"].is_null()) << where;
    } else {
      ASSERT_TRUE(parsed["context"].is_string()) << where << ": " << parsed.dump();
      std::string value = parsed["context"].get<std::string>();
      while (!value.empty() && value.back() == '\n') value.pop_back();
      EXPECT_EQ(value, want) << where;
    }
  }
  TempDir project;
};

// The template must carry no context entry, so that a later write inserts one rather than
// replacing text; find_context_entry is checked on the string itself and the parser on the file.
TEST_F(ConfigContext, TemplateIsValidYamlWithoutAContext) {
  std::string_view t = config_yaml_template();
  EXPECT_TRUE(t.starts_with("schema: spec-driven\n\n# Project context (optional)\n"));
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 20);
  EXPECT_NE(t.find("\n\n# Per-artifact rules (optional)\n"), std::string_view::npos);
  EXPECT_FALSE(find_context_entry(t));
  put(std::string(t));
  expect_yaml_context("", "template");
  Json parsed = parse_yaml(config());
  EXPECT_TRUE(parsed["ok"].get<bool>());
}

TEST_F(ConfigContext, WrittenTextsReadBackAndParseAsYaml) {
  struct Case {
    const char* what;
    std::string text;
    std::string read_back;  // also the YAML value less its line feed
  };
  // Texts a careless writer could break. CR and CRLF both come back as LF and a final line break
  // is dropped, as the read_back column shows: "a\r\nb\r\n" reads back as "a\nb". Leading spaces,
  // a tab and a whitespace-only first line must still read back and parse unchanged, and so must
  // dollar signs, quotes, colons and a hash.
  const Case cases[] = {
      {"two lines", "Line one\nLine two", "Line one\nLine two"},
      {"empty line inside", "a\n\nb", "a\n\nb"},
      {"CRLF text", "a\r\nb\r\n", "a\nb"},
      {"dollar signs", "costs $5, $1 and $& stay", "costs $5, $1 and $& stay"},
      {"quotes and colons", "We don't: \"use\" ORMs # really", "We don't: \"use\" ORMs # really"},
      {"first line indented", "  indented\nnext", "  indented\nnext"},
      {"first line tab", "\tcode\nnext", "\tcode\nnext"},
      {"blank line with spaces first", "   \nx", "   \nx"},
      {"deeper later lines", "top\n    deeper", "top\n    deeper"},
      {"lone carriage return", "a\rb", "a\nb"},
      {"unicode", "中文 — ok", "中文 — ok"},
  };
  for (const Case& c : cases) {
    put(std::string(config_yaml_template()));
    ASSERT_TRUE(write_config_context(Project::open(project.path()), c.text)) << c.what;
    Result<std::string> read = read_config_context(project.path());
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.read_back) << c.what << "\n" << yaml();
    expect_yaml_context(c.read_back, c.what);
    // A second write over the block replaces it whole.
    ASSERT_TRUE(write_config_context(Project::open(project.path()), "other"));
    EXPECT_EQ(*read_config_context(project.path()), "other") << c.what;
    expect_yaml_context("other", std::string(c.what) + " (rewritten)");
    // The template's first 20 bytes are exactly "schema: spec-driven\n", so the expected file is
    // that line, a blank line, the new block and then the rest of the template from its own blank
    // line on. The write goes right after the schema line, and the second write leaves no trace of
    // the first text.
    EXPECT_EQ(yaml(), "schema: spec-driven\n\ncontext: |\n  other\n" + std::string(config_yaml_template().substr(20)));
  }
}

// Each line of a multi-line text gets the block's two-space indent: "L1\nL2" is written as "  L1\n
// L2\n".
TEST_F(ConfigContext, InsertsAfterTheSchemaLine) {
  put(std::string(config_yaml_template()));
  ASSERT_TRUE(write_config_context(Project::open(project.path()), "L1\nL2"));
  EXPECT_EQ(yaml(), "schema: spec-driven\n\ncontext: |\n  L1\n  L2\n" + std::string(config_yaml_template().substr(20)));
  EXPECT_EQ(*read_config_context(project.path()), "L1\nL2");
}

TEST_F(ConfigContext, HandWrittenShapesAreReadAndReplacedWhole) {
  struct Case {
    const char* what;
    std::string before;
    std::string read;
    std::string after_write;  // after writing "new"
    bool yaml_agrees = true;  // the YAML value equals the read text
  };
  // Configs written by hand in shapes the writer never produces. Each write replaces the whole
  // first entry, meaning its header and all its indented or empty lines, with a plain "|" block,
  // and keeps the keys and blank lines around it. In "explicit indentation" the header "|2" fixes
  // the indent at two, so "    a" keeps two spaces and reads as "  a". A CRLF file gets CRLF in
  // the written block.
  const Case cases[] = {
      {"one line with a quote", "schema: x\ncontext: We don't use ORMs\nrules: {}\n", "We don't use ORMs",
       "schema: x\ncontext: |\n  new\nrules: {}\n"},
      {"double quoted", "context: \"quoted text\"\n", "quoted text", "context: |\n  new\n"},
      {"single quoted with escape", "context: 'it''s'\n", "it's", "context: |\n  new\n"},
      {"one line, last line without LF", "schema: x\ncontext: plain", "plain", "schema: x\ncontext: |\n  new\n"},
      {"block with empty line", "schema: x\ncontext: |\n  a\n\n  b\nrules:\n  p: q\n", "a\n\nb",
       "schema: x\ncontext: |\n  new\nrules:\n  p: q\n"},
      {"block, last line without LF", "schema: x\ncontext: |\n  a\n  b", "a\nb", "schema: x\ncontext: |\n  new\n"},
      {"CRLF block", "schema: x\r\ncontext: |\r\n  a\r\n  b\r\n\r\n# c\r\n", "a\nb",
       "schema: x\r\ncontext: |\r\n  new\r\n\r\n# c\r\n"},
      {"block keeps blank line after it", "context: |\n  a\n\nrules: {}\n", "a", "context: |\n  new\n\nrules: {}\n"},
      {"explicit indentation", "context: |2\n    a\n  b\n", "  a\nb", "context: |\n  new\n"},
      {"explicit indentation keeps tabs", "context: |2\n  \tcode\n  b\n", "\tcode\nb", "context: |\n  new\n"},
      {"explicit indentation 4", "context: |4\n      a\n    b\n", "  a\nb", "context: |\n  new\n"},
      {"strip chomping", "context: |-\n  a\n  b\nx: 1\n", "a\nb", "context: |\n  new\nx: 1\n"},
      {"four-space block", "context: |\n    a\n      b\n", "a\n  b", "context: |\n  new\n"},
      {"header with comment", "context: | # notes\n  a\n", "a", "context: |\n  new\n"},
      {"empty value", "schema: x\ncontext:\nrules: {}\n", "", "schema: x\ncontext: |\n  new\nrules: {}\n", false},
      {"value on the next lines", "context:\n  plain\n  words\nx: 1\n", "plain\nwords", "context: |\n  new\nx: 1\n",
       false},
      {"second entry stays", "context: |\n  one\ncontext: two\n", "one", "context: |\n  new\ncontext: two\n", false},
  };
  for (const Case& c : cases) {
    put(c.before);
    Result<std::string> read = read_config_context(project.path());
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.read) << c.what;
    // Where yaml_agrees is false the parser's value is not compared; for "value on the next
    // lines", for example, YAML folds the plain lines into one line, while the read keeps the line
    // break.
    if (c.yaml_agrees) expect_yaml_context(c.read, c.what);
    ASSERT_TRUE(write_config_context(Project::open(project.path()), "new")) << c.what;
    EXPECT_EQ(yaml(), c.after_write) << c.what;
    // The untouched second entry still follows the rewritten one, so this case skips the parser
    // check after writing.
    if (std::string(c.what) != "second entry stays") expect_yaml_context("new", std::string(c.what) + " (written)");
  }
}

// Whitespace-only text, even a lone tab, counts as blank. The entry's lines are removed but the
// blank lines around it stay, which is why two blank lines follow the schema line after the first
// write. Writing blank text where no entry exists leaves the file byte for byte as it was.
TEST_F(ConfigContext, BlankTextRemovesTheEntryOrWritesNothing) {
  put("schema: spec-driven\n\ncontext: |\n  a\n  b\n\n# comment\n");
  ASSERT_TRUE(write_config_context(Project::open(project.path()), "  \n \n"));
  EXPECT_EQ(yaml(), "schema: spec-driven\n\n\n# comment\n");
  ASSERT_TRUE(write_config_context(Project::open(project.path()), ""));
  EXPECT_EQ(yaml(), "schema: spec-driven\n\n\n# comment\n");
  put("context: one line\nschema: x\n");
  ASSERT_TRUE(write_config_context(Project::open(project.path()), "\t"));
  EXPECT_EQ(yaml(), "schema: x\n");
}

// With no schema line, the block and one blank line go before everything else, even before a last
// line that has no line feed.
TEST_F(ConfigContext, WithoutSchemaLineTheBlockGoesFirst) {
  for (const std::string& before : {std::string("rules: {}\n"), std::string("schema: spec-driven")}) {
    put(before);
    ASSERT_TRUE(write_config_context(Project::open(project.path()), "ctx"));
    EXPECT_EQ(yaml(), "context: |\n  ctx\n\n" + before);
  }
}

// Without a config, reading gives an empty context and leaves project.md alone, so nothing is
// migrated; writing fails and creates no config.
TEST_F(ConfigContext, MissingConfig) {
  project.write("openspec/project.md", "Old description");
  EXPECT_EQ(*read_config_context(project.path()), "");
  EXPECT_EQ(project.read("openspec/project.md"), "Old description");
  Result<void> r = write_config_context(Project::open(project.path()), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "config.yaml does not exist");
  EXPECT_FALSE(fs::exists(config()));
}

// Bytes that are not UTF-8 make both calls fail with the same text, and the failed write leaves
// the file's bytes as they were.
TEST_F(ConfigContext, UnreadableConfigFails) {
  put("\xff\xfe");
  Result<std::string> r = read_config_context(project.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  Result<void> w = write_config_context(Project::open(project.path()), "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(yaml(), "\xff\xfe");
}

// On reading, the description is trimmed of leading and trailing blank lines, written as the
// context, and its file is deleted; the second read then finds the same text in the config itself.
// A blank description is deleted without touching the config.
TEST_F(ConfigContext, ProjectDescriptionMovesIntoTheConfig) {
  put(std::string(config_yaml_template()));
  project.write("openspec/project.md", "\n\n# Project\n\nWe build things.\n\n");
  EXPECT_EQ(*read_config_context(project.path()), "# Project\n\nWe build things.");
  EXPECT_FALSE(fs::exists(project / "openspec/project.md"));
  EXPECT_EQ(*read_config_context(project.path()), "# Project\n\nWe build things.");
  expect_yaml_context("# Project\n\nWe build things.", "migrated");

  put(std::string(config_yaml_template()));
  project.write("openspec/project.md", " \n\t\n");
  EXPECT_EQ(*read_config_context(project.path()), "");
  EXPECT_FALSE(fs::exists(project / "openspec/project.md"));
  EXPECT_EQ(yaml(), config_yaml_template());

  // Any line starting "context:" is an entry: nothing is migrated.
  put("schema: x\ncontext:\n");
  project.write("openspec/project.md", "keep");
  EXPECT_EQ(*read_config_context(project.path()), "");
  EXPECT_EQ(project.read("openspec/project.md"), "keep");

  // A description that is not UTF-8 stays where it is.
  put(std::string(config_yaml_template()));
  project.write("openspec/project.md", "\xff");
  EXPECT_EQ(*read_config_context(project.path()), "");
  EXPECT_TRUE(fs::exists(project / "openspec/project.md"));
}

// The symlink to /proc/version can be read but refuses writes. The read still answers the
// description even though it could not be stored, and project.md stays as the only copy.
TEST_F(ConfigContext, DescriptionStaysWhenItCannotBeStored) {
  // A config that reads fine but cannot be written, even by root.
  project.mkdir("openspec");
  ASSERT_EQ(::symlink("/proc/version", config().c_str()), 0);
  project.write("openspec/project.md", "text");
  EXPECT_EQ(*read_config_context(project.path()), "text");
  EXPECT_EQ(project.read("openspec/project.md"), "text");
}

}  // namespace
}  // namespace brevora::agents
