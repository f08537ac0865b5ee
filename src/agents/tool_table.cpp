#include "agents/tool_table.h"

#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "util/fs.h"
#include "util/home.h"
#include "util/text.h"

namespace brevora::agents {

namespace {

constexpr ToolRow kRecommended[] = {
    {"antigravity", "Antigravity", "AI coding assistant"},
    {"claude", "Claude Code", "Anthropic CLI"},
    {"codex", "Codex", "OpenAI CLI"},
    {"cursor", "Cursor", "AI-first editor"},
    {"gemini", "Gemini CLI", "Google AI CLI"},
    {"github-copilot", "GitHub Copilot", "GitHub AI"},
    {"opencode", "OpenCode", "Open source AI"},
};

constexpr ToolRow kOthers[] = {
    {"amazon-q", "Amazon Q Developer", "AWS AI assistant"},
    {"auggie", "Auggie (Augment CLI)", "Augment Code CLI"},
    {"cline", "Cline", "VS Code extension"},
    {"codebuddy", "CodeBuddy Code", "CodeBuddy CLI"},
    {"continue", "Continue", "VS Code / JetBrains"},
    {"costrict", "CoStrict", "AI assistant"},
    {"crush", "Crush", "AI coding tool"},
    {"factory", "Factory Droid", "Factory AI"},
    {"iflow", "iFlow", "AI workflow tool"},
    {"kilocode", "Kilo Code", "AI coding assistant"},
    {"qoder", "Qoder (CLI)", "Qoder CLI"},
    {"qwen", "Qwen Code", "Alibaba AI"},
    {"roocode", "RooCode", "AI assistant"},
    {"windsurf", "Windsurf", "Codeium editor"},
};

// The markers of one tool, relative to the project (Codex: to home).
struct Markers {
  std::string_view id;
  std::string_view first;
  std::string_view second;  // "" when the tool has one marker
};

constexpr Markers kMarkers[] = {
    {"antigravity", ".agent/workflows/openspec-proposal.md", ""},
    {"claude", "CLAUDE.md", ".claude/commands/openspec/proposal.md"},
    {"codex", ".codex/prompts/openspec-proposal.md", ""},
    {"cursor", ".cursorrules", ".cursor/commands/openspec-proposal.md"},
    {"gemini", ".gemini/commands/openspec/proposal.toml", ""},
    {"github-copilot", ".github/prompts/openspec-proposal.prompt.md", ""},
    {"opencode", ".opencode/command/openspec-proposal.md", ""},
    {"amazon-q", ".amazonq/prompts/openspec-proposal.md", ""},
    {"auggie", ".augment/commands/openspec-proposal.md", ""},
    {"cline", "CLINE.md", ".clinerules/workflows/openspec-proposal.md"},
    {"codebuddy", "CODEBUDDY.md", ".codebuddy/commands/openspec/proposal.md"},
    {"continue", ".continue/prompts/openspec-proposal.prompt", ""},
    {"costrict", "COSTRICT.md", ".cospec/openspec/commands/openspec-proposal.md"},
    {"crush", ".crush/commands/openspec/proposal.md", ""},
    {"factory", ".factory/commands/openspec-proposal.md", ""},
    {"iflow", "IFLOW.md", ".iflow/commands/openspec-proposal.md"},
    {"kilocode", ".kilocode/workflows/openspec-proposal.md", ""},
    {"qoder", "QODER.md", ".qoder/commands/openspec/proposal.md"},
    {"qwen", "QWEN.md", ".qwen/commands/openspec-proposal.toml"},
    {"roocode", ".roo/commands/openspec-proposal.md", ""},
    {"windsurf", ".windsurfrules", ".windsurf/workflows/openspec-proposal.md"},
};

AgentInfo make_info(const std::string& project, const ToolRow& row, bool recommended) {
  return AgentInfo{std::string(row.id),
                   std::string(row.name),
                   std::string(row.description),
                   is_agent_installed(project, row.id),
                   recommended,
                   row.id == "codex"};
}

}  // namespace

std::span<const ToolRow> recommended_tools() { return kRecommended; }
std::span<const ToolRow> other_tools() { return kOthers; }

Json to_json(const AgentInfo& info) {
  Json j = Json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["description"] = info.description;
  j["installed"] = info.installed;
  j["recommended"] = info.recommended;
  j["global"] = info.global;
  return j;
}

std::optional<std::string> user_home() {
  const char* env = std::getenv("HOME");
  if (env && env[0] == '/') return std::string(env);
  std::optional<std::string> home = home::password_home();
  if (home && home->front() == '/') return home;
  return std::nullopt;
}

std::string lower_tool_id(std::string_view id) {
  if (!text::is_valid_utf8(id)) return text::to_lower_ascii(id);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_agent_installed(const std::string& project, std::string_view id) {
  for (const Markers& m : kMarkers) {
    if (m.id != id) continue;
    if (id == "codex") {
      std::optional<std::string> home = user_home();
      return home && fs::exists(fs::join(*home, m.first));
    }
    if (fs::exists(fs::join(project, m.first))) return true;
    return !m.second.empty() && fs::exists(fs::join(project, m.second));
  }
  return false;
}

std::vector<AgentInfo> list_installed_agents(const std::string& project) {
  std::vector<AgentInfo> out;
  for (const ToolRow& row : kRecommended) out.push_back(make_info(project, row, true));
  for (const ToolRow& row : kOthers) out.push_back(make_info(project, row, false));
  return out;
}

bool detect_legacy_openspec(const std::string& project) {
  if (!fs::exists(fs::join(project, "openspec"))) return false;
  std::string skills = fs::join(project, ".claude/skills");
  if (!fs::exists(skills)) return true;
  Result<fs::DirListing> entries = fs::list_dir(skills);
  if (!entries) return true;
  for (const fs::DirEntry& entry : *entries) {
    if (text::lossy_utf8(entry.name).starts_with("openspec-")) return false;
  }
  return true;
}

}  // namespace brevora::agents
