#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/project.h"
#include "util/result.h"

// The project context in openspec/config.yaml; text functions are pure, file functions run on the command thread (not thread-safe).

namespace brevora::agents {

// The starting text of "openspec/config.yaml": the schema line and two
// commented example sections, with no context entry.
std::string_view config_yaml_template();

// The first top-level "context:" entry of a config.yaml text: the byte span
// of its lines (the key line, a block's indented lines up to the last
// non-blank one, or a one-line value with any indented continuation) and the
// text it holds. Line ends may be "\n" or "\r\n"; the CR is never part of
// the text.
struct ContextEntry {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};
std::optional<ContextEntry> find_context_entry(std::string_view yaml);

// The entry lines for a context text: "context: |" (or "context: |2" when
// the first non-blank line starts with white space, or a blank line before it
// holds some) and each line behind two spaces, each line ended by `eol`; ""
// for a blank text.
std::string context_block(std::string_view context, std::string_view eol = "\n");

// The config.yaml text with the context set to `context`: the first entry
// replaced (removed for a blank text), else the block put after the schema
// line, else in front of everything. nullopt when nothing changes (a blank
// text and no entry).
std::optional<std::string> with_context(std::string_view yaml, std::string_view context);

// The project context of "openspec/config.yaml" ("" when the file or the
// entry is missing). With no entry, the trimmed text of "openspec/project.md"
// is moved into config.yaml and answered; project.md is removed only once its
// text is stored there, or when it is blank. The move is made under the
// project's lock taken without waiting, from both files read again under it;
// while another process holds the lock, the text read is answered and the
// move left to a later read. Fails only when config.yaml exists but cannot be
// read; a failed move leaves both files as they were. Never called holding
// the project's lock. The files are read and written in the folder the path
// named when the call began.
[[nodiscard]] Result<std::string> read_config_context(const std::string& project);

// Stores the project context in "openspec/config.yaml", touching no other
// line; the file is replaced whole or not at all. Fails with "config.yaml
// does not exist", or the read's or write's error text.
[[nodiscard]] Result<void> write_config_context(const Project& project, std::string_view context);

}  // namespace brevora::agents
