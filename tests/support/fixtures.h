#pragma once

#include <string>

namespace brevora::testing {

// The shared, read-only sample workspace (holds "openspec/").
std::string sample_project_source();

// Copies the sample workspace into `dest` (which becomes the project folder)
// with write bits set, so tests can change the copy.
void copy_sample_project(const std::string& dest);

// Path of a built program of this tree (e.g. "src/brevora").
std::string built_program(const std::string& relative);

}  // namespace brevora::testing
