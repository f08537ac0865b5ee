#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// The workflow skill files written for one AI tool.

namespace brevora::agents {

// Writes the eleven workflow skill files of one tool into the project. The
// id is lower-cased first; a tool that takes no skills writes nothing and
// succeeds. The first failure to create a folder or write a file ends the
// operation with the OS error text; files written before it stay.
[[nodiscard]] Result<void> generate_skill_files(const std::string& project, std::string_view tool);

}  // namespace brevora::agents
