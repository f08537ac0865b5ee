/*
 * Keeps trace blocks in spec Markdown: HTML comments starting "<!-- @trace" that name a change, a
 * date and the code and test paths it touched. Changed paths are first sorted into code and tests,
 * with some dropped. generate_trace_block renders the block text, and inject_trace_block places it
 * after a named requirement's body. without_trace_blocks strips blocks again so that texts can be
 * compared, and parse_trace_blocks reads them back into TraceInfo for JSON output. The line tests
 * stand in for small regular expressions, with white space judged per decoded code point rather
 * than per byte.
 */
#include "changes/trace_parser.h"

#include <optional>

#include "util/text.h"
#include "util/time.h"

namespace brevora::changes {

namespace {

// Paths that start with one of these folders are dropped from traces. They are matched only at the
// path's start, so the same folder nested deeper stays.
constexpr std::string_view kDroppedPrefixes[] = {".claude/", ".gemini/", ".cursor/",   ".copilot/", ".codeium/",
                                                 ".windsurf/", ".continue/", ".cline/", ".aider/",   ".agent/"};
// Matched only as endings, so "config/.env" and "app.env" are both dropped.
constexpr std::string_view kDroppedSuffixes[] = {".env",           ".env.local", ".gitignore", "package-lock.json",
                                                 "pnpm-lock.yaml", "yarn.lock",  "Cargo.lock"};
// These are searched anywhere in the path, each with its leading slash. A path starting with
// "tests/" therefore matches none of them and is classed by its suffix alone.
constexpr std::string_view kTestFragments[] = {"/test/", "/tests/", "/spec/", "/__tests__/", "/test_"};
constexpr std::string_view kTestSuffixes[] = {"_test.go",  "_test.rs",  "_spec.rb",  ".test.ts",  ".test.tsx", ".test.js",
                                              ".test.jsx", ".spec.ts",  ".spec.tsx", ".spec.js",  ".spec.jsx", "_test.py",
                                              "_test.exs", "Test.java", "Test.kt",   "_test.dart"};

// The array is taken by reference so that N is deduced from each list's size.
template <std::size_t N>
bool any_prefix(std::string_view s, const std::string_view (&list)[N]) {
  for (auto p : list)
    if (s.starts_with(p)) return true;
  return false;
}
template <std::size_t N>
bool any_suffix(std::string_view s, const std::string_view (&list)[N]) {
  for (auto p : list)
    if (s.ends_with(p)) return true;
  return false;
}
template <std::size_t N>
bool any_fragment(std::string_view s, const std::string_view (&list)[N]) {
  for (auto p : list)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

// The code point at s[i] and its byte length (invalid bytes count as one
// non-space unit).
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *len = 1;
    return b;
  }
  // The lead byte sets the sequence length. A sequence cut short by the end of the text falls back
  // to one byte.
  std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  std::u32string cps = text::decode_utf8(s.substr(i, n));
  // Anything but a single code point from the slice gives U+FFFD with length 1, so a scan moves
  // one byte at a time through bad input.
  if (cps.size() != 1) {
    *len = 1;
    return 0xFFFD;
  }
  *len = n;
  return cps[0];
}

// Bytes of white space at the start of `s`.
std::size_t skip_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    // Stops at the first code point that is not white space, counting whole multi-byte sequences.
    if (!text::is_white_space(code_point_at(s, i, &len))) break;
    i += len;
  }
  return i;
}

bool all_white_space(std::string_view s) { return skip_white_space(s) == s.size(); }

// "^###\s+Requirement:\s*(.+)$": the name (trimmed) when the line matches.
std::optional<std::string> requirement_with_name(std::string_view line) {
  if (!line.starts_with("###")) return std::nullopt;
  std::string_view rest = line.substr(3);
  std::size_t ws = skip_white_space(rest);
  // At least one white space is required after "###", so "###Requirement: A" does not match.
  if (ws == 0) return std::nullopt;
  rest.remove_prefix(ws);
  if (!rest.starts_with("Requirement:")) return std::nullopt;
  // 12 is the length of "Requirement:".
  rest.remove_prefix(12);
  // Only white space after the colon passes this check and yields an empty name.
  if (rest.empty()) return std::nullopt;
  return std::string(text::trim(rest));
}

// "^###\s+Requirement:".
bool any_requirement(std::string_view line) {
  if (!line.starts_with("###")) return false;
  std::string_view rest = line.substr(3);
  std::size_t ws = skip_white_space(rest);
  return ws > 0 && rest.substr(ws).starts_with("Requirement:");
}

// "^---\s*$".
bool separator(std::string_view line) { return line.starts_with("---") && all_white_space(line.substr(3)); }

// "<!--\s*@trace\s*$" anywhere in the line.
bool block_start(std::string_view line) {
  // Every "<!--" in the line is tried, so "a <!-- b --> <!-- @trace" matches on its second one.
  // Text after "@trace" other than white space rejects that occurrence.
  for (std::size_t at = line.find("<!--"); at != std::string_view::npos; at = line.find("<!--", at + 1)) {
    std::string_view rest = line.substr(at + 4);
    rest.remove_prefix(skip_white_space(rest));
    if (rest.starts_with("@trace") && all_white_space(rest.substr(6))) return true;
  }
  return false;
}

// "^\s*-->".
bool block_end(std::string_view line) { return line.substr(skip_white_space(line)).starts_with("-->"); }

}  // namespace

bool is_traceable_path(std::string_view path) {
  if (path.find("-->") != std::string_view::npos) return false;
  for (char32_t c : text::decode_utf8(path)) {
    // Rejects C0 controls, DEL and the C1 range; every other code point is accepted.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  }
  return true;
}

namespace {

TraceBlock read_block(const std::vector<std::string_view>& lines) {
  TraceBlock block;
  std::vector<std::string>* list = nullptr;
  for (std::string_view raw : lines) {
    std::string_view line = text::trim(raw);
    // Lines are trimmed, so indentation is free. A "source:" or "updated:" line closes any open
    // list, and a later one overwrites an earlier one.
    if (line.starts_with("source:")) {
      block.source = std::string(text::trim(line.substr(7)));
      list = nullptr;
    } else if (line.starts_with("updated:")) {
      block.updated = std::string(text::trim(line.substr(8)));
      list = nullptr;
    } else if (line.starts_with("code:")) {
      list = &block.code;
    } else if (line.starts_with("tests:")) {
      list = &block.tests;
    } else if (line.starts_with("- ") && list) {
      list->push_back(std::string(text::trim(line.substr(2))));
    }
  }
  return block;
}

}  // namespace

ClassifiedFiles classify_files(const std::vector<std::string>& paths) {
  ClassifiedFiles out;
  for (const std::string& path : paths) {
    // The drop check runs first, so a lock file inside a tests folder is dropped, not classed as a
    // test.
    if (any_prefix(path, kDroppedPrefixes) || any_suffix(path, kDroppedSuffixes)) continue;
    if (any_fragment(path, kTestFragments) || any_suffix(path, kTestSuffixes)) {
      out.tests.push_back(path);
    } else {
      out.code.push_back(path);
    }
  }
  return out;
}

std::string generate_trace_block(std::string_view change_id, const std::vector<std::string>& code,
                                 const std::vector<std::string>& tests) {
  // The date comes from the local clock, so the same call can differ across midnight.
  return generate_trace_block_dated(change_id, time::format_local_now("%Y-%m-%d"), code, tests);
}

std::string generate_trace_block_dated(std::string_view change_id, std::string_view date,
                                       const std::vector<std::string>& code, const std::vector<std::string>& tests) {
  std::string out = "<!-- @trace\n";
  out.append("source: ").append(change_id).append("\n");
  out.append("updated: ").append(date).append("\n");
  auto write_list = [&](std::string_view key, const std::vector<std::string>& paths) {
    bool opened = false;
    for (const std::string& path : paths) {
      if (!is_traceable_path(path)) continue;
      // A list's key is written just before its first traceable path, so a list with none leaves
      // its key out entirely.
      if (!opened) out.append(key).append("\n");
      opened = true;
      out.append("  - ").append(path).append("\n");
    }
  };
  write_list("code:", code);
  write_list("tests:", tests);
  out.append("-->");
  return out;
}

std::string inject_trace_block(std::string_view spec, std::string_view requirement, std::string_view block) {
  std::vector<std::string_view> lines = text::lines(spec);
  std::vector<std::string_view> out;
  // Reserves room for at most three extra lines: a blank line, the block and another blank line.
  out.reserve(lines.size() + 3);
  bool inserted = false;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i++];
    out.push_back(line);
    // Once a block is placed, the remaining lines are only copied; later requirements of the same
    // name get nothing.
    if (inserted) continue;
    auto name = requirement_with_name(line);
    if (!name || *name != requirement) continue;
    // The body runs to the next requirement, separator or section heading.
    while (i < lines.size() && !any_requirement(lines[i]) && !separator(lines[i]) && !lines[i].starts_with("## ")) {
      out.push_back(lines[i++]);
    }
    out.push_back("");
    out.push_back(block);
    // The closing blank line comes only when lines follow, so at the end of the text the block is
    // the last line.
    if (i < lines.size()) out.push_back("");
    inserted = true;
  }
  std::string joined;
  std::size_t total = 0;
  for (auto l : out) total += l.size() + 1;
  joined.reserve(total);
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined.push_back('\n');
    joined.append(out[k]);
  }
  return joined;
}

std::string without_trace_blocks(std::string_view text) {
  std::vector<std::string_view> lines;
  // Each piece keeps its line feed, so joining the kept pieces reproduces the original line ends.
  // A text ending in a line feed yields a final empty piece.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf + 1 - start));  // with its line feed
    start = lf + 1;
  }
  auto bare = [](std::string_view line) { return text::trim(line); };
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    std::size_t end = lines.size();
    // Only a line whose trimmed text starts with "<!--" can open a block, so "text <!-- @trace"
    // stays, though block_start alone would accept it.
    if (bare(line).starts_with("<!--") && block_start(bare(line))) {
      end = i + 1;
      while (end < lines.size() && !block_end(lines[end])) ++end;
    }
    // With no end line found, the start line is kept and scanning goes on from the next line.
    if (end == lines.size()) {
      kept.push_back(line);
      ++i;
      continue;
    }
    while (!kept.empty() && bare(kept.back()).empty()) kept.pop_back();
    // Resumes after the end line; any text after "-->" on that line goes with it.
    i = end + 1;
  }
  std::string out;
  for (std::string_view line : kept) out.append(line);
  return out;
}

std::vector<TraceInfo> parse_trace_blocks(std::string_view spec) {
  std::vector<std::string_view> lines = text::lines(spec);
  std::vector<TraceInfo> result;
  std::optional<std::string> current;
  std::vector<TraceBlock> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i++];
    // A named requirement closes the previous group. Blocks seen before the first requirement are
    // neither emitted nor cleared, so they join that first requirement's group.
    if (auto name = requirement_with_name(line)) {
      if (current && !blocks.empty()) {
        result.push_back({std::move(*current), std::move(blocks)});
        blocks.clear();
      }
      current = std::move(*name);
    } else if (block_start(line)) {
      std::vector<std::string_view> inside;
      while (i < lines.size() && !block_end(lines[i])) inside.push_back(lines[i++]);
      // A block that is never closed takes every line up to the end of the text.
      if (i < lines.size()) ++i;  // the end line
      TraceBlock block = read_block(inside);
      // Blocks without a source are dropped, which keeps every TraceBlock's source non-empty.
      if (!block.source.empty()) blocks.push_back(std::move(block));
    }
  }
  if (current && !blocks.empty()) result.push_back({std::move(*current), std::move(blocks)});
  return result;
}

Json to_json(const TraceBlock& block) {
  Json j = Json::object();
  j["source"] = block.source;
  j["updated"] = block.updated;
  // An empty list is written as an explicit empty array.
  j["code"] = block.code.empty() ? Json::array() : Json(block.code);
  j["tests"] = block.tests.empty() ? Json::array() : Json(block.tests);
  return j;
}

Json to_json(const TraceInfo& info) {
  Json j = Json::object();
  j["requirement"] = info.requirement;
  Json traces = Json::array();
  for (const auto& t : info.traces) traces.push_back(to_json(t));
  j["traces"] = std::move(traces);
  return j;
}

Json to_json(const std::vector<TraceInfo>& infos) {
  Json j = Json::array();
  for (const auto& info : infos) j.push_back(to_json(info));
  return j;
}

}  // namespace brevora::changes
