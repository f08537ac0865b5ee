#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// Trace blocks, the comments in a main spec recording which change touched which files; pure, any thread may call them.

namespace brevora::changes {

// One trace block as read back from a main spec.
struct TraceBlock {
  std::string source;              // the archived change's id; never empty
  std::string updated;             // the date as written; empty when absent
  std::vector<std::string> code;   // "code:" items in block order
  std::vector<std::string> tests;  // "tests:" items in block order
};

// The trace blocks under one requirement, in file order (never empty).
struct TraceInfo {
  std::string requirement;
  std::vector<TraceBlock> traces;
};

// Changed paths sorted into code files and test files.
struct ClassifiedFiles {
  std::vector<std::string> code;
  std::vector<std::string> tests;
};

// Sorts paths into code and test files, both in input order, dropping AI-tool
// folders, environment, ignore and lock files.
ClassifiedFiles classify_files(const std::vector<std::string>& paths);

// False for a path holding "-->" or a control character: written into a
// block, it could end the comment early or break its line.
bool is_traceable_path(std::string_view path);

// The text of one trace block for `change_id`, dated today (local time), with
// no line feed after "-->". Paths that are not traceable are left out.
std::string generate_trace_block(std::string_view change_id, const std::vector<std::string>& code,
                                 const std::vector<std::string>& tests);

// The same with a given date text ("%Y-%m-%d").
std::string generate_trace_block_dated(std::string_view change_id, std::string_view date,
                                       const std::vector<std::string>& code, const std::vector<std::string>& tests);

// `spec` with `block` inserted after the body of the first requirement named
// `requirement`: before the next requirement header, "---" separator or "## "
// section, framed by empty lines, or at the end. The result's lines are joined
// with "\n" and it has no final line feed, even when nothing matched.
std::string inject_trace_block(std::string_view spec, std::string_view requirement, std::string_view block);

// `text` without its trace blocks: each block's lines, from its start line
// (one that holds nothing but the opening "<!-- @trace", as the archive writes
// it) through its end line, go together with the empty lines right above it.
// A block that is never closed stays. Line ends are kept as they are.
std::string without_trace_blocks(std::string_view text);

// Every trace block of a spec text, grouped by the requirement above it (blocks
// above the first requirement belong to it). Requirements without blocks are
// left out.
std::vector<TraceInfo> parse_trace_blocks(std::string_view spec);

// Compact-JSON forms, keys in field order.
Json to_json(const TraceBlock& block);
Json to_json(const TraceInfo& info);
Json to_json(const std::vector<TraceInfo>& infos);

}  // namespace brevora::changes
