/*
 * Checks the fixed text that the agent templates provide. Instruction templates must be wrapped in
 * the start and end markers, and the managed block must equal the Claude template without its last
 * newline. Command bodies must be safe to place inside a TOML multi-line string. The slash and
 * skill frontmatter builders must produce exact bytes, and unknown names must get the fallback
 * results shown.
 */
#include <gtest/gtest.h>

#include "agents/templates/catalogue.h"
#include "agents/templates/skills_frontmatter.h"
#include "agents/templates/skills_templates.h"
#include "agents/templates/slash_frontmatter.h"
#include "util/text.h"

namespace brevora::agents::templates {
namespace {

TEST(Catalogue, InstructionTemplatesAreFramedByTheMarkers) {
  // Each instruction template must have the marker line, the heading, a blank line before the end
  // marker, and exactly one final newline.
  for (auto which : {InstructionTemplate::kShort, InstructionTemplate::kCline, InstructionTemplate::kWindsurf,
                     InstructionTemplate::kCursor, InstructionTemplate::kClaude}) {
    std::string_view t = instruction_template(which);
    auto lines = text::lines(t);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], kStartMarker);
    EXPECT_EQ(lines[1], "# OpenSpec Instructions");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), kEndMarker);
    EXPECT_TRUE(t.ends_with(std::string(kEndMarker) + "\n"));
    EXPECT_FALSE(t.ends_with("\n\n"));
    // Every byte must be below 0x80.
    for (unsigned char c : t) EXPECT_LT(c, 0x80) << "instruction templates are ASCII";
  }
  // These lengths match the literals "<!-- OPENSPEC:START -->" (23 characters) and "<!--
  // OPENSPEC:END -->" (21 characters).
  EXPECT_EQ(kStartMarker.size(), 23u);
  EXPECT_EQ(kEndMarker.size(), 21u);
}

TEST(Catalogue, ManagedBlockIsTheClaudeTemplateLessItsLineFeed) {
  std::string_view claude = instruction_template(InstructionTemplate::kClaude);
  // The managed block is the text spliced into instruction files; it runs from marker to marker
  // with no trailing newline.
  EXPECT_EQ(std::string(managed_block()) + "\n", claude);
  EXPECT_TRUE(managed_block().ends_with(kEndMarker));
  EXPECT_TRUE(managed_block().starts_with(kStartMarker));
  EXPECT_NE(claude.find("Always use `/opsx:*` skills when the request:\n"), std::string_view::npos);
  EXPECT_NE(claude.find("\nQuick reference:\n"), std::string_view::npos);
}

TEST(Catalogue, CommandBodiesFitInATomlMultiLineString) {
  // Bodies are embedded verbatim in TOML `"""` strings, so they must contain no backslash (TOML
  // would treat it as an escape) and no `"""` (which would close the string early).
  for (std::string_view c : slash_frontmatter::kCommands) {
    std::string_view body = command_body(c);
    ASSERT_FALSE(body.empty()) << c;
    // A body must already be trimmed, so that the generators can add the newlines around it
    // themselves.
    EXPECT_EQ(text::trim(body), body) << c;
    EXPECT_EQ(body.find('\\'), std::string_view::npos) << c;
    EXPECT_EQ(body.find("\"\"\""), std::string_view::npos) << c;
    EXPECT_TRUE(body.starts_with("**Guardrails**\n")) << c;
    EXPECT_NE(body.find("\n**Steps**\n"), std::string_view::npos) << c;
    EXPECT_NE(body.find("\n**Reference**\n"), std::string_view::npos) << c;
  }
  EXPECT_NE(command_body("apply").find("Track these steps as TODOs and complete them one by one."),
            std::string_view::npos);
  // An unknown command gets an empty body.
  EXPECT_EQ(command_body("other"), "");
}

TEST(SlashFrontmatter, BuildersByteForByte) {
  // Builders return the header without its final newline; the file generators add the line break
  // and blank line after it.
  EXPECT_EQ(slash_frontmatter::claude("proposal"),
            "---\nname: OpenSpec - Proposal\ndescription: Scaffold a new OpenSpec change and validate strictly.\n"
            "category: OpenSpec\ntags: [openspec, change]\n---");
  EXPECT_EQ(slash_frontmatter::cursor("apply"),
            "---\nname: /openspec-apply\nid: openspec-apply\ncategory: OpenSpec\n"
            "description: Implement an approved OpenSpec change and keep tasks in sync.\n---");
  EXPECT_EQ(slash_frontmatter::cline("archive"),
            "# OpenSpec - Archive\n\nArchive a deployed OpenSpec change and update specs.");
  EXPECT_EQ(slash_frontmatter::gemini_toml("apply", "BODY"),
            "description = \"Implement an approved OpenSpec change and keep tasks in sync.\"\n\nprompt = \"\"\"\n"
            "<!-- OPENSPEC:START -->\nBODY\n<!-- OPENSPEC:END -->\n\"\"\"\n");
  // An unknown name gives an empty Claude header, but Cline still builds a heading from the name
  // ("other" becomes "Other") with an empty description.
  EXPECT_EQ(slash_frontmatter::claude("other"), "");
  EXPECT_EQ(slash_frontmatter::cline("other"), "# OpenSpec - Other\n\n");
}

TEST(SkillTemplates, ElevenSkillsWithDescriptionsAndBodies) {
  EXPECT_EQ(std::size(skills_frontmatter::kSkills), 11u);
  for (std::string_view s : skills_frontmatter::kSkills) {
    EXPECT_FALSE(skills_frontmatter::get_skill_description(s).empty()) << s;
    EXPECT_FALSE(skills_templates::get_skill_body(s).empty()) << s;
  }
  EXPECT_EQ(skills_frontmatter::get_skill_description("nope"), "");
  EXPECT_EQ(skills_templates::get_skill_body("nope"), "");
  // Only the first letter is upper-cased: "bulk-archive" becomes "Bulk-archive" and "ff" becomes
  // "Ff".
  EXPECT_EQ(skills_frontmatter::cline("bulk-archive"), "# OPSX - Bulk-archive\n\nArchive multiple changes at once");
  EXPECT_EQ(skills_frontmatter::cline("ff"), "# OPSX - Ff\n\nFast-forward through artifact creation");
}

}  // namespace
}  // namespace brevora::agents::templates
