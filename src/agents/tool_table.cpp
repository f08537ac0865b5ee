/*
 * Holds the fixed table of 21 tool rows and the lookups over it. find_tool scans the rows in
 * order, comparing ids exactly, and command_file_path builds a command file's path from a row.
 * is_agent_installed tests a row's instruction file and proposal file under the project or the
 * home folder. list_installed_agents turns every row into an AgentInfo, and to_json gives it the
 * field names the views read. lower_tool_id normalises an id before the file writers look it up,
 * and detect_legacy_openspec looks for "openspec-" entries in Claude's skills folder.
 */
#include "agents/tool_table.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/fs.h"
#include "util/layout.h"
#include "util/home.h"
#include "util/project.h"
#include "util/text.h"

namespace brevora::agents {

namespace {

using F = CommandForm;
using W = HintWording;
using T = templates::InstructionTemplate;
using S = SkillHeader;
// Named booleans for the positional columns, so a row reads kInHome or kShared rather than a bare
// true or false.
constexpr bool kRecommended = true;
constexpr bool kOther = false;
constexpr bool kInHome = true;
constexpr bool kInProject = false;
constexpr bool kOwned = true;
constexpr bool kShared = false;

// id, name, description, group, instruction file and its template, command
// folder, file name prefix and suffix, form, hint wording, place, ownership,
// then the skills folder and skill header of the tools that take skills (the
// other rows leave those two columns at their defaults).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr ToolRow kTools[] = {
    {"antigravity", "Antigravity", "AI coding assistant", kRecommended, "", T::kShort, ".agent/workflows", "openspec-",
     ".md", F::kDescription, W::kFeatureFirst, kInProject, kShared},
    {"claude", "Claude Code", "Anthropic CLI", kRecommended, "CLAUDE.md", T::kClaude, ".claude/commands/openspec", "",
     ".md", F::kClaude, W::kFeatureFirst, kInProject, kOwned, ".claude/skills", S::kNamed},
    {"codex", "Codex", "OpenAI CLI", kRecommended, "", T::kShort, ".codex/prompts", "openspec-", ".md",
     F::kHintArguments, W::kRequestFirst, kInHome, kShared},
    {"cursor", "Cursor", "AI-first editor", kRecommended, ".cursorrules", T::kCursor, ".cursor/commands", "openspec-",
     ".md", F::kCursor, W::kFeatureFirst, kInProject, kShared, ".cursor/skills", S::kCommand},
    {"gemini", "Gemini CLI", "Google AI CLI", kRecommended, "", T::kShort, ".gemini/commands/openspec", "", ".toml",
     F::kToml, W::kFeatureFirst, kInProject, kOwned},
    {"github-copilot", "GitHub Copilot", "GitHub AI", kRecommended, "", T::kShort, ".github/prompts", "openspec-",
     ".prompt.md", F::kDescriptionArguments, W::kFeatureFirst, kInProject, kShared, ".github/skills", S::kDescription},
    {"opencode", "OpenCode", "Open source AI", kRecommended, "", T::kShort, ".opencode/command", "openspec-", ".md",
     F::kPrompt, W::kFeatureFirst, kInProject, kShared},
    {"amazon-q", "Amazon Q Developer", "AWS AI assistant", kOther, "", T::kShort, ".amazonq/prompts", "openspec-",
     ".md", F::kSpacedPrompt, W::kFeatureFirst, kInProject, kShared},
    {"auggie", "Auggie (Augment CLI)", "Augment Code CLI", kOther, "", T::kShort, ".augment/commands", "openspec-",
     ".md", F::kHint, W::kFeatureFirst, kInProject, kShared},
    {"cline", "Cline", "VS Code extension", kOther, "CLINE.md", T::kCline, ".clinerules/workflows", "openspec-", ".md",
     F::kCline, W::kFeatureFirst, kInProject, kShared, ".clinerules/skills", S::kHeading},
    {"codebuddy", "CodeBuddy Code", "CodeBuddy CLI", kOther, "CODEBUDDY.md", T::kShort, ".codebuddy/commands/openspec",
     "", ".md", F::kNamedQuoted, W::kFeatureFirst, kInProject, kOwned},
    {"continue", "Continue", "VS Code / JetBrains", kOther, "", T::kShort, ".continue/prompts", "openspec-", ".prompt",
     F::kInvokable, W::kFeatureFirst, kInProject, kShared, ".continue/skills", S::kDescription},
    {"costrict", "CoStrict", "AI assistant", kOther, "COSTRICT.md", T::kShort, ".cospec/openspec/commands", "openspec-",
     ".md", F::kQuotedHint, W::kFeatureFirst, kInProject, kShared},
    {"crush", "Crush", "AI coding tool", kOther, "", T::kShort, ".crush/commands/openspec", "", ".md", F::kClaude,
     W::kFeatureFirst, kInProject, kOwned},
    {"factory", "Factory Droid", "Factory AI", kOther, "", T::kShort, ".factory/commands", "openspec-", ".md", F::kHint,
     W::kRequestFirst, kInProject, kShared},
    {"iflow", "iFlow", "AI workflow tool", kOther, "IFLOW.md", T::kShort, ".iflow/commands", "openspec-", ".md",
     F::kCursor, W::kFeatureFirst, kInProject, kShared},
    {"kilocode", "Kilo Code", "AI coding assistant", kOther, "", T::kShort, ".kilocode/workflows", "openspec-", ".md",
     F::kNone, W::kFeatureFirst, kInProject, kShared},
    {"qoder", "Qoder (CLI)", "Qoder CLI", kOther, "QODER.md", T::kShort, ".qoder/commands/openspec", "", ".md",
     F::kClaude, W::kFeatureFirst, kInProject, kOwned},
    {"qwen", "Qwen Code", "Alibaba AI", kOther, "QWEN.md", T::kShort, ".qwen/commands", "openspec-", ".toml", F::kToml,
     W::kFeatureFirst, kInProject, kShared},
    {"roocode", "RooCode", "AI assistant", kOther, "", T::kShort, ".roo/commands", "openspec-", ".md", F::kCline,
     W::kFeatureFirst, kInProject, kShared, ".roo/skills", S::kHeading},
    {"windsurf", "Windsurf", "Codeium editor", kOther, ".windsurfrules", T::kWindsurf, ".windsurf/workflows",
     "openspec-", ".md", F::kAutoRun, W::kFeatureFirst, kInProject, kShared, ".windsurf/skills", S::kAutoRun},
};
#pragma GCC diagnostic pop

// The installed flag looks the row up again by its own id, which always finds it; global carries
// in_home.
AgentInfo make_info(const std::string& project, const ToolRow& row) {
  return AgentInfo{std::string(row.id), std::string(row.name), std::string(row.description),
                   is_agent_installed(project, row.id), row.recommended, row.in_home};
}

}  // namespace

// Rows come out in table order: the seven recommended tools, then the fourteen others.
std::span<const ToolRow> tools() { return kTools; }

// The first row whose id matches byte for byte; case counts, so "Claude" finds nothing, which is
// why the writers lower-case first.
const ToolRow* find_tool(std::string_view id) {
  for (const ToolRow& row : kTools) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::string command_file_path(const ToolRow& row, std::string_view command) {
  // For example, the claude row gives ".claude/commands/openspec" joined with "proposal.md", and
  // github-copilot gives ".github/prompts" joined with "openspec-proposal.prompt.md".
  return fs::join(row.command_folder, std::string(row.prefix) + std::string(command) + std::string(row.suffix));
}

Json to_json(const AgentInfo& info) {
  Json j = Json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["description"] = info.description;
  j["installed"] = info.installed;
  j["recommended"] = info.recommended;
  // The views read the home-folder flag under the key "global".
  j["global"] = info.global;
  return j;
}

std::string lower_tool_id(std::string_view id) {
  // ICU is given only valid UTF-8; for any other input, just the ASCII letters are lowered and
  // every other byte is kept.
  if (!text::is_valid_utf8(id)) return text::to_lower_ascii(id);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  std::string out;
  // The root locale keeps the result the same whatever the user's locale, with no
  // language-specific rules such as Turkish dotted I.
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_agent_installed(const std::string& project, std::string_view id) {
  const ToolRow* row = find_tool(id);
  if (!row) return false;
  std::string base = project;
  if (row->in_home) {
    std::optional<std::string> home = home::home_dir();
    // A home row with no home folder counts as not installed.
    if (!home) return false;
    base = *home;
  }
  // The instruction file alone is enough; without it, only the proposal file is tested, so a
  // project with just ".cursorrules" counts Cursor as installed.
  if (!row->instruction_file.empty() && fs::exists(fs::join(base, row->instruction_file))) return true;
  return fs::exists(fs::join(base, command_file_path(*row, "proposal")));
}

std::vector<AgentInfo> list_installed_agents(const std::string& project_path) {
  const Project project = Project::open(project_path);
  std::vector<AgentInfo> out;
  for (const ToolRow& row : kTools) out.push_back(make_info(project.root(), row));
  return out;
}

bool detect_legacy_openspec(const std::string& project_path) {
  const Project project = Project::open(project_path);
  if (!fs::exists(project.openspec())) return false;
  // The claude row is in the fixed table, so find_tool cannot return null here; its skills folder
  // is ".claude/skills".
  std::string skills = project.at(find_tool("claude")->skills_folder);
  // A missing or unreadable skills folder counts as legacy.
  if (!fs::exists(skills)) return true;
  Result<fs::DirListing> entries = fs::list_dir(skills);
  if (!entries) return true;
  for (const fs::DirEntry& entry : *entries) {
    // Any entry, file or folder, whose lossily decoded name starts with "openspec-" means the
    // skills are present, so the project is not legacy.
    if (text::lossy_utf8(entry.name).starts_with("openspec-")) return false;
  }
  return true;
}

}  // namespace brevora::agents
