/*
 * Checks `generate_tool_files` for every supported tool id. It covers which files each tool
 * writes, the exact bytes of each front-matter style, TOML output that a real TOML parser accepts,
 * Codex writing into `HOME`, id case handling, reruns, splicing the managed block into user-owned
 * instruction files, leaving non-text entries alone, and stopping at the first failure. The
 * fixture points `HOME` at a temporary folder, so nothing reaches the real home folder. Most cases
 * compare `find` output, or whole files, with expected strings built from `kStart`, the command
 * body and `kEnd`.
 */
#include "agents/tool_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agents/templates/catalogue.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::agents {
namespace {

using testing::sh;
using testing::TempDir;

// The marker lines that frame every generated command body and managed block.
const std::string kStart = "<!-- OPENSPEC:START -->";
const std::string kEnd = "<!-- OPENSPEC:END -->";

// Every file below the folder, relative, sorted.
std::string tree(const std::string& folder) {
  // Symlinks are listed along with regular files, so a link made by the generator, or left in
  // place, shows up in the comparison.
  return sh("cd '" + folder + "' && find . -type f -o -type l | sort");
}

// `home` and `project` are constructed before `SetUp` runs. Overwriting `HOME` (the final argument
// 1) sends the Codex output into `home` for every test.
class ToolFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
  TempDir home;
  TempDir project;
};

// Each case uses its own fresh folder, so the listed files are exactly what that one id writes.
TEST_F(ToolFiles, EveryToolWritesItsFiles) {
  struct Case {
    const char* id;
    const char* files;
  };
  const Case cases[] = {
      {"antigravity", "./.agent/workflows/openspec-apply.md\n./.agent/workflows/openspec-archive.md\n"
                      "./.agent/workflows/openspec-proposal.md\n"},
      {"claude", "./.claude/commands/openspec/apply.md\n./.claude/commands/openspec/archive.md\n"
                 "./.claude/commands/openspec/proposal.md\n./CLAUDE.md\n"},
      {"codex", ""},
      {"cursor", "./.cursor/commands/openspec-apply.md\n./.cursor/commands/openspec-archive.md\n"
                 "./.cursor/commands/openspec-proposal.md\n./.cursorrules\n"},
      {"gemini", "./.gemini/commands/openspec/apply.toml\n./.gemini/commands/openspec/archive.toml\n"
                 "./.gemini/commands/openspec/proposal.toml\n"},
      {"github-copilot", "./.github/prompts/openspec-apply.prompt.md\n./.github/prompts/openspec-archive.prompt.md\n"
                         "./.github/prompts/openspec-proposal.prompt.md\n"},
      {"opencode", "./.opencode/command/openspec-apply.md\n./.opencode/command/openspec-archive.md\n"
                   "./.opencode/command/openspec-proposal.md\n"},
      {"amazon-q", "./.amazonq/prompts/openspec-apply.md\n./.amazonq/prompts/openspec-archive.md\n"
                   "./.amazonq/prompts/openspec-proposal.md\n"},
      {"auggie", "./.augment/commands/openspec-apply.md\n./.augment/commands/openspec-archive.md\n"
                 "./.augment/commands/openspec-proposal.md\n"},
      {"cline", "./.clinerules/workflows/openspec-apply.md\n./.clinerules/workflows/openspec-archive.md\n"
                "./.clinerules/workflows/openspec-proposal.md\n./CLINE.md\n"},
      {"codebuddy", "./.codebuddy/commands/openspec/apply.md\n./.codebuddy/commands/openspec/archive.md\n"
                    "./.codebuddy/commands/openspec/proposal.md\n./CODEBUDDY.md\n"},
      {"continue", "./.continue/prompts/openspec-apply.prompt\n./.continue/prompts/openspec-archive.prompt\n"
                   "./.continue/prompts/openspec-proposal.prompt\n"},
      {"costrict", "./.cospec/openspec/commands/openspec-apply.md\n./.cospec/openspec/commands/openspec-archive.md\n"
                   "./.cospec/openspec/commands/openspec-proposal.md\n./COSTRICT.md\n"},
      {"crush", "./.crush/commands/openspec/apply.md\n./.crush/commands/openspec/archive.md\n"
                "./.crush/commands/openspec/proposal.md\n"},
      {"factory", "./.factory/commands/openspec-apply.md\n./.factory/commands/openspec-archive.md\n"
                  "./.factory/commands/openspec-proposal.md\n"},
      {"iflow", "./.iflow/commands/openspec-apply.md\n./.iflow/commands/openspec-archive.md\n"
                "./.iflow/commands/openspec-proposal.md\n./IFLOW.md\n"},
      {"kilocode", "./.kilocode/workflows/openspec-apply.md\n./.kilocode/workflows/openspec-archive.md\n"
                   "./.kilocode/workflows/openspec-proposal.md\n"},
      {"qoder", "./.qoder/commands/openspec/apply.md\n./.qoder/commands/openspec/archive.md\n"
                "./.qoder/commands/openspec/proposal.md\n./QODER.md\n"},
      {"qwen", "./.qwen/commands/openspec-apply.toml\n./.qwen/commands/openspec-archive.toml\n"
               "./.qwen/commands/openspec-proposal.toml\n./QWEN.md\n"},
      {"roocode", "./.roo/commands/openspec-apply.md\n./.roo/commands/openspec-archive.md\n"
                  "./.roo/commands/openspec-proposal.md\n"},
      {"windsurf", "./.windsurf/workflows/openspec-apply.md\n./.windsurf/workflows/openspec-archive.md\n"
                   "./.windsurf/workflows/openspec-proposal.md\n./.windsurfrules\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(generate_tool_files(Project::open(dir.path()), c.id)) << c.id;
    EXPECT_EQ(tree(dir.path()), c.files) << c.id;
    // These four instruction files get a marker-framed block that begins with the instructions
    // heading.
    for (std::string_view f : {"CLAUDE.md", "CLINE.md", ".cursorrules", ".windsurfrules"}) {
      if (fs::exists(dir / std::string(f))) {
        EXPECT_TRUE(dir.read(std::string(f)).starts_with(kStart + "\n# OpenSpec Instructions\n")) << f;
      }
    }
    // These five get the short template as the whole file content.
    for (std::string_view f : {"CODEBUDDY.md", "COSTRICT.md", "IFLOW.md", "QODER.md", "QWEN.md"}) {
      if (fs::exists(dir / std::string(f))) {
        EXPECT_EQ(dir.read(std::string(f)), templates::instruction_template(templates::InstructionTemplate::kShort));
      }
    }
  }
  // The loop writes only into its per-case folders; this checks that the fixture's own project
  // folder has no CLAUDE.md content.
  EXPECT_EQ(project.read("CLAUDE.md"), "");
}

TEST_F(ToolFiles, FrontMatterFamiliesByteForByte) {
  const std::string d = "description: Scaffold a new OpenSpec change and validate strictly.";
  struct Case {
    const char* id;
    const char* file;
    // For kilocode `head` is empty, so its file starts directly with the start marker.
    std::string head;  // everything before the start marker line
  };
  const Case cases[] = {
      {"claude", ".claude/commands/openspec/proposal.md",
       "---\nname: OpenSpec - Proposal\n" + d + "\ncategory: OpenSpec\ntags: [openspec, change]\n---\n\n"},
      {"crush", ".crush/commands/openspec/proposal.md",
       "---\nname: OpenSpec - Proposal\n" + d + "\ncategory: OpenSpec\ntags: [openspec, change]\n---\n\n"},
      {"cursor", ".cursor/commands/openspec-proposal.md",
       "---\nname: /openspec-proposal\nid: openspec-proposal\ncategory: OpenSpec\n" + d + "\n---\n\n"},
      {"iflow", ".iflow/commands/openspec-proposal.md",
       "---\nname: /openspec-proposal\nid: openspec-proposal\ncategory: OpenSpec\n" + d + "\n---\n\n"},
      {"cline", ".clinerules/workflows/openspec-proposal.md",
       "# OpenSpec - Proposal\n\nScaffold a new OpenSpec change and validate strictly.\n\n"},
      {"roocode", ".roo/commands/openspec-apply.md",
       "# OpenSpec - Apply\n\nImplement an approved OpenSpec change and keep tasks in sync.\n\n"},
      {"antigravity", ".agent/workflows/openspec-proposal.md", "---\n" + d + "\n---\n\n"},
      {"github-copilot", ".github/prompts/openspec-proposal.prompt.md", "---\n" + d + "\n---\n\n$ARGUMENTS\n\n"},
      {"auggie", ".augment/commands/openspec-proposal.md",
       "---\n" + d + "\nargument-hint: feature description or request\n---\n\n"},
      {"factory", ".factory/commands/openspec-proposal.md",
       "---\n" + d + "\nargument-hint: request or feature description\n---\n\n"},
      {"costrict", ".cospec/openspec/commands/openspec-proposal.md",
       "---\ndescription: \"Scaffold a new OpenSpec change and validate strictly.\"\n"
       "argument-hint: feature description or request\n---\n\n"},
      {"codebuddy", ".codebuddy/commands/openspec/archive.md",
       "---\nname: OpenSpec - Archive\ndescription: \"Archive a deployed OpenSpec change and update specs.\"\n"
       "argument-hint: \"[change-id]\"\n---\n\n"},
      {"qoder", ".qoder/commands/openspec/proposal.md",
       "---\nname: OpenSpec - Proposal\n" + d + "\ncategory: OpenSpec\ntags: [openspec, change]\n---\n\n"},
      {"windsurf", ".windsurf/workflows/openspec-proposal.md", "---\n" + d + "\nauto_execution_mode: 3\n---\n\n"},
      {"continue", ".continue/prompts/openspec-apply.prompt",
       "---\nname: openspec-apply\ndescription: Implement an approved OpenSpec change and keep tasks in sync.\n"
       "invokable: true\n---\n\n"},
      {"opencode", ".opencode/command/openspec-proposal.md",
       "---\n" + d + "\n---\nThe user has requested the following change proposal. Use the openspec instructions "
                     "to create their change proposal.\n<UserRequest>\n  $ARGUMENTS\n</UserRequest>\n\n"},
      {"opencode", ".opencode/command/openspec-archive.md",
       "---\ndescription: Archive a deployed OpenSpec change and update specs.\n---\n<ChangeId>\n  $ARGUMENTS\n"
       "</ChangeId>\n\n"},
      {"amazon-q", ".amazonq/prompts/openspec-apply.md",
       "---\ndescription: Implement an approved OpenSpec change and keep tasks in sync.\n---\n\nThe user wants to "
       "apply the following change. Use the openspec instructions to implement the approved change.\n\n"
       "<ChangeId>\n  $ARGUMENTS\n</ChangeId>\n\n"},
      {"kilocode", ".kilocode/workflows/openspec-proposal.md", ""},
  };
  // Every case writes into the same `project` folder. A repeated id (opencode) simply reruns and
  // overwrites its files, and the two cases read different files.
  for (const Case& c : cases) {
    ASSERT_TRUE(generate_tool_files(Project::open(project.path()), c.id)) << c.id;
    std::string content = project.read(c.file);
    // Derives the command name from the file name. For example
    // ".github/prompts/openspec-proposal.prompt.md" gives the stem "openspec-proposal.prompt", the
    // text after the last '-' is "proposal.prompt", and cutting at '.' leaves "proposal".
    // ".claude/commands/openspec/proposal.md" has no '-', so its stem "proposal" is used whole.
    std::string command = std::string(fs::file_stem(c.file));
    command = command.substr(command.rfind('-') == std::string::npos ? 0 : command.rfind('-') + 1);
    command = command.substr(0, command.find('.'));
    std::string body(templates::command_body(command));
    // Factory's argument placeholder goes inside the markers, after the body.
    if (std::string(c.id) == "factory") body += "\n\n$ARGUMENTS";
    // Every Markdown command file is the tool's head, then the start marker, the body, the end
    // marker, and one final newline.
    EXPECT_EQ(content, c.head + kStart + "\n" + body + "\n" + kEnd + "\n") << c.id << " " << c.file;
  }
}

TEST_F(ToolFiles, TomlCommandFiles) {
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "gemini"));
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "qwen"));
  // Gemini and Qwen write byte-identical TOML content even though their paths differ in shape.
  for (const char* f : {".gemini/commands/openspec/apply.toml", ".qwen/commands/openspec-apply.toml"}) {
    EXPECT_EQ(project.read(f), "description = \"Implement an approved OpenSpec change and keep tasks in sync.\"\n\n"
                               "prompt = \"\"\"\n" + kStart + "\n" + std::string(templates::command_body("apply")) +
                                   "\n" + kEnd + "\n\"\"\"\n");
  }
}

TEST_F(ToolFiles, TomlFilesParse) {
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "gemini"));
  TempDir scratch;
  // TOML drops a newline that follows the opening `"""` directly, so the parsed prompt should
  // equal the marker-wrapped body exactly. This test needs `/usr/bin/python3` with the `tomllib`
  // module.
  for (const char* c : {"proposal", "apply", "archive"}) {
    std::string path = project / (std::string(".gemini/commands/openspec/") + c + ".toml");
    scratch.write("want", kStart + "\n" + std::string(templates::command_body(c)) + "\n" + kEnd + "\n");
    std::string out = sh("/usr/bin/python3 -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], \"rb\")); "
                         "print(d[\"prompt\"] == open(sys.argv[2]).read())' '" + path + "' '" + (scratch / "want") +
                         "'");
    // Python prints True only if the parsed prompt and the expected text match.
    EXPECT_EQ(out, "True\n") << c;
  }
}

TEST_F(ToolFiles, CodexWritesIntoHomeOnly) {
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "codex"));
  EXPECT_EQ(tree(project.path()), "");
  // Codex gets no project files at all; its three prompts land under the redirected `HOME`.
  EXPECT_EQ(tree(home.path()), "./.codex/prompts/openspec-apply.md\n./.codex/prompts/openspec-archive.md\n"
                               "./.codex/prompts/openspec-proposal.md\n");
  // Codex puts `$ARGUMENTS` in its preamble, before the start marker.
  EXPECT_TRUE(home.read(".codex/prompts/openspec-proposal.md")
                  .starts_with("---\ndescription: Scaffold a new OpenSpec change and validate strictly.\n"
                               "argument-hint: request or feature description\n---\n\n$ARGUMENTS\n\n" + kStart));
}

TEST_F(ToolFiles, IdsAreLowerCasedAndUnknownOnesWriteNothing) {
  TempDir upper;
  // "CLAUDE" produces the same files and the same CLAUDE.md as "claude".
  ASSERT_TRUE(generate_tool_files(Project::open(upper.path()), "CLAUDE"));
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "claude"));
  EXPECT_EQ(tree(upper.path()), tree(project.path()));
  EXPECT_EQ(upper.read("CLAUDE.md"), project.read("CLAUDE.md"));
  TempDir none;
  // An unknown id succeeds without writing anything.
  ASSERT_TRUE(generate_tool_files(Project::open(none.path()), "vim"));
  EXPECT_EQ(tree(none.path()), "");
}

TEST_F(ToolFiles, SecondRunIsByteIdenticalAndReplacesEditedCommands) {
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "claude"));
  // Takes a checksum of every file after the first run, so the second run's output can be compared
  // with it byte for byte.
  std::string before = sh("cd '" + project.path() + "' && find . -type f | sort | xargs md5sum");
  project.write(".claude/commands/openspec/apply.md", "edited");
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "claude"));
  // The rerun restores the edited command file and leaves CLAUDE.md unchanged; the block is not
  // added a second time.
  EXPECT_EQ(sh("cd '" + project.path() + "' && find . -type f | sort | xargs md5sum"), before);
}

TEST_F(ToolFiles, UserTextInAnInstructionFileSurvives) {
  std::string block(templates::managed_block());
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // An existing marker pair is replaced in place, and the text around it is kept. The CRLF line
  // endings outside the block are kept as well. A file with no complete marker pair gets the block
  // put in front, followed by "\n\n". This includes a line that holds only the start marker.
  const Case cases[] = {
      {"old block between notes", "My notes\n\n" + kStart + "\nold text\n" + kEnd + "\n\nMore notes\n",
       "My notes\n\n" + block + "\n\nMore notes\n"},
      {"CRLF notes around a block", "A\r\nB\r\n" + kStart + "\r\nold\r\n" + kEnd + "\r\nC\r\n",
       "A\r\nB\r\n" + block + "\r\nC\r\n"},
      {"own file without markers", "# My rules\r\nuse tabs\r\n", block + "\n\n# My rules\r\nuse tabs\r\n"},
      {"start marker only", "x " + kStart + " y\n", block + "\n\nx " + kStart + " y\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("CLAUDE.md", c.before);
    ASSERT_TRUE(generate_tool_files(Project::open(dir.path()), "claude")) << c.what;
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after) << c.what;
    // After the first run the file has a full block, so the second run replaces that block in
    // place and the content stays the same.
    ASSERT_TRUE(generate_tool_files(Project::open(dir.path()), "claude")) << c.what;
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after) << c.what << " (second run)";
  }
}

TEST_F(ToolFiles, EntriesThatAreNotTextFilesAreLeftAlone) {
  TempDir target;
  // CLAUDE.md is a dangling symlink. The generator must not write through it, and must not create
  // its target.
  ASSERT_EQ(::symlink((target / "elsewhere.md").c_str(), (project / "CLAUDE.md").c_str()), 0);
  // Eight raw bytes that must come back unchanged after the run.
  project.write(".cursorrules", std::string("\xff\xfe rules", 8));
  project.mkdir("CLINE.md");
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "claude"));
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "cursor"));
  ASSERT_TRUE(generate_tool_files(Project::open(project.path()), "cline"));
  EXPECT_TRUE(fs::is_symlink(project / "CLAUDE.md"));
  EXPECT_FALSE(fs::lexists(target / "elsewhere.md"));
  EXPECT_EQ(project.read(".cursorrules"), std::string("\xff\xfe rules", 8));
  EXPECT_TRUE(fs::is_dir(project / "CLINE.md"));
  // Skipping the unusable instruction files does not stop the run: all three calls succeed and
  // Cline's command files are still written.
  EXPECT_TRUE(fs::is_file(project / ".clinerules/workflows/openspec-proposal.md"));
}

TEST_F(ToolFiles, FailuresStopAndKeepWhatWasWritten) {
  // A file where the command folder should be makes the run fail. CLAUDE.md, written before the
  // command files, stays in place.
  project.write(".claude/commands", "a file where a folder belongs");
  Result<void> r = generate_tool_files(Project::open(project.path()), "claude");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_file(project / "CLAUDE.md"));

  TempDir other;
  // The run stops at apply, so proposal, written before it, exists and archive, written after it,
  // does not.
  other.mkdir(".windsurf/workflows/openspec-apply.md");
  r = generate_tool_files(Project::open(other.path()), "windsurf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_file(other / ".windsurf/workflows/openspec-proposal.md"));
  EXPECT_FALSE(fs::exists(other / ".windsurf/workflows/openspec-archive.md"));

  // Claude fails on a project folder that does not exist. Gemini, which has no root-level
  // instruction file, creates the whole folder chain down to its command folder.
  r = generate_tool_files(Project::open(other / "missing"), "claude");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(generate_tool_files(Project::open(other / "created"), "gemini"));
  EXPECT_TRUE(fs::is_dir(other / "created/.gemini/commands/openspec"));
}

}  // namespace
}  // namespace brevora::agents
