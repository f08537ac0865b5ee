#pragma once

#include <optional>
#include <string>
#include <string_view>

// The names in a project's archive folder and the rules that read them; any thread may call these.

namespace brevora::archive_name {

// Strict: true when `name` is "<YYYY-MM-DD>-<change_id>", the form the
// archive command gives (ASCII digits, not checked as a calendar date).
bool is_dated_name_of(std::string_view name, std::string_view change_id);

// Loose: the change id a restore gives back, all after the third "-" (the
// whole name with fewer), so a folder named by hand restores too.
std::string change_id_of(std::string_view archived_id);

// What every name made by deleting_name() begins with; the names an
// interrupted deletion leaves in other folders begin with it too.
inline constexpr std::string_view kDeletingPrefix = ".brevora-deleting-";

// ".brevora-deleting-<archived-id>": the archive folder's stand-in for an
// entry of data_folder::deleting_folder().
std::string deleting_name(std::string_view archived_id);

// What follows kDeletingPrefix in `name` (for a name from deleting_name(), its
// archived id), or nothing. No listing, index, search or restore shows such a
// name.
std::optional<std::string> deleting_id(std::string_view name);

// What the names of the two halves of a move across file systems begin with.
// An archive builds its copy as moving_in_name() in the archive folder while
// its source waits as moving_out_name() in openspec/; an unarchive builds its
// copy in openspec/, its source waiting in the archive folder. Where
// openspec/changes/ is a file system of its own, openspec/changes/ takes
// openspec/'s part. The deletion sweeps leave them alone.
inline constexpr std::string_view kMovingPrefix = ".brevora-moving-";

// ".brevora-moving-in-<archived-id>" and ".brevora-moving-out-<archived-id>".
std::string moving_in_name(std::string_view archived_id);
std::string moving_out_name(std::string_view archived_id);

// The archived id a name from moving_in_name() or moving_out_name() carries,
// or nothing for any other name.
std::optional<std::string> moving_in_id(std::string_view name);
std::optional<std::string> moving_out_id(std::string_view name);

// True for a name that deleting_id() recognises or that begins with
// kMovingPrefix: listings, the index, searches and restores skip it.
bool is_hidden(std::string_view name);

}  // namespace brevora::archive_name
