#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace brevora::testing {

// A readdir for fs::set_read_dir_step_for_testing: yields the first entry of
// a folder (after "." and ".."), then fails with EIO, like a disk that
// breaks part-way through a listing.
inline struct dirent* one_entry_then_io_error(DIR* dir) {
  static DIR* last = nullptr;
  static bool gave = false;
  if (dir != last) {
    last = dir;
    gave = false;
  }
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (gave) break;
    gave = true;
    return e;
  }
  errno = EIO;
  return nullptr;
}

}  // namespace brevora::testing
