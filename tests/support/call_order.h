#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/call_log.h"

// Reading the calls that call_log.c recorded, for the tests that check the
// order in which steps reach the disk.

namespace brevora::testing {

struct Call {
  std::string op;
  std::string path;  // the target of a rename
  std::string from;  // the source of a rename
  dev_t dev = 0;     // of a sync
  bool sync = false;
};

// Runs `body` while recording, and answers its calls.
std::vector<Call> calls_of(const std::function<void()>& body);

// An ordering point: a step whose changes must be on disk before the first
// change of the step after it.
struct OrderingPoint {
  std::string name;
  std::function<bool(const Call&)> earlier;  // a change of the earlier step
  std::function<bool(const Call&)> later;    // a change of the later step
};

// "" when every change of the earlier step made before the later step's
// first change is made durable between the two: by a sync of the whole file
// system `dev` (syncfs, or sync), or by an fsync of the folder that holds
// the name it changed (both names of a rename); a removal inside a folder
// that the step removes later counts with that folder's removal. Otherwise
// what is wrong, with the calls of the two steps. A step without a change
// is wrong too.
std::string check_point(const std::vector<Call>& calls, const OrderingPoint& point, dev_t dev);

// True for a change (no sync) whose path, or whose source, is `path` or lies below it.
bool changes_below(const Call& call, const std::string& path);

// The device of `path` (0 when it cannot be read).
dev_t device_of(const std::string& path);

}  // namespace brevora::testing
