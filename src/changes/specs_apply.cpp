/*
 * Merges a change's delta plan into a main spec's Markdown. read_parts splits the text into the
 * lines before "## Requirements", that header, a preamble, the requirement blocks and the rest
 * after the next "## " section. apply_delta_to_content applies the plan in a fixed order: renames,
 * then removals, then modifications, then additions. Blocks are kept in a name-keyed map, and a
 * slot list records their file order. The text is then rebuilt around the untouched parts, with
 * "---" separators between blocks. Operations that cannot be carried over as written become
 * MergeNotes instead of errors.
 */
#include "changes/specs_apply.h"

#include <map>
#include <optional>
#include <set>

#include "changes/trace_parser.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::changes {

namespace {

// A block is opened only by a line starting with exactly this text. A requirement's name is the
// trimmed rest of that line.
constexpr std::string_view kRequirementHeader = "### Requirement:";

// A new spec's starting text. It has an empty "## Requirements" section, so every added block
// lands after its header.
std::string skeleton(std::string_view capability, std::string_view change_id) {
  std::string s = "# ";
  s.append(capability).append(" Specification\n\n## Purpose\n\nTBD - created by archiving change '");
  s.append(change_id).append("'. Update Purpose after archive.\n\n## Requirements\n");
  return s;
}

// A main spec read into its five parts.
struct SpecParts {
  // Lines above the "## Requirements" header, trimmed only at the end, so the leading text stays
  // as written.
  std::string before;
  // Absent when the text has no such header; the output then writes a default "## Requirements"
  // header.
  std::optional<std::string> header;
  std::string preamble;
  // The requirement blocks in file order; each raw text starts with its header line and is
  // trimmed.
  std::vector<RequirementBlock> blocks;
  // The first following "## " section and everything below it, trimmed at both ends.
  std::string after;
};

SpecParts read_parts(std::string_view text) {
  enum class State { kBefore, kPreamble, kRequirements, kAfter };
  SpecParts parts;
  State state = State::kBefore;
  std::optional<RequirementBlock> current;
  auto finish = [&] {
    if (!current) return;
    current->raw = std::string(text::trim(current->raw));
    parts.blocks.push_back(std::move(*current));
    current.reset();
  };
  auto open = [&](std::string_view line) {
    current = RequirementBlock{std::string(line), std::string(text::trim(line.substr(kRequirementHeader.size()))),
                               std::string(line) + "\n"};
  };
  auto append = [](std::string& to, std::string_view line) {
    to.append(line);
    to.push_back('\n');
  };
  for (std::string_view line : text::lines(text)) {
    switch (state) {
      case State::kBefore:
        // Without this header every line ends up in `before`. For example, "# X\ntext" keeps both
        // lines above a default header, and added blocks follow that header.
        if (line.starts_with("## Requirements")) {
          parts.header = std::string(line);
          state = State::kPreamble;
        } else {
          append(parts.before, line);
        }
        break;
      case State::kPreamble:
        if (line.starts_with(kRequirementHeader)) {
          open(line);
          state = State::kRequirements;
        } else if (line.starts_with("## ") && !line.starts_with("## Requirements")) {
          append(parts.after, line);
          state = State::kAfter;
        } else {
          append(parts.preamble, line);
        }
        break;
      case State::kRequirements:
        if (line.starts_with(kRequirementHeader)) {
          finish();
          open(line);
        } else if (line.starts_with("## ")) {
          finish();
          append(parts.after, line);
          state = State::kAfter;
        } else {
          current->raw.append(line);
          current->raw.push_back('\n');
        }
        break;
      case State::kAfter:
        append(parts.after, line);
        break;
    }
  }
  finish();
  parts.before = std::string(text::trim_end(parts.before));
  parts.preamble = std::string(text::trim(parts.preamble));
  parts.after = std::string(text::trim(parts.after));
  return parts;
}

// Keeps the old body and swaps only the header. For example, old raw "### Requirement: A\nbody"
// renamed to B gives "### Requirement: B\nbody". A header-only block stays header-only.
RequirementBlock renamed_block(const RequirementBlock& old, const std::string& to) {
  RequirementBlock block;
  block.header_line = std::string(kRequirementHeader) + " " + to;
  block.raw = block.header_line;
  if (auto lf = old.raw.find('\n'); lf != std::string::npos) block.raw.append(old.raw, lf);
  block.name = to;
  return block;
}

// A block's text as two texts are compared for sameness: every CR LF and lone
// CR made a line feed; without what the merge itself writes into a block (the
// trace blocks and a separator line "---" at its end), so that a text the user
// wrote twice reads the same once an archive has written it; then trimmed.
std::string comparable(std::string_view raw) {
  std::string lines = without_trace_blocks(text::replace_all(text::replace_all(raw, "\r\n", "\n"), "\r", "\n"));
  std::string_view body = text::trim(lines);
  std::size_t last = body.rfind('\n');
  // For example, "x\r\ny\r\n---" becomes "x\ny\n---"; its last line is "---", so the result is
  // "x\ny".
  if (last != std::string_view::npos && body.substr(last + 1) == "---") body = text::trim(body.substr(0, last));
  return std::string(body);
}

std::vector<std::string> scenario_names(std::string_view raw) {
  constexpr std::string_view kScenarioHeader = "#### Scenario:";
  std::vector<std::string> names;
  for (std::string_view line : text::lines(raw)) {
    if (line.starts_with(kScenarioHeader)) names.emplace_back(text::trim(line.substr(kScenarioHeader.size())));
  }
  return names;
}

// The scenarios of `old_raw` that `new_raw` lacks; a name the old block holds
// twice needs two in the new one.
std::vector<std::string> dropped_scenarios(std::string_view old_raw, std::string_view new_raw) {
  std::map<std::string, int, std::less<>> kept;
  // Counts each name in the new block, and each old occurrence uses up one count. For example, old
  // [S1, S1, S2] against new [S1] yields [S1, S2].
  for (std::string& name : scenario_names(new_raw)) ++kept[std::move(name)];
  std::vector<std::string> dropped;
  for (std::string& name : scenario_names(old_raw)) {
    if (int& left = kept[name]; left > 0) {
      --left;
    } else {
      dropped.push_back(std::move(name));
    }
  }
  return dropped;
}

}  // namespace

std::vector<SpecUpdate> find_spec_updates(const std::string& change_folder, const std::string& main_specs_folder) {
  std::vector<SpecUpdate> updates;
  auto entries = fs::list_dir(fs::join(change_folder, "specs"));
  if (!entries) return updates;
  for (const fs::DirEntry& entry : *entries) {
    if (!fs::is_dir(entry.path)) continue;
    std::string delta = fs::join(entry.path, "spec.md");
    if (!fs::exists(delta)) continue;
    std::string target = fs::join(fs::join(main_specs_folder, entry.name), "spec.md");
    // Recorded at listing time; the target may appear or vanish later.
    bool exists = fs::exists(target);
    updates.push_back({std::move(delta), std::move(target), text::lossy_utf8(entry.name), exists});
  }
  return updates;
}

ApplyResult apply_delta_to_content(std::string_view present, const DeltaPlan& plan, std::string_view capability,
                                   std::string_view change_id) {
  std::vector<MergeNote> notes;
  return apply_delta_to_content(present, plan, capability, change_id, notes);
}

ApplyResult apply_delta_to_content(std::string_view present, const DeltaPlan& plan, std::string_view capability,
                                   std::string_view change_id, std::vector<MergeNote>& notes) {
  // A text of white space only counts as empty and also starts from the skeleton.
  std::string start = text::trim(present).empty() ? skeleton(capability, change_id) : std::string(present);
  SpecParts parts = read_parts(start);

  // Slots hold the file order; a rename moves the name of every slot it
  // touches along, so chains end at their last name and keep the first place.
  std::vector<std::string> slots;
  // Two blocks with the same name in the file collapse into one entry holding the later block's
  // text. The name then sits in two slots, but the writer below emits it once, at the first.
  std::map<std::string, RequirementBlock, std::less<>> blocks;
  for (auto& block : parts.blocks) {
    slots.push_back(block.name);
    blocks[block.name] = std::move(block);
  }

  ApplyResult result;
  for (const RenamePair& pair : plan.renamed) {
    auto it = blocks.find(pair.from);
    if (it == blocks.end()) {
      // A rename whose new name is there already has been made before.
      if (!blocks.count(pair.to)) notes.push_back({MergeNote::Kind::kRenamedMissing, pair.from, {}});
      continue;
    }
    // A rename onto its own name still passes, which rewrites the header line with the trimmed
    // name.
    if (pair.to != pair.from && blocks.count(pair.to)) continue;  // would overwrite another block
    RequirementBlock block = renamed_block(it->second, pair.to);
    blocks.erase(it);
    blocks[pair.to] = std::move(block);
    for (std::string& slot : slots) {
      if (slot == pair.from) slot = pair.to;
    }
    ++result.renamed;
  }
  // A name repeated within a section is the validator's finding, not a note.
  std::set<std::string_view> removed;
  for (const std::string& name : plan.removed) {
    // Only a name's first occurrence can raise a note. Its repeats find nothing to erase and stay
    // silent.
    bool repeated = !removed.insert(name).second;
    if (blocks.erase(name)) {
      ++result.removed;
    } else if (!repeated) {
      notes.push_back({MergeNote::Kind::kRemovedMissing, name, {}});
    }
  }
  for (const RequirementBlock& block : plan.modified) {
    auto it = blocks.find(block.name);
    if (it == blocks.end()) {
      notes.push_back({MergeNote::Kind::kModifiedMissing, block.name, {}});
      continue;
    }
    // The note only reports lost scenarios; the replacement still goes ahead in full.
    if (auto dropped = dropped_scenarios(it->second.raw, block.raw); !dropped.empty()) {
      notes.push_back({MergeNote::Kind::kModifiedDropsScenarios, block.name, std::move(dropped)});
    }
    // The whole block is replaced, header line included, while its slot keeps its place.
    it->second = block;
    ++result.modified;
  }
  std::set<std::string_view> added;
  for (const RequirementBlock& block : plan.added) {
    bool repeated = !added.insert(block.name).second;
    if (auto it = blocks.find(block.name); it != blocks.end()) {
      // The present block stays unchanged whether or not the texts agree. A repeated ADDED name is
      // neither noted again nor added twice.
      if (!repeated && comparable(it->second.raw) != comparable(block.raw)) {
        notes.push_back({MergeNote::Kind::kAddedDiffers, block.name, {}});
      }
      continue;
    }
    blocks[block.name] = block;
    ++result.added;
  }

  // Pointers into the map stay valid because the map is not changed after this point.
  std::vector<const RequirementBlock*> ordered;
  std::set<std::string_view> written;
  auto write = [&](const std::string& name) {
    auto it = blocks.find(name);
    // Slots of removed names find no block, and names already emitted are skipped, so each block
    // appears once.
    if (it == blocks.end() || written.count(it->first)) return;
    written.insert(it->first);
    ordered.push_back(&it->second);
  };
  for (const std::string& slot : slots) write(slot);
  // New blocks follow every slot in plan order; names that already had a slot were emitted above.
  for (const RequirementBlock& block : plan.added) write(block.name);

  std::string& out = result.content;
  if (!parts.before.empty()) out.append(parts.before).append("\n\n");
  out.append(parts.header ? *parts.header : "## Requirements").append("\n");
  if (!parts.preamble.empty()) out.append("\n").append(parts.preamble).append("\n");
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string& raw = ordered[i]->raw;
    out.append("\n").append(raw);
    // A separator goes between blocks but not after the last one. It is skipped when a block
    // already ends in "---". For example, blocks X and Y give "\nX\n\n---\nY".
    if (i + 1 < ordered.size() && !text::trim_end(raw).ends_with("---")) out.append("\n\n---");
  }
  if (!parts.after.empty()) out.append("\n\n").append(parts.after);
  // The merged text always ends with exactly one line feed.
  out.append("\n");
  return result;
}

}  // namespace brevora::changes
