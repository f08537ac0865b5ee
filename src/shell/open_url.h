#pragma once

#include <string>
#include <vector>

#include "util/result.h"

// Opening an address in the user's browser through the system's opener. Safe for concurrent access.

namespace brevora::shell {

// The system's opener: "gio open", which returns once the handler runs.
const std::vector<std::string>& default_url_opener();

// Passes `url` unchanged, as the last argument, to `opener` (a program and
// its leading arguments) and waits for it, at most 60 seconds. Fails with
// "Invalid URL: <url>" for a text beginning with "-" (it would read as an
// option), with the OS error when the opener cannot start, and with a text
// naming the opener when it times out or ends with another status than 0.
[[nodiscard]] Result<void> open_url(const std::string& url,
                                    const std::vector<std::string>& opener = default_url_opener());

}  // namespace brevora::shell
