/*
 * Checks that an error built from an OS errno keeps that errno after it is passed up through
 * callers, beside its exact text. An error built from text alone reports errno 0 and no category.
 * Each result is rebuilt through handed_on twice, so the errno must survive being put into a fresh
 * Err each time.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/temp_files.h"
#include "util/tree_removal.h"
#include "util/write_scope.h"

namespace brevora {
namespace {

using testing::TempDir;

// How a caller hands a failure on.
Result<void> handed_on(const Result<void>& result) {
  // The error is rebuilt with Err instead of returning the result unchanged. That rebuilding is
  // what the errno has to survive.
  if (!result) return Err(result.error());
  return {};
}

// Turns a Result of any value type into Result<void>, keeping only the error, so calls that return
// values fit the same case table.
template <class T>
Result<void> dropped(const Result<T>& result) {
  if (!result) return Err(result.error());
  return {};
}

TEST(Result, AnOsErrorCarriesItsErrnoBesideItsExactText) {
  TempDir dir;
  dir.write("file", "x");
  dir.write("taken/inside", "x");
  dir.mkdir("building");
  dir.mkdir("moving");
  const fs::WriteScope scope = fs::WriteScope::project(dir.path());
  struct Case {
    const char* what;
    std::function<Result<void>()> call;
    int err;
  };
  // Each errno comes from a different module: file reading, tree removal, process start, folder
  // creation, rename into place and plain rename.
  const Case cases[] = {
      {"a missing file read", [&] { return dropped(fs::read_text(dir / "missing")); }, ENOENT},
      {"a missing tree removed", [&] { return fs::remove_dir_all(fs::WriteScope::anywhere(), dir / "missing"); }, ENOENT},
      {"a missing program run", [&] { return dropped(process::run({"brevora-no-such-program"})); }, ENOENT},
      {"a folder made where a file is", [&] { return fs::create_dir_all(scope, dir / "file/sub"); }, EEXIST},
      {"a build renamed onto a taken name",
       [&] { return temp_files::rename_into_place(scope, dir / "building", dir / "taken"); }, EEXIST},
      {"a rename across file systems",
       [&] {
         // The test folders share one file system, so the fault hook forces EXDEV on renames at
         // /moving. It is cleared before returning so later renames behave normally.
         file_faults_fail_renames("/moving", EXDEV);
         Result<void> moved = fs::rename(scope, dir / "moving", dir / "moved");
         file_faults_clear();
         return moved;
       },
       EXDEV},
  };
  for (const Case& c : cases) {
    Result<void> r = handed_on(handed_on(c.call()));
    ASSERT_FALSE(r) << c.what;
    // The text is exactly the OS error text, so callers that compare text keep working. The errno
    // is read back separately through os_error().
    EXPECT_EQ(r.error(), fs::os_error_text(c.err)) << c.what;
    EXPECT_EQ(r.error().os_error(), c.err) << c.what;
    EXPECT_EQ(r.error().is_not_found(), c.err == ENOENT) << c.what;
    EXPECT_EQ(r.error().already_exists(), c.err == EEXIST) << c.what;
    EXPECT_EQ(r.error().is_cross_device(), c.err == EXDEV) << c.what;
    EXPECT_FALSE(r.error().is_over_budget()) << c.what;
  }
}

// Even text that reads like an OS error, as in the third case, yields os_error() 0. So does the
// refusal of a path containing a NUL.
TEST(Result, AnErrorMadeFromTextAloneHasNothingToBranchOn) {
  struct Case {
    const char* what;
    Result<void> result;
    std::string text;
  };
  const Case cases[] = {
      {"a refused path", fs::remove_file(fs::WriteScope::anywhere(), std::string("a\0b", 3)), "Invalid path: contains a NUL character"},
      {"a literal", Err("Database not initialized"), "Database not initialized"},
      {"a text around an OS error", Err("cannot read: " + fs::os_error(ENOENT)),
       "cannot read: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    Result<void> r = handed_on(c.result);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_EQ(r.error().os_error(), 0) << c.what;
    EXPECT_FALSE(r.error().is_not_found()) << c.what;
    EXPECT_FALSE(r.error().already_exists()) << c.what;
    EXPECT_FALSE(r.error().is_cross_device()) << c.what;
    EXPECT_FALSE(r.error().is_over_budget()) << c.what;
  }
}

}  // namespace
}  // namespace brevora
