/*
 * Writes one AI tool's files from its tool_table row: an optional instruction file and the three
 * command files. generate_tool_files resolves the row and a base folder (the project root, or the
 * home folder for in_home rows) and writes the instruction file through write_instruction_file. It
 * then creates the command folder and writes each command file from compose. compose takes the
 * catalogue body, wraps it in the start and end marker lines, and puts the front matter chosen by
 * the row's form in front of it; the TOML form is built whole by gemini_toml instead. The first
 * failed write ends the run.
 */
#include "agents/tool_files.h"

#include "agents/marker_block.h"
#include "agents/templates/catalogue.h"
#include "agents/templates/slash_frontmatter.h"
#include "agents/tool_table.h"
#include "util/fs.h"
#include "util/home.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::agents {

namespace {

namespace sf = templates::slash_frontmatter;
using templates::InstructionTemplate;

using Form = CommandForm;
using Wording = HintWording;

// Only proposal has two wordings, picked by the row; apply, archive and any other name get
// "change-id".
std::string hint(std::string_view command, Wording wording) {
  if (command == "proposal") {
    return wording == Wording::kFeatureFirst ? "feature description or request" : "request or feature description";
  }
  return "change-id";
}

// Ignores the row's wording and always takes the feature-first one: "[feature description or
// request]" for proposal, "[change-id]" for the rest.
std::string bracketed_hint(std::string_view command) { return "[" + hint(command, Wording::kFeatureFirst) + "]"; }

std::string opencode_prompt(std::string_view command) {
  if (command == "proposal") {
    return "The user has requested the following change proposal. Use the openspec instructions to create their "
           "change proposal.\n<UserRequest>\n  $ARGUMENTS\n</UserRequest>";
  }
  if (command == "apply") {
    return "The user has requested to implement the following change proposal. Find the change proposal and follow "
           "the instructions below. If you're not sure or if ambiguous, ask for clarification from the "
           "user.\n<UserRequest>\n  $ARGUMENTS\n</UserRequest>";
  }
  // archive, and any name other than proposal or apply, falls through to this bare wrapper;
  // "$ARGUMENTS" stays literal for the tool to fill in.
  return "<ChangeId>\n  $ARGUMENTS\n</ChangeId>";
}

std::string amazon_q_prompt(std::string_view command) {
  if (command == "proposal") {
    return "The user has requested the following change proposal. Use the openspec instructions to create their "
           "change proposal.\n\n<UserRequest>\n  $ARGUMENTS\n</UserRequest>";
  }
  if (command == "apply") {
    return "The user wants to apply the following change. Use the openspec instructions to implement the approved "
           "change.\n\n<ChangeId>\n  $ARGUMENTS\n</ChangeId>";
  }
  return "The user wants to archive the following deployed change. Use the openspec instructions to archive the "
         "change and update specs.\n\n<ChangeId>\n  $ARGUMENTS\n</ChangeId>";
}

// Picks the front matter by the row's form. For example, the factory row (kHint, kRequestFirst)
// with "proposal" gives "---\ndescription: <d>\nargument-hint: request or feature
// description\n---".
std::string front_matter(const ToolRow& row, std::string_view command) {
  std::string d(sf::description(command));
  std::string c(command);
  switch (row.form) {
    case Form::kClaude: return sf::claude(command);
    case Form::kCursor: return sf::cursor(command);
    case Form::kCline: return sf::cline(command);
    case Form::kDescription: return "---\ndescription: " + d + "\n---";
    case Form::kDescriptionArguments: return "---\ndescription: " + d + "\n---\n\n$ARGUMENTS";
    case Form::kHint: return "---\ndescription: " + d + "\nargument-hint: " + hint(command, row.wording) + "\n---";
    case Form::kHintArguments:
      return "---\ndescription: " + d + "\nargument-hint: " + hint(command, row.wording) + "\n---\n\n$ARGUMENTS";
    case Form::kQuotedHint:
      return "---\ndescription: \"" + d + "\"\nargument-hint: " + hint(command, row.wording) + "\n---";
    case Form::kNamedQuoted:
      return "---\nname: " + std::string(sf::title(command)) + "\ndescription: \"" + d + "\"\nargument-hint: \"" +
             bracketed_hint(command) + "\"\n---";
    case Form::kAutoRun: return "---\ndescription: " + d + "\nauto_execution_mode: 3\n---";
    case Form::kInvokable: return "---\nname: openspec-" + c + "\ndescription: " + d + "\ninvokable: true\n---";
    case Form::kPrompt: return "---\ndescription: " + d + "\n---\n" + opencode_prompt(command) + "\n";
    case Form::kSpacedPrompt: return "---\ndescription: " + d + "\n---\n\n" + amazon_q_prompt(command);
    // kNone means no front matter, and kToml is built whole by compose, so neither has any here.
    case Form::kNone:
    case Form::kToml: return {};
  }
  return {};
}

std::string compose(const ToolRow& row, std::string_view command) {
  std::string body(templates::command_body(command));
  // The TOML form returns before the factory suffix and the trim, so its body goes in untrimmed.
  if (row.form == Form::kToml) return sf::gemini_toml(command, body);
  // Only the factory row gets "$ARGUMENTS"; it is added before the trim, so it ends the text
  // inside the marker block.
  if (row.id == "factory") body += "\n\n$ARGUMENTS";
  std::string marked;
  marked += templates::kStartMarker;
  marked += "\n";
  marked += text::trim(body);
  marked += "\n";
  marked += templates::kEndMarker;
  marked += "\n";
  if (row.form == Form::kNone) return marked;
  // The front matter is trimmed before the empty line is added, so kPrompt's own trailing line
  // feed does not make a second empty line.
  return std::string(text::trim(front_matter(row, command))) + "\n\n" + marked;
}

// Writes the instruction template, or splices its block into what the user
// already has there.
Result<void> write_instruction_file(const fs::WriteScope& scope, const std::string& path, InstructionTemplate which) {
  std::string_view full = templates::instruction_template(which);
  // A missing path gets the whole template; lexists also counts a dangling link as present, so
  // such a link is not written through.
  if (!fs::lexists(path)) return fs::replace(scope, path, full);
  if (!fs::is_file(path)) return {};  // a folder, a dangling link, a device: left alone
  Result<std::string> existing = fs::read_text(path);
  // An unreadable file is left as it is and still counts as success.
  if (!existing) return {};
  // The spliced block is the template less its last character; on an empty template, size() - 1
  // wraps and substr returns the whole empty text.
  std::string_view block = full.substr(0, full.size() - 1);
  std::optional<std::string> updated = replace_marked_block(*existing, block);
  // When replace_marked_block gives no text, the block is put in front of the user's text instead.
  std::string next = updated ? std::move(*updated) : prepend_block(*existing, block);
  // Unchanged text is not rewritten, so an up-to-date file is left untouched.
  if (next == *existing) return {};
  return fs::replace(scope, path, next);
}

}  // namespace

// The paths follow kCommands order, which the write loop relies on to pair each path with its
// command.
std::vector<std::string> command_file_paths(const ToolRow& row) {
  std::vector<std::string> out;
  for (std::string_view command : sf::kCommands) out.push_back(command_file_path(row, command));
  return out;
}

Result<void> generate_tool_files(const Project& project, std::string_view tool) {
  // The id is lower-cased before the exact lookup; an unknown id ends the run as success, with
  // nothing written.
  const ToolRow* row = find_tool(lower_tool_id(tool));
  if (!row) return {};
  std::string base = project.root();
  // The prompts in the user's home follow their links wherever they lead.
  fs::WriteScope scope = fs::WriteScope::anywhere();
  // Home rows keep the unrestricted scope; project rows write only within the project's scope.
  if (row->in_home) {
    std::optional<std::string> home = home::home_dir();
    // With no home folder, a home row writes nothing and still succeeds.
    if (!home) return {};
    base = *home;
  } else {
    scope = project.scope();
  }
  if (!row->instruction_file.empty()) {
    Result<void> written =
        write_instruction_file(scope, fs::join(base, row->instruction_file), row->instruction);
    if (!written) return written;
  }
  std::string folder = fs::join(base, row->command_folder);
  // The folder is made before any command file, since the files are written into it.
  if (Result<void> made = fs::create_dir_all(scope, folder); !made) return made;
  std::vector<std::string> files = command_file_paths(*row);
  // files[i] is the path for kCommands[i], because command_file_paths builds its list from that
  // same array in order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<void> written = fs::replace(scope, fs::join(base, files[i]), compose(*row, sf::kCommands[i]));
    if (!written) return written;
  }
  return {};
}

}  // namespace brevora::agents
