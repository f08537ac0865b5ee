#include "util/folder_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::fs {
namespace {

using brevora::testing::TempDir;

// The descriptors this process holds open.
std::size_t open_descriptors() {
  auto entries = list_dir("/proc/self/fd");
  EXPECT_TRUE(entries.has_value());
  return entries ? entries->size() : 0;
}

// "l1/l2/.../l<depth>": the folders of a walk, each named for its depth.
std::string levels_to(int depth) {
  std::string path;
  for (int i = 1; i <= depth; ++i) path += (i > 1 ? "/l" : "l") + std::to_string(i);
  return path;
}

FileId id_of_fd(int fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void rename_in(const TempDir& dir, const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename((dir / from).c_str(), (dir / to).c_str()), 0) << from << " -> " << to;
}

// A walk goes all the way down, the tree changes under it, and it goes back
// up past folders whose descriptors it let go: each is found again (through
// the ".." of the folder below, else by name from the top) or the walk
// fails, and either way it holds no descriptor it should not.
TEST(FolderChain, GoingBackUpFindsTheSameFoldersOrFailsHoldingNothing) {
  constexpr int kOpenLevels = static_cast<int>(FolderChain::kOpenLevels);
  // Moves level 6 out from under level 5, so that the way back up past it
  // is opened again from the top.
  const auto cut_below_five = [](const TempDir& dir) { rename_in(dir, "top/" + levels_to(6), "top/m6"); };
  struct Case {
    const char* what;
    int levels;                                   // entered below the top
    bool follow;                                  // entered following links
    std::function<void(const TempDir&)> change;   // made at the bottom of the walk
    const char* failing_open;                     // during the way back, opening a path that ends so fails
    std::size_t back;                             // the depth gone back to
    std::string error;                            // "" when it goes back
    std::string at;                               // below top/, the folder it is at then
    std::size_t held;                             // descriptors the chain holds then
  };
  const Case cases[] = {
      {"nothing changed", kOpenLevels + 8, false, nullptr, "", 4, "", levels_to(4), 1},
      {"'..' cannot be opened: by name from the top", kOpenLevels + 8, false, nullptr, "/..", 4, "", levels_to(4), 4},
      {"a let-go folder moved away with what it holds", kOpenLevels + 8, false,
       [](const TempDir& dir) { rename_in(dir, "top/" + levels_to(2), "top/m2"); }, "", 4, "", "m2/l3/l4", 1},
      {"a let-go folder moved away: its parent by name from the top", kOpenLevels + 8, false,
       [](const TempDir& dir) { rename_in(dir, "top/" + levels_to(3), "top/m3"); }, "", 2, "", levels_to(2), 2},
      {"a folder moved away and another made at its name", kOpenLevels + 8, false,
       [&](const TempDir& dir) {
         cut_below_five(dir);
         rename_in(dir, "top/" + levels_to(3), "top/m3");
         dir.mkdir("top/" + levels_to(5));
       },
       "", 4, "No such file or directory (os error 2)", "", 0},
      {"a level became a link to the same folder", kOpenLevels + 8, false,
       [&](const TempDir& dir) {
         cut_below_five(dir);
         rename_in(dir, "top/" + levels_to(3), "top/m3");
         ASSERT_EQ(::symlink("../../m3", (dir / ("top/" + levels_to(3))).c_str()), 0);
       },
       "", 4, "Not a directory (os error 20)", "", 0},
      {"a level became a link, entered following links", kOpenLevels + 8, true,
       [&](const TempDir& dir) {
         cut_below_five(dir);
         rename_in(dir, "top/" + levels_to(3), "top/m3");
         ASSERT_EQ(::symlink("../../m3", (dir / ("top/" + levels_to(3))).c_str()), 0);
       },
       "", 4, "", "m3/l4", 4},
      {"an open fails during the way down from the top", kOpenLevels + 8, false, cut_below_five, "/l3", 4,
       "Too many open files (os error 24)", "", 0},
      {"a way down from the top longer than the chain holds", kOpenLevels + 38, false,
       [](const TempDir& dir) { rename_in(dir, "top/" + levels_to(37), "top/m37"); }, "", 35, "", levels_to(35),
       FolderChain::kOpenLevels},
      {"an open fails deep in a way down longer than the chain holds", kOpenLevels + 38, false,
       [](const TempDir& dir) { rename_in(dir, "top/" + levels_to(37), "top/m37"); }, "/l20", 35,
       "Too many open files (os error 24)", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.mkdir("top/" + levels_to(c.levels));
    const int top = ::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    const std::size_t before = open_descriptors();
    {
      FolderChain chain(top);
      const EnterHow how{c.follow, false, std::nullopt};
      for (int i = 1; i <= c.levels; ++i) ASSERT_TRUE(chain.enter("l" + std::to_string(i), how));
      EXPECT_EQ(open_descriptors(), before + FolderChain::kOpenLevels);
      if (c.change) c.change(dir);
      file_faults_fail_opens(c.failing_open, *c.failing_open ? EMFILE : 0);
      Result<void> back = chain.back_to(c.back);
      file_faults_clear();
      if (c.error.empty()) {
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(chain.depth(), c.back);
        EXPECT_EQ(chain.name(), "l" + std::to_string(c.back));
        EXPECT_EQ(id_of_fd(chain.fd()), file_id(dir / ("top/" + c.at)).value());
      } else {
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error(), c.error);
        EXPECT_EQ(chain.depth(), 0u) << "a failed walk is back at the top";
        EXPECT_EQ(chain.fd(), top);
      }
      EXPECT_EQ(open_descriptors(), before + c.held);
    }
    EXPECT_EQ(open_descriptors(), before) << "the chain closed what it held";
    ::close(top);
  }
}

}  // namespace
}  // namespace brevora::fs
