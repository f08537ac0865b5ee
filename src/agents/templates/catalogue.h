#pragma once

#include <string_view>

// The fixed texts of the instruction and command files for the AI tools; constant data, any thread may call these.

namespace brevora::agents::templates {

// The lines that frame the OpenSpec text in every instruction and command file.
inline constexpr std::string_view kStartMarker = "<!-- OPENSPEC:START -->";
inline constexpr std::string_view kEndMarker = "<!-- OPENSPEC:END -->";

// The five instruction templates. Each starts with the start marker line,
// has "# OpenSpec Instructions" as its second line and ends with an empty
// line, the end marker line and one line feed.
enum class InstructionTemplate { kShort, kCline, kWindsurf, kCursor, kClaude };

std::string_view instruction_template(InstructionTemplate which);

// The Claude instruction template without its final line feed: the block a
// refresh writes into a project's root instruction files.
std::string_view managed_block();

// The body of the command "proposal", "apply" or "archive" ("" for any other
// name). No body starts or ends with white space, holds a backslash or three
// double quotes in a row, so it can sit unchanged in a TOML multi-line string.
std::string_view command_body(std::string_view command);

}  // namespace brevora::agents::templates
