#include "changes/validator.h"

#include <unicode/uchar.h>

#include <set>
#include <unordered_set>

#include "util/text.h"

namespace brevora::changes {

namespace {

std::vector<std::string> block_names(const std::vector<RequirementBlock>& blocks) {
  std::vector<std::string> out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) out.push_back(b.name);
  return out;
}

// Each name of `first` that `second` also holds, once, in the order of its
// first occurrence in `first`.
void add_conflicts(const std::vector<std::string>& first, const std::vector<std::string>& second,
                   const char* first_word, const char* second_word, std::vector<ValidationError>& out) {
  // Both sets hold string_views into the caller's vectors, which outlive the call. `reported`
  // keeps a repeated shared name to one finding: first [A, B, A] and second [A] give a single
  // conflict for A.
  std::unordered_set<std::string_view> in_second(second.begin(), second.end());
  std::unordered_set<std::string_view> reported;
  for (const std::string& name : first) {
    if (in_second.count(name) && reported.insert(name).second) {
      out.push_back(ValidationError::cross_section_conflict(name, first_word, second_word));
    }
  }
}

// The plain space prints, although its category is a space separator.
bool printable(char32_t c) {
  if (c == U' ') return true;
  // Grapheme-extending marks would otherwise fall to the default case by their category (for
  // example nonspacing marks), so they are tested first and escaped.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
  // Control, format, unassigned, private-use and surrogate code points are escaped, as is every
  // separator other than the plain space; all other categories print.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

ValidationError ValidationError::duplicate_in_section(std::string name, std::string section) {
  return {Kind::kDuplicateInSection, std::move(name), std::move(section), {}};
}

ValidationError ValidationError::cross_section_conflict(std::string name, std::string first, std::string second) {
  return {Kind::kCrossSectionConflict, std::move(name), {}, {std::move(first), std::move(second)}};
}

std::string ValidationError::display() const {
  if (kind == Kind::kDuplicateInSection) return "Duplicate requirement '" + name + "' in " + section + " section";
  return "Requirement '" + name + "' appears in both " + sections.first + " and " + sections.second + " sections";
}

ValidationResult validate_delta_spec(const DeltaPlan& plan) {
  std::vector<std::string> added = block_names(plan.added);
  std::vector<std::string> modified = block_names(plan.modified);
  std::vector<std::string> from, to;
  // Renamed pairs split into parallel FROM and TO lists. Only FROM names are checked for repeats,
  // and each list joins exactly one conflict check.
  for (const auto& p : plan.renamed) {
    from.push_back(p.from);
    to.push_back(p.to);
  }
  ValidationResult result;
  auto append = [&](std::vector<ValidationError> found) {
    for (auto& f : found) result.errors.push_back(std::move(f));
  };
  // Findings come in a fixed order: repeats in ADDED, MODIFIED, REMOVED and RENAMED (FROM), then
  // the five cross-section pairs in the order below.
  append(check_duplicates_in_section(added, "ADDED"));
  append(check_duplicates_in_section(modified, "MODIFIED"));
  append(check_duplicates_in_section(plan.removed, "REMOVED"));
  append(check_duplicates_in_section(from, "RENAMED (FROM)"));
  add_conflicts(added, modified, "ADDED", "MODIFIED", result.errors);
  add_conflicts(added, plan.removed, "ADDED", "REMOVED", result.errors);
  add_conflicts(modified, plan.removed, "MODIFIED", "REMOVED", result.errors);
  add_conflicts(from, added, "RENAMED (FROM)", "ADDED", result.errors);
  add_conflicts(to, plan.removed, "RENAMED (TO)", "REMOVED", result.errors);
  result.valid = result.errors.empty();
  return result;
}

std::vector<ValidationError> check_duplicates_in_section(const std::vector<std::string>& names,
                                                         std::string_view section) {
  std::vector<ValidationError> out;
  std::unordered_set<std::string_view> seen;
  // The views point into `names`. Each occurrence after the first is reported, so [A, A, A] gives
  // two findings for A.
  for (const std::string& name : names) {
    if (!seen.insert(name).second) out.push_back(ValidationError::duplicate_in_section(name, std::string(section)));
  }
  return out;
}

uint64_t count_incomplete_tasks(std::string_view tasks) {
  uint64_t open = 0;
  for (std::string_view line : text::lines(tasks)) {
    std::string_view t = text::trim(line);
    // Trimming first lets indented sub-tasks count. A checked box such as "- [x]", or a bracket
    // without a list marker, is not counted.
    if (t.starts_with("- [ ]") || t.starts_with("* [ ]")) ++open;
  }
  return open;
}

std::string debug_quote(std::string_view value) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  for (char32_t c : text::decode_utf8(value)) {
    // Quote and backslash are escaped so they cannot close or break the quoting. Tab, CR, LF and
    // NUL get short escapes before the general rule.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (printable(c)) {
      text::append_utf8(out, c);
      continue;
    }
    std::string hex;
    for (char32_t v = c; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += "\\u{" + hex + "}";
  }
  out += "\"";
  return out;
}

std::string debug_render(const std::vector<ValidationError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const ValidationError& e = errors[i];
    if (i) out += ", ";
    // Any kind other than kDuplicateInSection renders as a cross-section conflict, with its two
    // section words as a pair.
    if (e.kind == ValidationError::Kind::kDuplicateInSection) {
      out += "DuplicateInSection { name: " + debug_quote(e.name) + ", section: " + debug_quote(e.section) + " }";
    } else {
      out += "CrossSectionConflict { name: " + debug_quote(e.name) + ", sections: (" + debug_quote(e.sections.first) +
             ", " + debug_quote(e.sections.second) + ") }";
    }
  }
  out += "]";
  return out;
}

}  // namespace brevora::changes
