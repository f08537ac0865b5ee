/*
 * Checks the agent tool table against the file system. list_installed_agents and
 * is_agent_installed mark a tool installed when one of its marker paths exists in the project. The
 * codex row is the exception: its marker is looked for only below the home folder, which HOME
 * names or, when HOME is relative, the password database. Each case builds its project in a fresh
 * TempDir, so markers never carry over from one case to the next. Further tests pin the tool order
 * and groups against the views' TypeScript list, the legacy openspec/ rule and the lowering of
 * tool ids.
 */
#include "agents/tool_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/home.h"
#include "util/regex.h"

namespace brevora::agents {
namespace {

using testing::TempDir;

// An empty project yields 21 rows: the 7 recommended ones first, then the others, each group in
// the order below. Only the codex row is global, and no row is installed.
TEST(ToolTable, ListsRecommendedFirstWithCodexGlobal) {
  TempDir project;
  std::vector<AgentInfo> list = list_installed_agents(project.path());
  ASSERT_EQ(list.size(), 21u);
  const char* order[] = {"antigravity", "claude", "codex", "cursor", "gemini", "github-copilot", "opencode",
                         "amazon-q", "auggie", "cline", "codebuddy", "continue", "costrict", "crush", "factory",
                         "iflow", "kilocode", "qoder", "qwen", "roocode", "windsurf"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, order[i]);
    EXPECT_EQ(list[i].recommended, i < 7) << list[i].id;
    EXPECT_EQ(list[i].global, list[i].id == "codex") << list[i].id;
    EXPECT_FALSE(list[i].installed) << list[i].id;
  }
  // The compact form has no spaces and keeps the fields in the order id, name, description,
  // installed, recommended, global, so the whole string is compared at once.
  EXPECT_EQ(json::compact(to_json(list[1])),
            R"({"id":"claude","name":"Claude Code","description":"Anthropic CLI","installed":false,)"
            R"("recommended":true,"global":false})");
}

// Each marker alone, in a project of its own, must mark its own tool and no other. Two rows for
// one id show that either of its markers suffices. Codex has no case here because its marker
// counts only below the home folder.
TEST(ToolTable, EachMarkerMarksItsToolOnly) {
  struct Case {
    const char* id;
    const char* marker;
  };
  const Case cases[] = {
      {"antigravity", ".agent/workflows/openspec-proposal.md"},
      {"claude", "CLAUDE.md"},
      {"claude", ".claude/commands/openspec/proposal.md"},
      {"cursor", ".cursorrules"},
      {"cursor", ".cursor/commands/openspec-proposal.md"},
      {"gemini", ".gemini/commands/openspec/proposal.toml"},
      {"github-copilot", ".github/prompts/openspec-proposal.prompt.md"},
      {"opencode", ".opencode/command/openspec-proposal.md"},
      {"amazon-q", ".amazonq/prompts/openspec-proposal.md"},
      {"auggie", ".augment/commands/openspec-proposal.md"},
      {"cline", "CLINE.md"},
      {"cline", ".clinerules/workflows/openspec-proposal.md"},
      {"codebuddy", "CODEBUDDY.md"},
      {"codebuddy", ".codebuddy/commands/openspec/proposal.md"},
      {"continue", ".continue/prompts/openspec-proposal.prompt"},
      {"costrict", "COSTRICT.md"},
      {"costrict", ".cospec/openspec/commands/openspec-proposal.md"},
      {"crush", ".crush/commands/openspec/proposal.md"},
      {"factory", ".factory/commands/openspec-proposal.md"},
      {"iflow", "IFLOW.md"},
      {"iflow", ".iflow/commands/openspec-proposal.md"},
      {"kilocode", ".kilocode/workflows/openspec-proposal.md"},
      {"qoder", "QODER.md"},
      {"qoder", ".qoder/commands/openspec/proposal.md"},
      {"qwen", "QWEN.md"},
      {"qwen", ".qwen/commands/openspec-proposal.toml"},
      {"roocode", ".roo/commands/openspec-proposal.md"},
      {"windsurf", ".windsurfrules"},
      {"windsurf", ".windsurf/workflows/openspec-proposal.md"},
  };
  for (const Case& c : cases) {
    TempDir project;
    project.write(c.marker, "x");
    for (const AgentInfo& info : list_installed_agents(project.path())) {
      // The streamed text names both the marker and the row, so a failure shows which marker set
      // which tool.
      EXPECT_EQ(info.installed, info.id == c.id) << c.marker << " / " << info.id;
    }
  }
}

// A marker counts by existing in any form: a folder named like a file marker counts, but a link
// that leads nowhere does not. Ids match only exactly, so a change of case or an unknown id
// answers false.
TEST(ToolTable, MarkerKindsAndExactIds) {
  TempDir project;
  project.mkdir("CLAUDE.md");  // a folder counts
  EXPECT_TRUE(is_agent_installed(project.path(), "claude"));
  EXPECT_FALSE(is_agent_installed(project.path(), "Claude"));
  EXPECT_FALSE(is_agent_installed(project.path(), "vim"));
  TempDir other;
  ASSERT_EQ(::symlink("missing-target", (other / "CLAUDE.md").c_str()), 0);
  EXPECT_FALSE(is_agent_installed(other.path(), "claude"));  // a dangling link does not
  // Neither AGENTS.md nor a skill file under .claude/skills marks any tool, not even the claude
  // row.
  other.write("AGENTS.md", "x");
  other.write(".claude/skills/openspec-explore/SKILL.md", "x");
  for (const AgentInfo& info : list_installed_agents(other.path())) EXPECT_FALSE(info.installed) << info.id;
}

// A codex marker inside the project does not count. The same path below HOME does, whatever
// project is asked about, even a path that does not exist.
TEST(ToolTable, CodexIsFoundInTheHomeFolderOnly) {
  TempDir project, home;
  project.write(".codex/prompts/openspec-proposal.md", "x");
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_FALSE(is_agent_installed(project.path(), "codex"));
  home.write(".codex/prompts/openspec-proposal.md", "x");
  EXPECT_TRUE(is_agent_installed(project.path(), "codex"));
  EXPECT_TRUE(is_agent_installed("/nonexistent/project", "codex"));
}

TEST(ToolTable, ATableOfTheHomeFolderFollowsTheOneHomeRule) {
  TempDir project, home;
  const std::string marker = ".codex/prompts/openspec-proposal.md";
  // HOME and the working folder are saved here and restored at the end, because the test changes
  // both for the whole process.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string cwd = fs::current_dir().value_or("/");
  home.write(marker, "x");
  // A relative HOME names no home: the password database's entry is used,
  // never a folder below the working directory.
  ASSERT_EQ(::chdir(home.path().c_str()), 0);
  ::setenv("HOME", ".", 1);
  std::optional<std::string> account = home::password_home();
  // The expected answer comes from the password database itself: true only when that account has a
  // home and the codex marker exists below it. The test therefore holds for whichever user runs
  // it.
  EXPECT_EQ(is_agent_installed(project.path(), "codex"), account && fs::exists(fs::join(*account, marker)));
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_TRUE(is_agent_installed(project.path(), "codex"));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ::setenv("HOME", saved.c_str(), 1);
}

// The views offer the tools from their own list (for the first set-up, before
// any project is open); it must match the table row for row.
TEST(ToolTable, TheViewsListTheSameToolsInTheSameGroups) {
  // BREVORA_SOURCE_DIR names the source tree, so the views' list is read from the sources that
  // ship with this code.
  const std::string file = std::string(BREVORA_SOURCE_DIR) + "/views/src/lib/initTools.ts";
  Result<std::string> source = fs::read_text(file);
  ASSERT_TRUE(source) << file << ": " << source.error();
  // The first pattern captures an exported array's name and the text between its brackets. The
  // second captures id, name and description from one object literal in that text, each value in
  // single quotes.
  auto group = regex::Regex::compile(R"(export const (RECOMMENDED_TOOLS|OTHER_TOOLS)\b[^=]*=\s*\[([^\]]*)\])");
  auto row = regex::Regex::compile(R"(\{\s*id:\s*'([^']*)',\s*name:\s*'([^']*)',\s*description:\s*'([^']*)'\s*\})");
  ASSERT_TRUE(group && row);
  std::vector<std::string> views, backend;
  // A capture is a pair of start and end offsets into the text it was found in. So a row's groups
  // are cut from the array body, and a group's name and body from the whole source.
  auto piece = [](std::string_view text, const auto& range) {
    return std::string(text.substr(range->first, range->second - range->first));
  };
  for (const auto& g : group->find_all(*source)) {
    std::string body = piece(*source, g.groups[1]);
    std::string name = piece(*source, g.groups[0]);
    for (const auto& r : row->find_all(body)) {
      // Each view row becomes one line of the form "RECOMMENDED_TOOLS x | X | text", the same
      // shape the backend loop below builds from tools().
      views.push_back(name + " " + piece(body, r.groups[0]) + " | " + piece(body, r.groups[1]) + " | " +
                      piece(body, r.groups[2]));
    }
  }
  for (const ToolRow& t : tools()) {
    backend.push_back(std::string(t.recommended ? "RECOMMENDED_TOOLS " : "OTHER_TOOLS ") + std::string(t.id) +
                      " | " + std::string(t.name) + " | " + std::string(t.description));
  }
  // Comparing whole vectors checks count, order and group together: a row that is missing, moved,
  // renamed or in the other group shows as a difference.
  EXPECT_EQ(views, backend);
}

// A project is a legacy set-up when it has openspec/ and no entry in .claude/skills starts with
// "openspec-". Any such entry makes it current, even a plain file or one named exactly the prefix.
// A skills path that is a file, an entry named plain "openspec", or skills under .cursor all leave
// it legacy.
TEST(ToolTable, LegacyDetection) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool legacy;
  };
  const Case cases[] = {
      {"no openspec, empty skills", {}, {".claude/skills"}, false},
      {"openspec, no skills folder", {}, {"openspec"}, true},
      {"openspec, empty skills", {}, {"openspec", ".claude/skills"}, true},
      {"openspec, explore skill", {".claude/skills/openspec-explore/SKILL.md"}, {"openspec"}, false},
      {"entry without hyphen", {}, {"openspec", ".claude/skills/openspec"}, true},
      {"a plain file counts", {".claude/skills/openspec-notes"}, {"openspec"}, false},
      {"exactly the prefix", {}, {"openspec", ".claude/skills/openspec-"}, false},
      {"only cursor skills", {".cursor/skills/openspec-explore.md"}, {"openspec"}, true},
      {"skills path is a file", {".claude/skills"}, {"openspec"}, true},
  };
  for (const Case& c : cases) {
    TempDir project;
    for (const auto& f : c.folders) project.mkdir(f);
    for (const auto& f : c.files) project.write(f, "x");
    EXPECT_EQ(detect_legacy_openspec(project.path()), c.legacy) << c.what;
  }
}

// lower_tool_id lowers letters beyond ASCII as well: the two-byte UTF-8 capital in the last case
// becomes its two-byte small letter, and hyphens stay as they are.
TEST(ToolTable, LowerCasesUnicode) {
  EXPECT_EQ(lower_tool_id("GitHub-Copilot"), "github-copilot");
  EXPECT_EQ(lower_tool_id("CLAUDE"), "claude");
  EXPECT_EQ(lower_tool_id("\xC3\x89"), "\xC3\xA9");  // É
}

}  // namespace
}  // namespace brevora::agents
