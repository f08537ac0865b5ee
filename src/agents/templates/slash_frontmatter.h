#pragma once

#include <string>
#include <string_view>

// The front matter and file forms of the proposal, apply and archive commands; pure functions, any thread may call them.

namespace brevora::agents::templates::slash_frontmatter {

// The three classic commands, in the order their files are written.
inline constexpr std::string_view kCommands[] = {"proposal", "apply", "archive"};

// The command's one-line description, title ("OpenSpec - Proposal") and tag
// list ("[openspec, change]"); "" for a name outside the three.
std::string_view description(std::string_view command);
std::string_view title(std::string_view command);
std::string_view tags(std::string_view command);

// The whole TOML command file: description, then the body between the marker
// lines inside a multi-line string, ending in one line feed.
std::string gemini_toml(std::string_view command, std::string_view body);

// "# OpenSpec - <Command>", an empty line and the description.
std::string cline(std::string_view command);

// The YAML front matter with name, description, category and tags; "" for a
// name outside the three.
std::string claude(std::string_view command);

// The YAML front matter naming the command as "/openspec-<command>".
std::string cursor(std::string_view command);

}  // namespace brevora::agents::templates::slash_frontmatter
