#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "util/json.h"

// A call's arguments read from the body it came with.

namespace brevora::shell {

// A call's payload from its body: JSON when the content type (if any) says
// so and the body parses, otherwise bytes. An empty body is an empty object.
// The body is taken, so that its largest text becomes an argument without
// a copy (see parse_call_json).
Payload read_call_payload(std::string_view content_type, std::string body);

// `text` parsed as json::parse parses it, nullopt where that fails. The
// text is held once: its longest string, when long, is decoded where it
// lies and becomes that string's value, and the parser copies no other
// long string either. A call's body may hold a whole file this way.
std::optional<Json> parse_call_json(std::string text);

}  // namespace brevora::shell
