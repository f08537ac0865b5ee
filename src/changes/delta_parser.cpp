/*
 * Turns delta-spec markdown into a DeltaPlan and a DeltaPlan into JSON. parse_delta_spec splits
 * the text at "## " headings into named section bodies. It hands ADDED and MODIFIED to
 * parse_requirement_blocks, REMOVED to parse_removals and RENAMED to parse_renames. The last two
 * find names through extract_requirement_name_from_line. The functions share no state, and the
 * to_json overloads nest, so a plan becomes arrays of block objects, name strings and from/to
 * objects.
 */
#include "changes/delta_parser.h"

#include <map>

#include "util/text.h"

namespace brevora::changes {

namespace {

constexpr std::string_view kRequirementHeader = "### Requirement:";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Section bodies by name; a later section of the same name replaces the
// earlier one.
std::map<std::string, std::string, std::less<>> split_sections(std::string_view text) {
  // std::less<> lets parse_delta_spec find sections by string literal without building a
  // std::string. A "### " line does not start with "## " because its third character is '#', so
  // requirement headers stay inside section bodies. Lines above the first "## " heading belong to
  // no section and are dropped.
  std::map<std::string, std::string, std::less<>> sections;
  std::optional<std::string> current;
  std::string body;
  auto store = [&] {
    if (current) sections[*current] = trimmed(body);
  };
  for (std::string_view line : text::lines(text)) {
    if (line.starts_with("## ")) {
      store();
      // The heading name is trimmed, so "## ADDED Requirements  " is found as "ADDED
      // Requirements"; the later lookup is exact and case-sensitive.
      current = trimmed(line.substr(3));
      body.clear();
    } else if (current) {
      body.append(line);
      body.push_back('\n');
    }
  }
  // Stores the last section, which no following heading closes.
  store();
  return sections;
}

// The name given after a "FROM:"-style marker, or nothing.
std::optional<std::string> name_after(std::string_view line, std::string_view marker) {
  // Drops the marker, then requires the rest to be a requirement header: "FROM: `### Requirement:
  // Login`" gives "Login", while "FROM: Login" gives nothing.
  return extract_requirement_name_from_line(text::trim(line.substr(marker.size())));
}

std::vector<RenamePair> parse_renames(std::string_view body) {
  std::vector<RenamePair> pairs;
  // The FROM name waiting for its TO. A second FROM before any TO replaces it, but a FROM whose
  // name cannot be read leaves the earlier one waiting.
  std::optional<std::string> pending;
  for (std::string_view raw_line : text::lines(body)) {
    std::string_view line = text::trim(raw_line);
    std::optional<std::string_view> from_marker;
    if (line.starts_with("FROM:")) {
      from_marker = "FROM:";
    } else if (line.starts_with("- FROM:")) {
      from_marker = "- FROM:";
    }
    if (from_marker) {
      if (auto name = name_after(line, *from_marker)) pending = std::move(*name);
      continue;
    }
    // "- TO:" closes a rename as "TO:" does: both forms are common in the wild.
    std::optional<std::string_view> to_marker;
    if (line.starts_with("TO:")) {
      to_marker = "TO:";
    } else if (line.starts_with("- TO:")) {
      to_marker = "- TO:";
    }
    // A TO with no pending FROM is ignored. A TO whose name cannot be read still clears the
    // pending FROM, so that rename is lost rather than paired with a later TO.
    if (to_marker && pending) {
      if (auto name = name_after(line, *to_marker)) pairs.push_back({std::move(*pending), std::move(*name)});
      pending.reset();
    }
  }
  return pairs;
}

std::vector<std::string> parse_removals(std::string_view body) {
  std::vector<std::string> names;
  for (std::string_view raw_line : text::lines(body)) {
    std::string_view line = text::trim(raw_line);
    // Lines that name no requirement are skipped without being reported.
    if (line.empty()) continue;
    if (auto name = extract_requirement_name_from_line(line)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

std::string ParseError::display() const { return "Invalid format: " + message; }

std::expected<DeltaPlan, ParseError> parse_delta_spec(std::string_view text) {
  auto sections = split_sections(text);
  DeltaPlan plan;
  if (auto it = sections.find("ADDED Requirements"); it != sections.end()) {
    plan.added = parse_requirement_blocks(it->second);
  }
  if (auto it = sections.find("MODIFIED Requirements"); it != sections.end()) {
    plan.modified = parse_requirement_blocks(it->second);
  }
  if (auto it = sections.find("REMOVED Requirements"); it != sections.end()) {
    plan.removed = parse_removals(it->second);
  }
  if (auto it = sections.find("RENAMED Requirements"); it != sections.end()) {
    plan.renamed = parse_renames(it->second);
  }
  // Missing sections, empty ones and ones holding only unparsable lines all yield no operations;
  // parsing fails only when all four lists end up empty.
  if (plan.added.empty() && plan.modified.empty() && plan.removed.empty() && plan.renamed.empty()) {
    return std::unexpected(ParseError{kNoOperationMessage});
  }
  return plan;
}

std::vector<RequirementBlock> parse_requirement_blocks(std::string_view body) {
  std::vector<RequirementBlock> blocks;
  std::optional<RequirementBlock> current;
  auto finish = [&] {
    if (!current) return;
    current->raw = trimmed(current->raw);
    blocks.push_back(std::move(*current));
    current.reset();
  };
  // Header lines are matched untrimmed, so an indented "### Requirement:" line becomes body text
  // of the block before it.
  for (std::string_view line : text::lines(body)) {
    if (line.starts_with(kRequirementHeader)) {
      finish();
      // raw starts with the header line itself; finish() trims it later, so a block's trailing
      // blank lines are not kept.
      current = RequirementBlock{std::string(line), trimmed(line.substr(kRequirementHeader.size())),
                                 std::string(line) + "\n"};
    } else if (current) {
      current->raw.append(line);
      current->raw.push_back('\n');
    }
  }
  finish();
  return blocks;
}

std::optional<std::string> extract_requirement_name_from_line(std::string_view line) {
  std::string_view s = text::trim(line);
  // Order matters: "- * ### Requirement: X" loses both prefixes, but "* - ### Requirement: X"
  // keeps "- " and names nothing.
  if (s.starts_with("- ")) s.remove_prefix(2);
  if (s.starts_with("* ")) s.remove_prefix(2);
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  s = text::trim(s);
  if (!s.starts_with(kRequirementHeader)) return std::nullopt;
  // E.g. "  - `### Requirement:  Login `" gives "Login"; a bare "### Requirement:" gives an empty
  // name, not nothing.
  return trimmed(s.substr(kRequirementHeader.size()));
}

Json to_json(const RequirementBlock& block) {
  Json j = Json::object();
  j["header_line"] = block.header_line;
  j["name"] = block.name;
  j["raw"] = block.raw;
  return j;
}

Json to_json(const RenamePair& pair) {
  Json j = Json::object();
  j["from"] = pair.from;
  j["to"] = pair.to;
  return j;
}

Json to_json(const DeltaPlan& plan) {
  Json j = Json::object();
  Json added = Json::array();
  for (const auto& b : plan.added) added.push_back(to_json(b));
  Json modified = Json::array();
  for (const auto& b : plan.modified) modified.push_back(to_json(b));
  Json removed = Json::array();
  // Removed names are plain strings, unlike the object entries of the other three arrays.
  for (const auto& name : plan.removed) removed.push_back(name);
  Json renamed = Json::array();
  for (const auto& p : plan.renamed) renamed.push_back(to_json(p));
  j["added"] = std::move(added);
  j["modified"] = std::move(modified);
  j["removed"] = std::move(removed);
  j["renamed"] = std::move(renamed);
  return j;
}

}  // namespace brevora::changes
