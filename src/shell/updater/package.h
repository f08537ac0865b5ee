#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// Taking the program out of an update package. Safe for concurrent access.

namespace brevora::updater {

// Finds the regular file called `name` at the top of a gzip-compressed tar
// archive (ustar, with GNU long names and pax path records; a leading "./"
// is ignored) and answers its bytes. When the name occurs more than once the
// last entry counts, as tar itself extracts it. Fails with "the update
// package is damaged: <why>" or "the update package holds no <name> file".
[[nodiscard]] Result<std::string> read_file_from_tar_gz(std::string_view archive, std::string_view name);

}  // namespace brevora::updater
