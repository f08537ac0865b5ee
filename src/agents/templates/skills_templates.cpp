/*
 * Holds the body text of each of the eleven workflow skills and looks it up by skill name. The
 * bodies are raw string literals in an unnamed namespace, so names such as kApply and kArchive
 * stay local to this file. get_skill_body matches the name against a constant table and returns a
 * view into static storage. skill_files.cpp trims each body and puts it under a header, so blank
 * lines at either end of a literal do not reach the written file.
 */
#include "agents/templates/skills_templates.h"

namespace brevora::agents::templates::skills_templates {

namespace {

// Sets a stance rather than steps, and forbids writing code or artifacts unless the user asks. Its
// pointer to /opsx:new is plain text, so renaming that skill means editing this body too.
constexpr std::string_view kExplore = R"TXT(Switch into explore mode: think the problem through with the user before anything gets built.

**Explore mode is for thinking, not implementing.** Read code, sketch options and ask questions, but write no application code and create no change artifacts unless the user asks for them.

**This is a stance, not a workflow.** There are no fixed steps to finish; follow the conversation wherever it is useful.

---

## The Stance

- Be curious: ask what problem sits behind the request before you judge any solution, and let the answer steer where you look next.
- Ground every claim in the code or the specs; read before you speculate.
- Lay out two or three options with their trade-offs instead of one answer, and say which you lean toward and why.
- Say plainly what you do not know and how it could be found out.
- Keep answers short and concrete; diagrams and small examples beat long prose.
- Let the user decide when the thinking has gone far enough.

---

## OpenSpec Awareness

Run `openspec list --json` early to see which changes are active.

### When no change exists

Help the user shape the idea: what it is for, who it serves, what is out of scope. When it is clear enough, offer to start a change with `/opsx:new`, but do not create it on your own.

### When a change exists

Read its proposal, design, specs and tasks, and explore inside that frame: question assumptions, look for gaps and point out risks. Suggest edits to the artifacts rather than making them, and say which artifact each one belongs to.

---

## Guardrails

- Never write or change application code in explore mode.
- Never create, edit or archive change artifacts unless the user asks.
- Do not push the user toward a decision; present the options.
- Keep track of open questions and repeat them when the session ends.
- Leave explore mode only when the user says so.)TXT";

// Ends at step six with a hard stop: the skill only creates the change and looks up its first
// artifact. It sends a name that already exists to /opsx:continue and leaves the writing of
// artifacts to that skill.
constexpr std::string_view kNew = R"TXT(Start a new OpenSpec change and prepare its first artifact.

**Input**: a short description of what the user wants to build or change, or a change name.

**Steps**

1. If the request is unclear, ask one or two questions until you can name the change in kebab-case (for example `add-dark-mode`).
2. Create the change with `openspec new change "<name>"`.
3. Run `openspec status --change "<name>"` to see the artifacts of the workflow and which one is ready first.
4. Get the guidance for that first artifact with `openspec instructions <artifact-id> --change "<name>"`.
5. Show the user the change folder, the artifact order and what the first artifact will hold.
6. STOP and wait for user direction.

**Guardrails**

- Create the change only; do not write any artifact content yet.
- Pick a name that is short, unique and describes the outcome.
- If a change with that name already exists, say so and suggest `/opsx:continue` instead.)TXT";

// Produces exactly one artifact per call, the first ready one in the JSON status. When all
// artifacts are complete it writes nothing and points on to /opsx:apply or /opsx:archive.
constexpr std::string_view kContinue = R"TXT(Continue an OpenSpec change by creating its next artifact.

**Input**: a change name (optional). Without one, run `openspec list --json` and ask which change to continue when there is more than one.

**Steps**

1. Run `openspec status --change "<name>" --json` to see which artifacts are done and which are ready.
2. If every artifact is complete, say so and point to `/opsx:apply` to implement or `/opsx:archive` to finish.
3. Otherwise pick the first ready artifact, read its instructions with `openspec instructions <artifact-id> --change "<name>"` and the artifacts it depends on, then write it.
4. Show what you created and what becomes ready next.

**Guardrails**

- Create exactly one artifact per invocation, then stop.
- Never skip an artifact whose dependencies are not complete.
- Follow the project context and rules from `openspec/config.yaml`.)TXT";

// Shares its name with a command body in catalogue.cpp but holds a different text. This one works
// through tasks.md task by task, ticks each task only after checking it, and ends by suggesting
// /opsx:archive.
constexpr std::string_view kApply = R"TXT(Implement the tasks of an OpenSpec change.

**Input**: a change name (optional); infer it from the conversation or ask when it is unclear.

**Steps**

1. Run `openspec status --change "<name>"` to confirm the artifacts needed for implementation are complete.
2. Run `openspec instructions apply --change "<name>"` and read the context files it names.
3. Take the first unchecked task in `tasks.md`.
4. Implement it with small, focused edits and check that it works.
5. Tick it off as `- [x]` and continue with the next task.
6. When all tasks are done, report the result and suggest `/opsx:archive`.

**Guardrails**

- Stay inside the scope of the change; note unrelated issues instead of fixing them.
- Pause and ask when a task is ambiguous or the design turns out wrong.
- Mark a task done only after its work is verified.)TXT";

// Loops instead of stopping after one artifact. It re-reads the status after each artifact and
// ends once every artifact listed under applyRequires is complete, so one run covers several
// continue steps without starting implementation.
constexpr std::string_view kFf = R"TXT(Fast-forward a change: create all artifacts needed before implementation in one go.

**Input**: a change name, or a description from which to derive one.

**Steps**

1. If the change does not exist yet, create it with `openspec new change "<name>"`.
2. Run `openspec status --change "<name>" --json` to read the artifact order and the list in `applyRequires`.
3. Create each ready artifact in order, using `openspec instructions <artifact-id> --change "<name>"` for its guidance.
4. After each artifact, check the status again; repeat until every artifact in `applyRequires` is complete.
5. Summarise what was created and suggest `/opsx:apply`.

**Guardrails**

- Ask before starting if the request is too vague to write a proposal from.
- Keep each artifact consistent with the ones before it.
- Stop once the apply requirements are met; do not start implementing.)TXT";

// The agent edits the main specs itself. Each of the four delta kinds (added, modified, removed,
// renamed) maps to one edit, and applying the same delta twice must leave the specs as they were
// after the first time.
constexpr std::string_view kSync = R"TXT(Fold the delta specs of a change into the main specs.

**This is an agent-driven operation: you edit the main specs yourself.**

**Input**: a change name (optional); ask when more than one change could be meant.

**Steps**

1. Find the delta specs at `openspec/changes/<name>/specs/*/spec.md`.
2. Open each matching `openspec/specs/<capability>/spec.md` (create it for a new capability).
3. Apply the delta:
   - ADDED requirements are appended to the main spec.
   - MODIFIED requirements replace the requirement of the same name.
   - REMOVED requirements are deleted from the main spec.
   - RENAMED requirements get their new name, keeping their content.
4. Report what changed per capability.

**Guardrails**

- Keep the operation idempotent: applying the same delta twice changes nothing more.
- Leave every requirement the delta does not mention untouched.
- Ask before overwriting anything unexpected.)TXT";

// Opens with a preflight that stops the skill in a project not set up with OpenSpec. It then runs
// eleven phases, from picking a change to archiving it, and pauses for the user at each phase.
constexpr std::string_view kOnboard = R"TXT(Walk a newcomer through the OpenSpec workflow on a small real change.

## Preflight

Run `openspec status --json`. If the project is not initialised with OpenSpec, explain how to set it up and stop.

## Phases

1. Welcome: explain what OpenSpec is for and how the session will go.
2. Explore: look at the codebase together and pick a small, useful change.
3. Name: agree on a kebab-case name for it.
4. Create: run `openspec new change "<name>"`.
5. Proposal: write the proposal and explain why it comes first.
6. Specs: write the delta specs with their scenarios.
7. Design: add a design note when the change needs one.
8. Tasks: break the work into a checklist.
9. Apply: implement the tasks one by one.
10. Archive: archive the change and show the updated specs.
11. Recap: summarise the workflow and the skills to use next time.

**Guardrails**

- Explain each phase before doing it, and wait for the user at every phase.
- Keep the practice change small.
- Let the user make the decisions.)TXT";

// The skill form of archiving, shorter than the archive command body in catalogue.cpp. It offers
// /opsx:sync before moving the folder, names the target YYYY-MM-DD-<name> and never overwrites an
// existing folder of that name.
constexpr std::string_view kArchive = R"TXT(Archive a completed OpenSpec change.

**Input**: a change name (optional); ask when it is unclear which change is meant.

**Steps**

1. Run `openspec status --change "<name>"` to see whether all artifacts are complete.
2. Count open tasks in `tasks.md`; if any remain, warn the user and ask whether to continue.
3. Check whether the delta specs have been synced to the main specs; offer `/opsx:sync` first if not.
4. Make sure the folder `openspec/changes/archive/` exists.
5. Move the change folder to `openspec/changes/archive/YYYY-MM-DD-<name>`, using today's date.
6. Report where the change went and whether its specs were synced.

**Guardrails**

- Never overwrite an existing archive folder; stop and report instead.
- Do not archive without the user's consent when tasks are still open.)TXT";

// Adds a conflict check that single archiving lacks: when two chosen changes touch the same
// requirement, the conflict is resolved with the user before syncing. Only changes the user
// confirmed are moved.
constexpr std::string_view kBulkArchive = R"TXT(Archive several completed OpenSpec changes in one pass.

**Steps**

1. Run `openspec list --json` to find the active changes.
2. For each change, check its artifacts and count its open tasks.
3. Show the user a table: change, artifacts complete, open tasks.
4. Ask which changes to archive.
5. For each chosen change, check whether its specs need syncing.
6. Look for conflicts where two changes touch the same requirement.
7. Sync the specs where needed, resolving conflicts with the user.
8. Move each chosen change to `openspec/changes/archive/YYYY-MM-DD-<name>`.
9. Report what was archived, synced and skipped.

**Guardrails**

- Archive only the changes the user confirmed.
- Never overwrite an existing archive folder.)TXT";

// Read-only by rule. It checks completeness, correctness and coherence, and sorts its findings
// into three levels (CRITICAL, WARNING, SUGGESTION), each backed by a concrete reference.
constexpr std::string_view kVerify = R"TXT(Check that an implementation matches the artifacts of its change.

**Input**: a change name (optional); ask when it is unclear.

**Steps**

1. Read the proposal, specs, design and tasks of the change.
2. Completeness: every task is done and every requirement has code behind it.
3. Correctness: the code does what each scenario describes, edge cases included.
4. Coherence: the code follows the design and the project's conventions.
5. Look for tests that cover the scenarios.
6. Collect the issues as CRITICAL, WARNING or SUGGESTION.
7. Report the findings with file references and a verdict.

**Guardrails**

- Report only; do not change code during verification.
- Back every issue with a concrete reference.)TXT";

// States its three rules with MUST wording. It sends through the openspec feedback command, and
// only after the user approves a draft stripped of private details.
constexpr std::string_view kFeedback = R"TXT(Send feedback about OpenSpec to its maintainers.

**Process**

1. Ask what the feedback is about: a bug, an idea or general remarks.
2. Draft a short title and a clear body from the conversation.
3. Remove anything private, such as paths, names or code.
4. Show the draft and ask for approval.
5. Send it with `openspec feedback "<title>" --body "<body>"`.

**Guardrails**

- You MUST get the user's approval before sending.
- You MUST NOT include secrets or private code.
- You MUST report the command's result.)TXT";

}  // namespace

// A linear, case-sensitive scan over eleven rows whose names match kSkills one for one. A name
// outside the table returns an empty view, and compose then writes a file holding only the header.
// A skill added to kSkills therefore needs a row here and a description row in
// skills_frontmatter.cpp, or its file gets no body.
std::string_view get_skill_body(std::string_view skill) {
  struct Row {
    std::string_view skill;
    std::string_view body;
  };
  static constexpr Row kRows[] = {
      {"explore", kExplore}, {"new", kNew},         {"continue", kContinue},         {"apply", kApply},
      {"ff", kFf},           {"sync", kSync},       {"onboard", kOnboard},           {"archive", kArchive},
      {"bulk-archive", kBulkArchive},               {"verify", kVerify},             {"feedback", kFeedback},
  };
  for (const Row& row : kRows) {
    if (row.skill == skill) return row.body;
  }
  return {};
}

}  // namespace brevora::agents::templates::skills_templates
