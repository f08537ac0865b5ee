/*
 * Writes a synthetic OpenSpec project whose every byte follows from a ProjectShape. A single
 * Random seeded from the shape is drawn from in one fixed order, so adding, removing or reordering
 * any draw changes all later output. generate_project writes config.yaml and the main specs first,
 * keeping each spec's requirement names in a MainSpec. It then writes the changes in progress,
 * whose deltas name only those kept requirements, and last the archived changes in dated folders.
 * The text builders each append markdown sections whose words come from kWords.
 */
#include "support/project_generator.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "util/fs.h"

namespace brevora::testing {

ProjectShape small_shape() {
  return {.specs = 6,
          .changes = 5,
          .archived = 8,
          .requirements_per_spec = 4,
          .scenarios_per_requirement = 2,
          .large_specs = 1,
          .large_spec_bytes = 24 * 1024,
          .seed = 16};
}

ProjectShape large_shape() {
  return {.specs = 57,
          .changes = 99,
          .archived = 490,
          .requirements_per_spec = 6,
          .scenarios_per_requirement = 3,
          .large_specs = 14,
          .large_spec_bytes = 350 * 1024,
          .seed = 2026};
}

namespace {

constexpr std::array<std::string_view, 72> kWords = {
    "archive",  "index",    "search",   "window",   "memo",     "backup",   "restore",  "change",   "spec",
    "task",     "proposal", "design",   "delta",    "scenario", "project",  "folder",   "file",     "path",
    "watcher",  "event",    "query",    "result",   "token",    "session",  "preview",  "trace",    "commit",
    "branch",   "status",   "filter",   "sort",     "page",     "panel",    "header",   "footer",   "menu",
    "dialog",   "export",   "import",   "update",   "install",  "version",  "package",  "manifest", "tool",
    "agent",    "command",  "prompt",   "skill",    "context",  "schema",   "config",   "profile",  "locale",
    "theme",    "keyboard", "focus",    "link",     "snapshot", "marker",   "cache",    "journal",  "retry",
    "timeout",  "limit",    "quota",    "report",   "summary",  "badge",    "count",    "listing",  "notice"};

constexpr std::array<std::string_view, 8> kVerbs = {"add", "fix", "update", "improve", "remove", "refactor",
                                                    "support", "harden"};

// Every word drawn depends on how many draws came before, so the same calls in the same order give
// the same text.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // Uniform enough in [0, n); std::mt19937's raw output is the same on every
  // standard library, the distributions are not.
  std::size_t below(std::size_t n) { return n ? engine_() % n : 0; }
  // Picks one of the 72 words through below, using one engine draw per call.
  std::string word() { return std::string(kWords[below(kWords.size())]); }
  // Joins `count` words with single spaces; a count of 0 gives an empty string and uses no draws.
  std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += word();
    }
    return out;
  }

 private:
  std::mt19937 engine_;
};

// Raises only an ASCII lowercase first letter; an empty string or any other first character comes
// back unchanged.
std::string capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// `sentences` sentences of 8 to 15 words.
std::string paragraph(Random& random, int sentences) {
  // Each sentence is capitalized, ends in a period and follows the previous one after a single
  // space; 0 sentences give an empty string.
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    if (i) out += ' ';
    out += capitalized(random.words(8 + static_cast<int>(random.below(8)))) + ".";
  }
  return out;
}

// "search-index" -> "Search Index".
std::string title_of(const std::string& id) {
  // Every hyphen becomes a space and sets `start` again, so "a--b" gives "A  B" with two spaces;
  // only ASCII lowercase letters are raised.
  std::string out;
  bool start = true;
  for (char c : id) {
    if (c == '-') {
      out += ' ';
      start = true;
      continue;
    }
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

// A name not yet in `taken`, made from `make` and numbered when it keeps colliding.
template <class Make>
std::string unique_name(std::set<std::string>& taken, Make make) {
  // Each try calls `make` afresh, and a rejected name still uses its random draws, which is part
  // of the fixed sequence.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = make();
    if (taken.insert(name).second) return name;
  }
  // After eight collisions one more name is drawn and numbered from 2: if "Memo index" is taken,
  // "Memo index-2" is tried, then "-3", and so on until one is free.
  std::string base = make();
  for (int n = 2;; ++n) {
    std::string name = base + "-" + std::to_string(n);
    if (taken.insert(name).second) return name;
  }
}

// Creates the parent folders first, so callers can write deep paths such as
// changes/<id>/specs/<cap>/spec.md in one call; any failure becomes a std::runtime_error naming
// the path.
void write_file(const std::string& path, const std::string& content) {
  if (auto made = fs::create_dir_all(fs::parent(path)); !made) {
    throw std::runtime_error(fs::parent(path) + ": " + made.error());
  }
  if (auto written = fs::write(path, content); !written) throw std::runtime_error(path + ": " + written.error());
}

// Writes a requirement heading, one SHALL sentence and three sentences of prose, then `scenarios`
// scenarios, each with WHEN, THEN and AND lines.
std::string requirement_block(Random& random, const std::string& name, int scenarios) {
  std::string out = "### Requirement: " + name + "\n\nThe system SHALL " + random.words(6) + " when the " +
                    random.words(2) + " " + random.words(3) + ". " + paragraph(random, 3) + "\n\n";
  // A requirement's scenarios keep their names in every block written of it,
  // as a MODIFIED block that rewords them would.
  unsigned seed = 2166136261u;  // FNV-1a, the same on every standard library
  // The scenario names are drawn from a second Random seeded by this hash of the name, not from
  // `random`, so they depend on nothing but the requirement's name.
  for (unsigned char c : name) seed = (seed ^ c) * 16777619u;
  Random names(seed);
  for (int s = 0; s < scenarios; ++s) {
    (void)random.words(3);
    out += "#### Scenario: " + capitalized(names.words(3)) + "\n\n";
    out += "- **WHEN** the user " + random.words(7) + "\n";
    out += "- **THEN** the " + random.word() + " " + random.words(8) + "\n";
    out += "- **AND** no " + random.words(3) + " is " + random.word() + "ed\n\n";
  }
  return out;
}

// Records what a main spec holds, so that later deltas refer only to requirements that exist.
struct MainSpec {
  std::string capability;
  std::vector<std::string> requirements;  // names, in file order
};

std::string requirement_name(Random& random) { return capitalized(random.words(3)); }

// Writes specs_dir/<capability>/spec.md with requirements_per_spec requirements, then adds more
// until the text reaches target_bytes; a target of 0 adds none beyond those. `taken` keeps the
// names unique within the spec.
MainSpec write_main_spec(Random& random, const std::string& specs_dir, const std::string& capability,
                         const ProjectShape& shape, std::size_t target_bytes) {
  MainSpec spec{capability, {}};
  std::set<std::string> taken;
  std::string text = "# " + title_of(capability) + " Specification\n\n## Purpose\n\nThe " + title_of(capability) +
                     " capability lets a user " + random.words(8) + ".\n\n## Requirements\n\n";
  auto add_requirement = [&] {
    std::string name = unique_name(taken, [&] { return requirement_name(random); });
    spec.requirements.push_back(name);
    text += requirement_block(random, name, shape.scenarios_per_requirement);
  };
  for (int r = 0; r < shape.requirements_per_spec; ++r) add_requirement();
  while (text.size() < target_bytes) add_requirement();
  write_file(fs::join(specs_dir, capability + "/spec.md"), text);
  return spec;
}

// Produces the Why, What Changes, Capabilities and Impact sections; with new_capability set, the
// capability is listed under both New and Modified Capabilities.
std::string proposal_text(Random& random, const std::string& capability, bool new_capability) {
  std::string out = "## Why\n\nToday the " + random.words(3) + " " + random.words(6) + ", so users " +
                    random.words(5) + ". " + paragraph(random, 6) + "\n\n## What Changes\n\n";
  // Draws 6 to 10 bullets, each of 10 to 17 words.
  int bullets = 6 + static_cast<int>(random.below(5));
  for (int i = 0; i < bullets; ++i) out += "- " + capitalized(random.words(10 + static_cast<int>(random.below(8)))) + "\n";
  out += "\n## Capabilities\n\n";
  if (new_capability) out += "### New Capabilities\n\n- `" + capability + "`: " + capitalized(random.words(6)) + "\n\n";
  out += "### Modified Capabilities\n\n- `" + capability + "`: " + capitalized(random.words(5)) + "\n\n";
  out += "## Impact\n\n- Affected code: `src/" + random.word() + "/" + random.word() + ".cpp`, `src/" +
         random.word() + "/" + random.word() + ".cpp`\n- " + paragraph(random, 2) + "\n";
  return out;
}

// `done` of every task ticked: all, none or some by the rule in the body.
enum class Progress { kNone, kSome, kAll };

// Writes four numbered sections of 3 to 6 tasks each. `task` counts across the sections, so kSome
// ticks every second task overall. With 4 tasks in section 1, tasks 1.1 and 1.3 are ticked, and
// 2.1 (task 4) is ticked again.
std::string tasks_text(Random& random, Progress progress) {
  std::string out = "# Tasks\n";
  const char* headings[] = {"Implementation", "Error handling", "Tests", "Documentation"};
  int task = 0;
  for (int h = 0; h < 4; ++h) {
    out += "\n## " + std::to_string(h + 1) + ". " + headings[h] + "\n\n";
    int count = 3 + static_cast<int>(random.below(4));
    for (int t = 0; t < count; ++t, ++task) {
      bool done = progress == Progress::kAll || (progress == Progress::kSome && task % 2 == 0);
      out += std::string(done ? "- [x] " : "- [ ] ") + std::to_string(h + 1) + "." + std::to_string(t + 1) + " " +
             capitalized(random.words(6 + static_cast<int>(random.below(8)))) + "\n";
    }
  }
  return out;
}

// Writes Context, Goals / Non-Goals, three Decisions and two Risks bullets, all drawn from
// `random`.
std::string design_text(Random& random) {
  std::string out = "## Context\n\n" + paragraph(random, 7) + "\n\n" + paragraph(random, 6) +
                    "\n\n## Goals / Non-Goals\n\n**Goals:**\n- " + capitalized(random.words(9)) + "\n- " +
                    capitalized(random.words(9)) + "\n\n**Non-Goals:**\n- " + capitalized(random.words(8)) +
                    "\n\n## Decisions\n";
  for (int d = 0; d < 3; ++d) out += "\n### " + capitalized(random.words(3)) + "\n\n" + paragraph(random, 7) + "\n";
  out += "\n## Risks / Trade-offs\n\n- " + paragraph(random, 1) + "\n- " + paragraph(random, 1) + "\n";
  return out;
}

// Requirement names for one delta spec; each `renamed` pair holds the old name first and the new
// one second.
struct Delta {
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> renamed;
};

// Appends `count` ADDED requirements named after `title`, distinct from each other.
void add_requirements(Random& random, Delta& delta, const std::string& title, std::size_t count) {
  // `taken` starts from the names already added, so a second call on the same delta never repeats
  // one; each name is "<title> <word>", numbered when it collides.
  std::set<std::string> taken(delta.added.begin(), delta.added.end());
  for (std::size_t n = 0; n < count; ++n) {
    delta.added.push_back(unique_name(taken, [&] { return title + " " + random.word(); }));
  }
}

// Each non-empty list becomes its own section, in the order ADDED, MODIFIED, REMOVED, RENAMED, and
// an empty list writes no heading. REMOVED entries get only a Reason line and RENAMED ones a
// FROM/TO pair, with no scenarios.
std::string delta_text(Random& random, const std::string& capability, const Delta& delta, int scenarios) {
  std::string out = "# " + title_of(capability) + " - Changes\n";
  if (!delta.added.empty()) {
    out += "\n## ADDED Requirements\n\n";
    for (const auto& name : delta.added) out += requirement_block(random, name, scenarios);
  }
  if (!delta.modified.empty()) {
    out += "\n## MODIFIED Requirements\n\n";
    for (const auto& name : delta.modified) out += requirement_block(random, name, scenarios);
  }
  if (!delta.removed.empty()) {
    out += "\n## REMOVED Requirements\n\n";
    for (const auto& name : delta.removed) {
      out += "### Requirement: " + name + "\n\n**Reason**: " + capitalized(random.words(6)) + ".\n\n";
    }
  }
  if (!delta.renamed.empty()) {
    out += "\n## RENAMED Requirements\n\n";
    for (const auto& [from, to] : delta.renamed) {
      out += "- FROM: `### Requirement: " + from + "`\n- TO: `### Requirement: " + to + "`\n";
    }
  }
  return out;
}

// Keeps only the last two decimal digits, padded with a zero: 7 gives "07" and 123 gives "23".
std::string two_digits(unsigned n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", n % 100);
  return buf;
}

// Formats a day as year-month-day with a two-digit month and day, the prefix of each archive
// folder's name.
std::string date_text(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  return std::to_string(static_cast<int>(ymd.year())) + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
         two_digits(static_cast<unsigned>(ymd.day()));
}

// Holds a context: block, which the generator test checks for in config.yaml.
const char* kConfig =
    "schema: spec-driven\n"
    "\n"
    "context: |\n"
    "  Tech stack: C++23, CMake and Ninja, SQLite, Svelte views\n"
    "  Package manager: npm for the views\n"
    "\n"
    "  Product language:\n"
    "  - Write proposals and specs in user-facing product behavior language\n"
    "  - Requirements describe observable behavior and the product contract\n"
    "\n"
    "rules:\n"
    "  specs:\n"
    "    - Include a scenario for every error a user can see\n"
    "  tasks:\n"
    "    - Add a test task for every behavior change\n";

}  // namespace

void generate_project(const std::string& root, const ProjectShape& shape) {
  Random random(shape.seed);
  std::string openspec = fs::join(root, "openspec");
  std::string specs_dir = fs::join(openspec, "specs");
  std::string changes_dir = fs::join(openspec, "changes");
  write_file(fs::join(openspec, "config.yaml"), kConfig);
  // The archive folder is made up front, so it exists even when shape.archived is 0.
  if (auto made = fs::create_dir_all(fs::join(changes_dir, "archive")); !made) throw std::runtime_error(made.error());

  std::set<std::string> capabilities;
  std::vector<MainSpec> specs;
  // Large specs are spread every large_step specs. For the large shape, 57 / 14 gives 4, so specs
  // 0, 4, 8 and on become large until 14 are made. For the small shape, 6 / 1 makes only spec 0
  // large.
  int large_step = shape.large_specs > 0 ? std::max(1, shape.specs / shape.large_specs) : 0;
  int large_made = 0;
  for (int s = 0; s < shape.specs; ++s) {
    std::string capability =
        unique_name(capabilities, [&] { return random.word() + "-" + random.word(); });
    std::size_t target = 0;
    if (large_step && s % large_step == 0 && large_made < shape.large_specs) {
      ++large_made;
      // The target is drawn evenly between 2/7 of large_spec_bytes and large_spec_bytes itself.
      // For 24 KiB that is 24576 * 2 / 7 = 7021 up to 24576 bytes.
      std::size_t low = shape.large_spec_bytes * 2 / 7;
      target = low + random.below(shape.large_spec_bytes - low + 1);
    }
    specs.push_back(write_main_spec(random, specs_dir, capability, shape, target));
  }

  std::set<std::string> ids;
  // Ids have the form "<verb>-<word>-<word>". `ids` is shared by changes in progress and archived
  // ones, so no id appears twice across both.
  auto change_id = [&] {
    return unique_name(ids, [&] {
      return std::string(kVerbs[random.below(kVerbs.size())]) + "-" + random.word() + "-" +
             random.word();
    });
  };

  for (int i = 0; i < shape.changes; ++i) {
    std::string id = change_id();
    std::string dir = fs::join(changes_dir, id);
    std::string title = title_of(id);
    // Every fourth change (i = 3, 7, …) also adds a new capability; when there are no main specs
    // every change does, so each change still gets a delta.
    bool adds_capability = specs.empty() || i % 4 == 3;
    if (!specs.empty()) {
      // Each change owns its own slot of three requirements of one spec, so
      // that no two changes touch the same requirement.
      MainSpec& spec = specs[static_cast<std::size_t>(i) % specs.size()];
      // i / specs.size() counts the full passes over the specs, and each pass moves three
      // requirements further. With 6 specs, change 7 takes spec 1 at slot 3. Only the first
      // requirements_per_spec requirements are ever touched, never those added to reach a size.
      std::size_t slot = 3 * (static_cast<std::size_t>(i) / specs.size());
      std::size_t owned = static_cast<std::size_t>(shape.requirements_per_spec);
      Delta delta;
      add_requirements(random, delta, title, 1 + random.below(2));
      if (slot < owned) delta.modified.push_back(spec.requirements[slot]);
      // i % 3 picks what else a change does: 1 removes the slot's second requirement, 2 renames
      // its third, and 0 only modifies. Each is skipped when it falls past `owned`.
      if (i % 3 == 1 && slot + 1 < owned) delta.removed.push_back(spec.requirements[slot + 1]);
      if (i % 3 == 2 && slot + 2 < owned) {
        delta.renamed.emplace_back(spec.requirements[slot + 2], spec.requirements[slot + 2] + " renamed by " + id);
      }
      write_file(fs::join(dir, "specs/" + spec.capability + "/spec.md"),
                 delta_text(random, spec.capability, delta, shape.scenarios_per_requirement));
      // This proposal lists the spec only as modified; the new-capability branch writes a proposal
      // only when there is no main spec.
      write_file(fs::join(dir, "proposal.md"), proposal_text(random, spec.capability, false));
    }
    if (adds_capability) {
      // The new capability is the id without its verb plus one word, drawn against `capabilities`,
      // so it never takes the name of a main spec or of another added capability.
      std::string capability = unique_name(capabilities, [&] { return id.substr(id.find('-') + 1) + "-" + random.word(); });
      Delta delta;
      delta.added = {title + " basics", title + " limits"};
      write_file(fs::join(dir, "specs/" + capability + "/spec.md"),
                 delta_text(random, capability, delta, shape.scenarios_per_requirement));
      if (specs.empty()) write_file(fs::join(dir, "proposal.md"), proposal_text(random, capability, true));
    }
    // i % 3 sets the task progress (0 none, 1 some, 2 all), and changes with an even i also get a
    // design.md.
    Progress progress = i % 3 == 0 ? Progress::kNone : i % 3 == 1 ? Progress::kSome : Progress::kAll;
    write_file(fs::join(dir, "tasks.md"), tasks_text(random, progress));
    if (i % 2 == 0) write_file(fs::join(dir, "design.md"), design_text(random));
    // The month and day come from i: for i = 13, the month is 1 + 13 % 12 = 2, written "02", and
    // the day is 1 + 13 % 28 = 14.
    write_file(fs::join(dir, ".openspec.yaml"),
               "schema: spec-driven\ncreated: 2026-" + two_digits(1 + i % 12) + "-" + two_digits(1 + i % 28) + "\n");
  }

  std::chrono::sys_days day = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::January,
                                                          std::chrono::day{6}};
  for (int a = 0; a < shape.archived; ++a) {
    // Each archived change moves the day on by 0 to 2 days, so several can share a date; their
    // folder names still differ by id.
    day += std::chrono::days{static_cast<int>(random.below(3))};
    std::string id = change_id();
    std::string dir = fs::join(changes_dir, "archive/" + date_text(day) + "-" + id);
    // The delta targets a random main spec, or a capability named after the id when there are no
    // main specs.
    std::string capability = specs.empty() ? id : specs[random.below(specs.size())].capability;
    Delta delta;
    add_requirements(random, delta, title_of(id), 2 + random.below(3));
    // Odd archived changes modify a random main requirement and move the delta to that spec;
    // unlike changes in progress, several of them may touch the same requirement.
    if (!specs.empty() && a % 2 == 1) {
      const MainSpec& spec = specs[random.below(specs.size())];
      if (!spec.requirements.empty()) {
        capability = spec.capability;
        delta.modified.push_back(spec.requirements[random.below(spec.requirements.size())]);
      }
    }
    write_file(fs::join(dir, "proposal.md"), proposal_text(random, capability, false));
    write_file(fs::join(dir, "tasks.md"), tasks_text(random, Progress::kAll));
    write_file(fs::join(dir, "specs/" + capability + "/spec.md"),
               delta_text(random, capability, delta, shape.scenarios_per_requirement));
    // Even archived changes also add a second capability, named after the first plus one word.
    if (a % 2 == 0) {
      std::string second = capability + "-" + random.word();
      Delta added;
      added.added.push_back(title_of(id) + " " + random.word());
      write_file(fs::join(dir, "specs/" + second + "/spec.md"),
                 delta_text(random, second, added, shape.scenarios_per_requirement));
    }
    if (a % 2 == 1) write_file(fs::join(dir, "design.md"), design_text(random));
  }
}

}  // namespace brevora::testing
