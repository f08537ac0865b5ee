#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changes/delta_parser.h"

// Checking a parsed delta spec for repeated and contradicting requirement names; pure functions, any thread may call them.

namespace brevora::changes {

// One finding of the delta-spec validator.
struct ValidationError {
  enum class Kind { kDuplicateInSection, kCrossSectionConflict };
  Kind kind;
  std::string name;
  std::string section;                           // kDuplicateInSection: the section word
  std::pair<std::string, std::string> sections;  // kCrossSectionConflict: the two section words

  static ValidationError duplicate_in_section(std::string name, std::string section);
  static ValidationError cross_section_conflict(std::string name, std::string first, std::string second);

  // "Duplicate requirement '{name}' in {section} section" or
  // "Requirement '{name}' appears in both {first} and {second} sections".
  std::string display() const;
  bool operator==(const ValidationError&) const = default;
};

struct ValidationResult {
  std::vector<ValidationError> errors;
  bool valid = true;  // errors is empty
};

// Checks a plan for names repeated within a section and for names shared by
// two contradicting sections. Never fails.
ValidationResult validate_delta_spec(const DeltaPlan& plan);

// One finding per repeated occurrence of a name (k occurrences give k - 1),
// in list order.
std::vector<ValidationError> check_duplicates_in_section(const std::vector<std::string>& names,
                                                         std::string_view section);

// Open tasks: trimmed lines beginning "- [ ]" or "* [ ]".
uint64_t count_incomplete_tasks(std::string_view tasks);

// The debug rendering of a list of findings, e.g.
// [DuplicateInSection { name: "Login", section: "ADDED" }], with every text
// quoted and escaped.
std::string debug_render(const std::vector<ValidationError>& errors);

// A text in double quotes with quotes, backslashes and characters that are
// not printable escaped (\t \r \n \0, others as \u{hex}).
std::string debug_quote(std::string_view text);

}  // namespace brevora::changes
