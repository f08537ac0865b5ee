#include "agents/config_context.h"

#include <algorithm>
#include <vector>

#include "util/fs.h"
#include "util/project.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::agents {

namespace {

constexpr std::string_view kTemplate = R"TXT(schema: spec-driven

# Project context (optional)
# Shown to the AI when it creates artifacts.
# Tech stack, conventions, style guides, domain knowledge.
# Example:
#   context: |
#     Stack: C++23 backend, Svelte views
#     Commit messages use the imperative mood
#     Domain: desktop tooling for spec-driven work

# Per-artifact rules (optional)
# Add custom rules that apply to one kind of artifact only.
# Example:
#   rules:
#     proposal:
#       - State the user-visible outcome first
#       - List what is out of scope
#     tasks:
#       - Keep each task small enough to review
)TXT";

// One line of a text: its content (without the line end and a CR before
// it) and the offset just past its line end.
struct Line {
  std::size_t begin;
  std::string_view content;
  std::size_t next;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::string_view content = text.substr(pos, stop - pos);
    if (content.ends_with('\r')) content.remove_suffix(1);
    std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    out.push_back({pos, content, next});
    pos = next;
  }
  return out;
}

bool is_indent(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_indent(std::string_view s) {
  while (!s.empty() && is_indent(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_indent(s.back())) s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view s) { return trim_indent(s).empty(); }

// Reads a block header value ("|", "|2", "|-", "|2+", "|-2", optionally
// followed by a comment). Answers the explicit indentation (0 for none).
std::optional<int> block_header(std::string_view value) {
  std::string_view v = trim_indent(value);
  if (!v.starts_with('|')) return std::nullopt;
  v.remove_prefix(1);
  int indent = 0;
  bool chomp = false;
  while (!v.empty() && !is_indent(v.front())) {
    char c = v.front();
    if (c >= '1' && c <= '9' && indent == 0) {
      indent = c - '0';
    } else if ((c == '-' || c == '+') && !chomp) {
      chomp = true;
    } else {
      return std::nullopt;
    }
    v.remove_prefix(1);
  }
  v = trim_indent(v);
  if (!v.empty() && !v.starts_with('#')) return std::nullopt;
  return indent;
}

std::size_t leading_indent(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_indent(s[n])) ++n;
  return n;
}

// The lines after the header that belong to the entry: indented or blank
// lines, up to the last indented non-blank one. Answers one past that line.
std::size_t entry_lines_end(const std::vector<Line>& lines, std::size_t header) {
  std::size_t last = header;
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    std::string_view c = lines[i].content;
    if (is_blank(c)) continue;
    if (!is_indent(c.front())) break;
    last = i;
  }
  return last + 1;
}

std::size_t leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// Removes exactly `indent` leading spaces from each line (fewer where a line
// has fewer), or, with indent 0, the leading blanks that all non-blank lines
// share; a line with less loses all of its own.
std::string dedent(const std::vector<std::string_view>& lines, std::size_t indent) {
  bool explicit_indent = indent > 0;
  if (!explicit_indent) {
    std::size_t common = std::string_view::npos;
    for (std::string_view l : lines) {
      if (!is_blank(l)) common = std::min(common, leading_indent(l));
    }
    indent = common == std::string_view::npos ? 0 : common;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    l.remove_prefix(std::min(indent, explicit_indent ? leading_spaces(l) : leading_indent(l)));
    if (i) out += '\n';
    out += l;
  }
  return std::string(text::trim_end(out));
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string_view inner = v.substr(1, v.size() - 2);
    return v.front() == '\'' ? text::replace_all(inner, "''", "'") : std::string(inner);
  }
  return std::string(v);
}

std::string line_end_of(std::string_view yaml) {
  std::size_t lf = yaml.find('\n');
  return lf != std::string_view::npos && lf > 0 && yaml[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string description_path(const Project& project) { return project.at("openspec/project.md"); }

// The project context as the files hold it now: the entry of config.yaml, or
// else the trimmed text of the older project.md, which is still to be moved.
struct FoundContext {
  std::string text;
  bool in_description = false;  // the text (maybe empty) is project.md's
};

// Fails only when config.yaml exists but cannot be read.
Result<FoundContext> find_context(const Project& project) {
  std::string config = project.config();
  if (!fs::exists(config)) return FoundContext{};
  Result<std::string> yaml = fs::read_text(config);
  if (!yaml) return Err(yaml.error());
  if (std::optional<ContextEntry> entry = find_context_entry(*yaml)) return FoundContext{std::move(entry->text)};
  std::string legacy = description_path(project);
  if (!fs::exists(legacy)) return FoundContext{};
  Result<std::string> old = fs::read_text(legacy);
  if (!old) return FoundContext{};  // kept: its text is stored nowhere else
  return FoundContext{std::string(text::trim(*old)), true};
}

}  // namespace

std::string_view config_yaml_template() { return kTemplate; }

std::optional<ContextEntry> find_context_entry(std::string_view yaml) {
  std::vector<Line> lines = split_lines(yaml);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].content.starts_with("context:")) continue;
    std::string_view value = lines[i].content.substr(8);
    std::size_t stop = entry_lines_end(lines, i);
    std::vector<std::string_view> body;
    for (std::size_t k = i + 1; k < stop; ++k) body.push_back(lines[k].content);
    ContextEntry entry{lines[i].begin, lines[stop - 1].next, {}};
    std::optional<int> block = block_header(value);
    if (block) {
      entry.text = dedent(body, static_cast<std::size_t>(*block));
    } else if (!is_blank(value)) {
      entry.text = unquote(trim_indent(value));
    } else {
      entry.text = dedent(body, 0);
    }
    return entry;
  }
  return std::nullopt;
}

std::string context_block(std::string_view context, std::string_view eol) {
  if (text::trim(context).empty()) return {};
  // YAML reads a lone carriage return as a line break too; so does the block.
  std::string normalized = text::replace_all(text::replace_all(context, "\r\n", "\n"), "\r", "\n");
  std::vector<std::string_view> lines = text::lines(normalized);
  // YAML takes a block's indentation from its first non-blank line; state it
  // when that line starts with white space or a blank line before it holds
  // some, since either would be misread.
  bool explicit_indent = false;
  for (std::string_view l : lines) {
    if (is_blank(l)) {
      if (!l.empty()) explicit_indent = true;
      continue;
    }
    explicit_indent = explicit_indent || is_indent(l.front());
    break;
  }
  std::string out = explicit_indent ? "context: |2" : "context: |";
  out += eol;
  for (std::string_view l : lines) {
    out += "  ";
    out += l;
    out += eol;
  }
  return out;
}

std::optional<std::string> with_context(std::string_view yaml, std::string_view context) {
  std::string eol = line_end_of(yaml);
  std::string block = context_block(context, eol);
  if (std::optional<ContextEntry> entry = find_context_entry(yaml)) {
    std::string out(yaml.substr(0, entry->begin));
    out += block;
    out += yaml.substr(entry->end);
    return out;
  }
  if (block.empty()) return std::nullopt;
  for (const Line& line : split_lines(yaml)) {
    if (!line.content.starts_with("schema:") || is_blank(line.content.substr(7))) continue;
    if (line.next == yaml.size() && !yaml.ends_with('\n')) break;  // the schema line needs its line end
    std::string out(yaml.substr(0, line.next));
    out += eol;
    out += block;
    out += yaml.substr(line.next);
    return out;
  }
  return block + eol + std::string(yaml);
}

Result<std::string> read_config_context(const std::string& project_path) {
  Project project = Project::open(project_path);
  Result<FoundContext> found = find_context(project);
  if (!found) return Err(project.shown(std::move(found.error())));
  if (!found->in_description) return std::move(found->text);
  // The move is made under the lock, from the two files as they are then:
  // another process (an import) may have put others in their place since they
  // were read. While it holds the lock, a later read makes the move.
  if (!project.lock_now(LockWait::kNone)) return std::move(found->text);
  found = find_context(project);
  if (!found) return Err(project.shown(std::move(found.error())));
  if (!found->in_description) return std::move(found->text);
  // The older file goes once its text is stored; one that cannot be removed
  // is read again next time, which answers the same.
  const fs::WriteScope scope = project.scope();
  const std::string legacy = description_path(project);
  if (found->text.empty()) {
    (void)fs::remove_file(scope, legacy);
    return std::string();
  }
  if (write_config_context(project, found->text)) (void)fs::remove_file(scope, legacy);
  return std::move(found->text);
}

Result<void> write_config_context(const Project& project, std::string_view context) {
  std::string config = project.config();
  if (!fs::exists(config)) return Err("config.yaml does not exist");
  Result<std::string> yaml = fs::read_text(config);
  if (!yaml) return Err(yaml.error());
  std::optional<std::string> updated = with_context(*yaml, context);
  if (!updated) return {};
  return fs::replace(project.scope(), config, *updated);
}

}  // namespace brevora::agents
