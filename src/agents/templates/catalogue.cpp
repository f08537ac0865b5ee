/*
 * Holds the fixed texts of the instruction files and command files as raw string literals.
 * instruction_template maps each enum value to its text. Only the Cursor text is built at run
 * time: cursor_template splices a workflow section into the Windsurf text just before its end
 * marker and keeps the result in a function-local static. managed_block hands out the Claude text
 * without its last line feed, and command_body maps a command name to one of three bodies. Every
 * returned view points at static storage, so it stays valid for the whole run.
 */
#include "agents/templates/catalogue.h"

#include <string>

namespace brevora::agents::templates {

namespace {

// Every instruction text here must keep the layout the header promises: the start marker on the
// first line, "# OpenSpec Instructions" on the second, and an empty line, the end marker and one
// line feed at the end. The closing delimiter sits on its own line, which supplies that final line
// feed.
constexpr std::string_view kShort = R"TXT(<!-- OPENSPEC:START -->
# OpenSpec Instructions

Changes here are planned with OpenSpec, in spec-driven development.

## Directory Structure

- `openspec/specs/` - feature specifications
- `openspec/changes/` - active change proposals
- `openspec/changes/archive/` - completed changes
- `openspec/config.yaml` - project context and rules

## Skills

Use the `/opsx:*` skills for the OpenSpec workflow.

<!-- OPENSPEC:END -->
)TXT";

// Names four skills by their /opsx: form: new, continue, apply and archive, each of which appears
// in kSkills.
constexpr std::string_view kCline = R"TXT(<!-- OPENSPEC:START -->
# OpenSpec Instructions

Changes here are planned with OpenSpec, in spec-driven development.

## Directory Structure

- `openspec/specs/` - feature specifications, the current truth
- `openspec/changes/` - active change proposals
- `openspec/changes/archive/` - completed changes
- `openspec/config.yaml` - project context and rules

## Skills

- `/opsx:new` - start a new change
- `/opsx:continue` - keep working on a change
- `/opsx:apply` - implement tasks
- `/opsx:archive` - archive a completed change

<!-- OPENSPEC:END -->
)TXT";

// This text is also the base of the Cursor text. cursor_template drops as many trailing bytes as
// the end marker has plus one, taking them to be the marker and its line feed. Ending this literal
// any other way, such as with spaces after the marker, would make that cut land in the wrong
// place.
constexpr std::string_view kWindsurf = R"TXT(<!-- OPENSPEC:START -->
# OpenSpec Instructions

Changes here are planned with OpenSpec, in spec-driven development.

## Quick Reference

- **Specs**: `openspec/specs/` - current truth, what is built
- **Changes**: `openspec/changes/` - proposals, what should change
- **Archive**: `openspec/changes/archive/` - completed changes
- **Config**: `openspec/config.yaml` - project context and rules

## Skills

- `/opsx:new` - start a new change
- `/opsx:continue` - keep working on a change
- `/opsx:apply` - Implement tasks from a change
- `/opsx:archive` - archive a completed change

<!-- OPENSPEC:END -->
)TXT";

// The Cursor rules are the Windsurf text with a workflow section before the
// closing marker.
constexpr std::string_view kCursorWorkflow = R"TXT(## Workflow

1. **New features**: `/opsx:new` creates a change proposal first.
2. **Continue**: `/opsx:continue` builds the next artifacts.
3. **Implementation**: `/opsx:apply` implements the tasks.
4. **Completion**: `/opsx:archive` archives the change.

)TXT";

// The lambda runs once, on the first call; C++ makes this local static's initialisation safe
// across threads, and the string lives until exit. Trace: the end marker is 21 characters, so head
// is kWindsurf minus its last 22 bytes, ending with the skills list and an empty line. The
// workflow section follows, itself ending with an empty line, then the end marker and a line feed,
// so the Cursor text keeps the same closing layout as the others.
std::string_view cursor_template() {
  static const std::string text = [] {
    std::string_view head = kWindsurf.substr(0, kWindsurf.size() - kEndMarker.size() - 1);
    return std::string(head) + std::string(kCursorWorkflow) + std::string(kEndMarker) + "\n";
  }();
  return text;
}

// The text of the Claude instruction files, and also, less its final line feed, the managed block
// a refresh writes into a project's root instruction files, so an edit here changes both.
constexpr std::string_view kClaude = R"TXT(<!-- OPENSPEC:START -->
# OpenSpec Instructions

These notes are for AI assistants working in this repository.

Always use `/opsx:*` skills when the request:
- mentions planning, proposals or specs
- brings new capabilities, breaking changes, an architecture shift or big performance or security work
- sounds ambiguous, so the authoritative spec is needed before coding

Quick reference:
- `/opsx:new` - start a change
- `/opsx:continue` - create the next artifact
- `/opsx:apply` - implement the tasks

Leave this managed block in place so that `openspec update` can refresh it.

<!-- OPENSPEC:END -->
)TXT";

// Each command body starts with the character right after the opening delimiter and ends with the
// one before the closing delimiter. An edit must therefore keep the header's rules: no white space
// at either end, no backslash and never three double quotes in a row, or the body can no longer
// sit unchanged in a TOML multi-line string.
constexpr std::string_view kProposal = R"TXT(**Guardrails**
- Reach for the simplest implementation that works; add complexity only when asked or clearly needed.
- Keep the change tightly scoped to the requested outcome.
- See `openspec/AGENTS.md` (run `ls openspec` or `openspec update` if it is missing) for this project's conventions.
- Where a requirement is vague or could be read two ways, ask the user about it before you touch any file.
- Write no code at this stage: only `proposal.md`, `tasks.md`, `design.md` and the spec deltas. Code comes in the apply step, once the proposal is approved.

**Steps**
1. Read `openspec/project.md`, look through `openspec/changes/` for work under way and `openspec/specs/` for what is specified, and study the code the request touches (`rg`, `ls`).
2. Choose a `change-id` that is short, unique and starts with a verb (for example add-, update-, remove-), and scaffold `proposal.md`, `tasks.md` and, if it is needed, `design.md` in `openspec/changes/<id>/`.
3. Map the change onto capabilities and requirements; split a large request into ordered spec deltas.
4. When the solution spans components, brings a new pattern or rests on trade-offs, record that reasoning in `design.md`.
5. Write one spec delta per capability in `changes/<id>/specs/<capability>/spec.md`, grouped under `## ADDED Requirements`, `## MODIFIED Requirements` and `## REMOVED Requirements`. Give every requirement at least one `#### Scenario:`.
6. Write `tasks.md` as an ordered checklist of small, verifiable items that show progress, tests and checks included.
7. **Check the deltas before you share them:**
   - Every requirement carries at least one `#### Scenario:` heading, with exactly four hash marks.
   - Every delta section opens with a header of the form `## ADDED Requirements`, `## MODIFIED Requirements` or `## REMOVED Requirements`.
   - Count the scenarios of each file with `rg -c '#### Scenario:' openspec/changes/<id>/specs`, then run `openspec validate <id> --strict` and fix whatever it reports.

**Reference**
- Search existing requirements with `rg -n 'Requirement:|Scenario:' openspec/specs` before adding new ones.
- Explore the codebase (`rg <keyword>`, `ls`) so the proposal matches how the system really works.)TXT";

// Shares its name with a skill body in skills_templates.cpp. Both sit in unnamed namespaces, so
// each is local to its own file and they do not clash.
constexpr std::string_view kApply = R"TXT(**Guardrails**
- Reach for the simplest implementation that works; add complexity only when asked or clearly needed.
- Keep the change tightly scoped to the requested outcome.
- See `openspec/AGENTS.md` (run `ls openspec` or `openspec update` if it is missing) for this project's conventions.

**Steps**
Track these steps as TODOs and complete them one by one.
1. Read the change's `proposal.md`, its `design.md` when there is one, and `tasks.md`, so you know the scope and what counts as done.
2. Work through the tasks in their order, keeping each edit small and limited to what the task asks.
3. Confirm that a task is really complete (code written, checks run) before you change its status.
4. Once the work is done, mark every finished task with `- [x]` so the list matches the code.
5. When you need more context, consult `openspec/changes/` or `openspec/specs/` — or run `openspec show <id>` for the change itself.

**Reference**
- The change's delta specs live in `openspec/changes/<id>/specs/`; read them for the exact behaviour each task must deliver.
- The current main specs live in `openspec/specs/<capability>/spec.md`.
- List the requirements that the change touches with `rg -n 'Requirement:' openspec/changes/<id>/specs`.)TXT";

// The fenced summary uses backticks, not double quotes, and the two quoted option labels are
// separate pairs, so the rule against three double quotes in a row still holds.
constexpr std::string_view kArchive = R"TXT(**Guardrails**
- Reach for the simplest implementation that works; add complexity only when asked or clearly needed.
- Keep the change tightly scoped to the requested outcome.
- See `openspec/AGENTS.md` (run `ls openspec` or `openspec update` if it is missing) for this project's conventions.

**Steps**

1. **Settle which change to archive**
   - When the prompt carries an argument, trim it and use it as the change id.
   - When it does not, or when the id matches no folder under `openspec/changes/`, list the active changes and ask the user which one is meant. Never guess.

2. **Check the change folder**
   - Make sure `openspec/changes/<change-id>/proposal.md` and `openspec/changes/<change-id>/tasks.md` exist.
   - `design.md` is optional; its absence is no problem.
   - Stop and tell the user if a required file is missing.

3. **Look at the tasks**
   - Count the incomplete tasks (`- [ ]`) against the complete ones (`- [x]`) in `tasks.md`.
   - If any task is still open, warn the user, show the open items and ask whether to go on.

4. **Compare the delta specs with the main specs**
   - For each `openspec/changes/<change-id>/specs/<capability>/spec.md`, see what it adds, modifies, removes or renames in `openspec/specs/<capability>/spec.md`.
   - Summarise the differences and let the user choose:
     - "Sync specs now (recommended)": fold the deltas into the main specs before archiving.
     - "Archive without syncing": leave the main specs as they are.

5. **Archive the change**
   - Create the archive folder with `mkdir -p openspec/changes/archive`.
   - Name the target `YYYY-MM-DD-<change-id>`, using today's date.
   - Move the change folder to `openspec/changes/archive/YYYY-MM-DD-<change-id>`.
   - If that target already exists, fail and tell the user instead of overwriting it.

6. **Show a summary**
   - Report the result in a fenced block like this:
     ```
     ## Archive Complete
     Change: <change-id>
     Archived to: openspec/changes/archive/YYYY-MM-DD-<change-id>
     Specs: ✓ synced (or: not synced, as chosen)
     Warnings: open tasks or other notes, if any
     ```

**Reference**
- Check `openspec/changes/` (or `openspec list`) for the ids of the active changes.
- List a change's delta specs with `ls openspec/changes/<change-id>/specs`.
- Inspect the refreshed specs in `openspec/specs/` afterwards to confirm they read as intended.)TXT";

}  // namespace

// An enum value outside the five, which only a cast can produce, falls through to the short text
// rather than to an empty view.
std::string_view instruction_template(InstructionTemplate which) {
  switch (which) {
    case InstructionTemplate::kShort: return kShort;
    case InstructionTemplate::kCline: return kCline;
    case InstructionTemplate::kWindsurf: return kWindsurf;
    case InstructionTemplate::kCursor: return cursor_template();
    case InstructionTemplate::kClaude: return kClaude;
  }
  return kShort;
}

// Drops exactly one byte: kClaude ends with the end marker and a line feed, so the returned block
// ends at the marker's closing "-->".
std::string_view managed_block() { return kClaude.substr(0, kClaude.size() - 1); }

// Compares the whole name, case included. "apply" gives kApply, while "Apply", "apply " or an
// empty name give an empty view, the header's answer for any other command.
std::string_view command_body(std::string_view command) {
  if (command == "proposal") return kProposal;
  if (command == "apply") return kApply;
  if (command == "archive") return kArchive;
  return {};
}

}  // namespace brevora::agents::templates
