#pragma once

#include <cstddef>
#include <string>

namespace brevora::testing {

// How many of each part a generated OpenSpec project holds.
struct ProjectShape {
  int specs;
  int changes;  // in progress: proposal.md, tasks.md, design.md (some), specs/<cap>/spec.md deltas
  int archived;  // openspec/changes/archive/YYYY-MM-DD-<id>/
  int requirements_per_spec;
  int scenarios_per_requirement;
  int large_specs;               // main specs made far larger than the rest
  std::size_t large_spec_bytes;  // upper size of those (the large shape spreads 100-350 KB)
  unsigned seed;
};

// A handful of each: quick enough for every test.
ProjectShape small_shape();
// ~2,500 files, ~9 MB: 57 specs, 99 changes, 490 archived.
ProjectShape large_shape();

// Writes root/openspec/... (specs, changes, archive, config.yaml with a
// context: block); the same shape always gives the same bytes. Every change in
// progress passes validation and the changes archive in turn, in any order:
// each one's MODIFIED, REMOVED and RENAMED requirements exist in the main
// specs and no two changes touch the same requirement. Throws
// std::runtime_error when a file cannot be written.
void generate_project(const std::string& root, const ProjectShape& shape);

}  // namespace brevora::testing
