#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "util/json.h"

// Reading a call's arguments from the body it came with. Safe for concurrent access.

namespace brevora::shell {

// A call's payload from its body: JSON when the content type (if any) says
// so and the body parses, otherwise bytes. An empty body is an empty object.
// The body is moved in, so that its longest string becomes an argument
// without a copy (see parse_call_json).
Payload read_call_payload(std::string_view content_type, std::string body);

// Parses `text` as json::parse does; nullopt when that fails. The text is
// in memory only once: its longest string, when long, is decoded in place
// and becomes that string's value, and no other long string is copied
// either, so a call's body may hold a whole file.
std::optional<Json> parse_call_json(std::string text);

}  // namespace brevora::shell
