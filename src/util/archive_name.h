#pragma once

#include <optional>
#include <string>
#include <string_view>

// The names of the entries of a project's archive folder,
// `openspec/changes/archive/`, and the three rules that read them. They
// differ on purpose, each answering one question:
//
//   is_dated_name_of  strict: the exact form the archive command gives,
//                     "<YYYY-MM-DD>-<change-id>", for one change id;
//   change_id_of      loose: the change id a restore gives back, taken
//                     after the third hyphen whatever comes before it, so
//                     that a folder this system did not name restores too;
//   deleting_id       a prefix: the leftover of an interrupted deletion,
//                     which no listing, index, search or restore shows.
//
// Beside them, is_hidden() tells every name of ours that no listing, index,
// search or restore shows: a deletion's leftover and the halves of a move
// across file systems (moving_in_name, moving_out_name).
//
// So "2025-3-7-x" gives back "x" without being a dated name of it, and
// ".brevora-deleting-2025-03-07-x" is a leftover of "2025-03-07-x" while
// the split would give back "03-07-x". All comparisons are byte-wise: the
// digits and hyphens are ASCII ones.
//
// Any thread may call these functions.

namespace brevora::archive_name {

// True when `name` is "<YYYY-MM-DD>-<change_id>": four, two and two ASCII
// digits (their form, not a calendar date) joined and followed by hyphens,
// then exactly `change_id`.
bool is_dated_name_of(std::string_view name, std::string_view change_id);

// The change id that an archive folder's name gives back: everything after
// its third "-", or the whole name when it has fewer than three.
std::string change_id_of(std::string_view archived_id);

// What every name made by deleting_name() begins with. Names in other
// folders that an interrupted deletion leaves begin with it too, so that
// deleting_id() recognises them as well.
inline constexpr std::string_view kDeletingPrefix = ".brevora-deleting-";

// ".brevora-deleting-<archived-id>": the archive folder's stand-in for an
// entry of data_folder::deleting_folder().
std::string deleting_name(std::string_view archived_id);

// What follows kDeletingPrefix in `name` (for a name made by
// deleting_name(), its archived id), or nothing when `name` does not begin
// with it or holds nothing after it.
std::optional<std::string> deleting_id(std::string_view name);

// What the names of the two halves of a move across file systems begin
// with. An archive of a change as "<archived-id>" builds its copy as
// moving_in_name() in the archive folder, and its source waits as
// moving_out_name() in openspec/ while the copy is renamed into place; an
// unarchive of "<archived-id>" builds its copy as moving_in_name() in
// openspec/ (outside openspec/changes/), its source waiting as
// moving_out_name() in the archive folder. The deletion sweeps never take
// them for leftovers of a deletion.
inline constexpr std::string_view kMovingPrefix = ".brevora-moving-";

// ".brevora-moving-in-<archived-id>" and ".brevora-moving-out-<archived-id>".
std::string moving_in_name(std::string_view archived_id);
std::string moving_out_name(std::string_view archived_id);

// The archived id that a name made by moving_in_name() or moving_out_name()
// carries, or nothing for any other name.
std::optional<std::string> moving_in_id(std::string_view name);
std::optional<std::string> moving_out_id(std::string_view name);

// True for a name that deleting_id() recognises or that begins with
// kMovingPrefix: an entry that listings, the index, searches and restores
// skip.
bool is_hidden(std::string_view name);

}  // namespace brevora::archive_name
