#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command_table.h"
#include "util/app_handle.h"
#include "util/json.h"
#include "util/result.h"

// Running one call's command and making its answer. dispatch_command is called only on the command thread; the rest is safe for concurrent access.

namespace brevora::shell {

// A call's argument payload: a JSON value, or raw bytes when the caller sent
// something that is not JSON.
struct Payload {
  bool is_bytes = false;
  Json value = Json::object();  // meaningful when !is_bytes
};

// The answer to one handled call: resolved with a compact JSON text, or
// rejected with a JSON string holding the error text.
struct Answer {
  bool ok = false;
  std::string json;
};

// Runs the command `name` of `table`: reads its arguments in order, calls
// the handler and answers its value or error. The first argument that fails
// rejects the call with "invalid args `<key>` for command `<name>`:
// <reason>", and the handler does not run. nullopt when no command has
// exactly that name (the caller answers not_found). A text argument is moved
// out of `payload`, so a large one is never in memory twice, and it is freed
// before this returns.
std::optional<Answer> dispatch_command(const CommandTable& table, std::string_view name, Payload payload,
                                       AppHandle& app);

// "Command <name> not found", as a rejection.
Answer not_found(std::string_view name);

// The rejection with `text`.
Answer rejected(std::string text);

// Runs `run` and answers its value or its error text. An exception it throws
// (a failed .at(), bad_alloc) rejects this call only, with the exception's
// text.
Answer answer_of(const std::function<Result<Json>()>& run);

}  // namespace brevora::shell
