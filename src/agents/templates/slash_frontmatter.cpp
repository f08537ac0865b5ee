/*
 * Maps the three command names to fixed description, title and tag strings, and builds from them
 * the opening text of each command-file form. Each lookup is its own if-chain that gives an empty
 * view for any other name. The builders call these lookups, so an unknown name leaves their fields
 * empty: claude returns "" whole, while cline and cursor still emit their fixed text around the
 * name. gemini_toml puts the body between the catalogue's marker lines inside a TOML multi-line
 * string.
 */
#include "agents/templates/slash_frontmatter.h"

#include "agents/templates/catalogue.h"

namespace brevora::agents::templates::slash_frontmatter {

std::string_view description(std::string_view command) {
  if (command == "proposal") return "Scaffold a new OpenSpec change and validate strictly.";
  if (command == "apply") return "Implement an approved OpenSpec change and keep tasks in sync.";
  if (command == "archive") return "Archive a deployed OpenSpec change and update specs.";
  return {};
}

std::string_view title(std::string_view command) {
  if (command == "proposal") return "OpenSpec - Proposal";
  if (command == "apply") return "OpenSpec - Apply";
  if (command == "archive") return "OpenSpec - Archive";
  return {};
}

std::string_view tags(std::string_view command) {
  if (command == "proposal") return "[openspec, change]";
  if (command == "apply") return "[openspec, apply]";
  if (command == "archive") return "[openspec, archive]";
  return {};
}

std::string gemini_toml(std::string_view command, std::string_view body) {
  std::string out = "description = \"";
  out += description(command);
  out += "\"\n\nprompt = \"\"\"\n";
  out += kStartMarker;
  out += "\n";
  out += body;
  out += "\n";
  out += kEndMarker;
  out += "\n\"\"\"\n";
  return out;
}

std::string cline(std::string_view command) {
  std::string heading(command);
  // Only an ASCII lower-case first byte is raised, so "apply" becomes "Apply"; any other first
  // byte, including the lead byte of a multi-byte UTF-8 letter, is kept as it is.
  if (!heading.empty() && heading[0] >= 'a' && heading[0] <= 'z') heading[0] = static_cast<char>(heading[0] - 'a' + 'A');
  return "# OpenSpec - " + heading + "\n\n" + std::string(description(command));
}

std::string claude(std::string_view command) {
  if (title(command).empty()) return {};
  return "---\nname: " + std::string(title(command)) + "\ndescription: " + std::string(description(command)) +
         "\ncategory: OpenSpec\ntags: " + std::string(tags(command)) + "\n---";
}

std::string cursor(std::string_view command) {
  std::string c(command);
  return "---\nname: /openspec-" + c + "\nid: openspec-" + c + "\ncategory: OpenSpec\ndescription: " +
         std::string(description(command)) + "\n---";
}

}  // namespace brevora::agents::templates::slash_frontmatter
