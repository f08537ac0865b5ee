/*
 * Tests sync_file_systems, sync_folder (by path or by descriptor) and sync_folders against one
 * table of paths and injected sync failures. For each case the fault hooks arm at most one failing
 * sync, the call runs, the number of syncs it asked for is read, and the hooks are cleared before
 * any check. Clearing first means a failed expectation never leaves a fault armed for the next
 * case. Each row gives both the first error the call answers and how many syncs it made before
 * stopping.
 */
#include "util/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::durable {
namespace {

using brevora::testing::TempDir;

// The three-argument constructor keeps the embedded NUL, which a const char* constructor would
// stop at. Every call refuses this path with fs::kNulInPath.
const std::string kNul = std::string("a\0b", 3);

// Each call's answer, with the syncs it made, for good and bad paths and for
// syncs that the system fails.
TEST(Durable, EachCallAnswersTheFirstFailureAndSyncsEachFolderOnce) {
  TempDir dir;
  dir.mkdir("a");
  dir.mkdir("b");
  dir.write("file", "f");
  const std::string a = dir / "a", b = dir / "b", file = dir / "file", missing = dir / "missing";
  // Opens folder a as a descriptor, hands it to the call, and closes it whatever the call answers.
  auto folder_fd = [&](const std::function<Result<void>(int)>& call) {
    int fd = ::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Result<void> r = call(fd);
    ::close(fd);
    return r;
  };
  struct Case {
    const char* what;
    std::function<Result<void>()> call;
    int failing_sync;   // this sync fails (0: none)...
    int err;            // ...with this error
    std::string error;  // "" for success
    long syncs;         // the syncs it asked for
  };
  // Worth noting in the rows: EINVAL from a folder sync counts as success; {a, b, a, b} syncs 2
  // because duplicates are synced once; kSkipped passes over a missing folder but still fails on a
  // file; and {file, missing} answers the file's ENOTDIR with 0 syncs, since the first failure
  // stops the list. A descriptor of -1 still counts one sync attempt and answers EBADF.
  const Case cases[] = {
      {"file systems", [&] { return sync_file_systems({a, b, file}); }, 0, 0, "", 1},
      {"file systems, one missing", [&] { return sync_file_systems({a, missing}); }, 0, 0,
       "No such file or directory (os error 2)", 1},
      {"file systems, a NUL", [&] { return sync_file_systems({kNul}); }, 0, 0, fs::kNulInPath, 0},
      {"file systems, the sync fails", [&] { return sync_file_systems({a}); }, 1, EIO,
       "Input/output error (os error 5)", 1},
      {"a folder", [&] { return sync_folder(a); }, 0, 0, "", 1},
      {"a folder that is missing", [&] { return sync_folder(missing); }, 0, 0,
       "No such file or directory (os error 2)", 0},
      {"a folder that is a file", [&] { return sync_folder(file); }, 0, 0, "Not a directory (os error 20)", 0},
      {"a folder, a NUL", [&] { return sync_folder(kNul); }, 0, 0, fs::kNulInPath, 0},
      {"a folder, the sync fails", [&] { return sync_folder(a); }, 1, EIO, "Input/output error (os error 5)", 1},
      {"a folder on a file system that cannot sync one", [&] { return sync_folder(a); }, 1, EINVAL, "", 1},
      {"an open folder", [&] { return folder_fd([](int fd) { return sync_folder(fd); }); }, 0, 0, "", 1},
      {"an open folder, the sync fails", [&] { return folder_fd([](int fd) { return sync_folder(fd); }); }, 1, EIO,
       "Input/output error (os error 5)", 1},
      {"a closed descriptor", [&] { return sync_folder(-1); }, 0, 0, "Bad file descriptor (os error 9)", 1},
      {"folders, each once", [&] { return sync_folders({a, b, a, b}); }, 0, 0, "", 2},
      {"folders, one missing", [&] { return sync_folders({a, missing, b}); }, 0, 0,
       "No such file or directory (os error 2)", 1},
      {"folders, one missing that may be", [&] { return sync_folders({a, missing, b}, Missing::kSkipped); }, 0, 0,
       "", 2},
      {"folders, a file that may be missing", [&] { return sync_folders({file}, Missing::kSkipped); }, 0, 0,
       "Not a directory (os error 20)", 0},
      {"folders, the first failure", [&] { return sync_folders({file, missing}); }, 0, 0,
       "Not a directory (os error 20)", 0},
      {"folders, a NUL", [&] { return sync_folders({a, kNul}); }, 0, 0, fs::kNulInPath, 1},
      {"folders, the second sync fails", [&] { return sync_folders({a, b, dir.path()}); }, 2, EIO,
       "Input/output error (os error 5)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Arms sync number c.failing_sync to fail with c.err; 0 arms none.
    file_faults_fail_writes(c.failing_sync, 0, c.err);
    Result<void> r = c.call();
    // The count is read before the hooks are cleared.
    long syncs = file_faults_writes();
    file_faults_clear();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    // The sync count is checked on success and on failure alike, so a call that syncs more or
    // fewer folders than the row expects fails.
    EXPECT_EQ(syncs, c.syncs);
  }
}

}  // namespace
}  // namespace brevora::durable
