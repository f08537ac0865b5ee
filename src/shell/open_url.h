#pragma once

#include <string>
#include <vector>

#include "util/result.h"

// Opening an address in the user's browser through the system's opener.

namespace brevora::shell {

// The system's opener: "gio open", which returns once the handler runs.
const std::vector<std::string>& default_url_opener();

// Hands `url` unchanged, as the one last argument, to `opener` (a program and
// its leading arguments) and waits for it. Fails with "Invalid URL: <url>"
// for a text beginning with "-" (it would read as an option), with the OS
// error when the opener cannot start, and with a text naming the opener and
// its status when it ends otherwise than with 0.
[[nodiscard]] Result<void> open_url(const std::string& url,
                                    const std::vector<std::string>& opener = default_url_opener());

}  // namespace brevora::shell
