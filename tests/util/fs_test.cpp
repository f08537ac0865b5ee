#include "util/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "support/as_nobody.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace brevora::fs {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

TEST(Fs, OsErrorTextsCarryTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(Fs, PlainNames) {
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a\\b"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
  EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
  for (const char* good : {"add-login", "...", ".hidden", "日本"}) EXPECT_TRUE(is_plain_name(good)) << good;
}

TEST(Fs, JoinAndPathPieces) {
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(join("a", "/b"), "/b");
  EXPECT_EQ(file_name("/p/spec.md"), "spec.md");
  EXPECT_EQ(file_name("/p/dir/"), "dir");
  EXPECT_EQ(file_name("/"), "");
  EXPECT_EQ(parent("/p/spec.md"), "/p");
  EXPECT_EQ(parent("/p"), "/");
  EXPECT_EQ(parent("p"), "");
  EXPECT_EQ(extension("a.b.md"), "md");
  EXPECT_EQ(extension(".gitignore"), "");
  EXPECT_EQ(extension("README"), "");
  EXPECT_EQ(file_stem("a.b.md"), "a.b");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
}

TEST(Fs, ReadTextErrors) {
  TempDir dir;
  dir.write("bad.md", "ok\xFF");
  dir.write("crlf.md", "a\r\nb");
  dir.mkdir("folder");
  EXPECT_EQ(read_text(dir / "missing.md").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text(dir / "bad.md").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(dir / "folder").error(), "Is a directory (os error 21)");
  EXPECT_EQ(*read_text(dir / "crlf.md"), "a\r\nb");
}

TEST(Fs, WriteCreatesNoParentAndTruncates) {
  TempDir dir;
  EXPECT_EQ(write(dir / "no/such/file", "x").error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write(dir / "f", "long content").has_value());
  ASSERT_TRUE(write(dir / "f", "short").has_value());
  EXPECT_EQ(dir.read("f"), "short");
}

TEST(Fs, WriteAtomicKeepsModeAndLeavesOldFileOnFailure) {
  TempDir dir;
  dir.write("f.json", "old");
  ASSERT_EQ(::chmod((dir / "f.json").c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(dir / "f.json", "new").has_value());
  EXPECT_EQ(dir.read("f.json"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder in place of the target: the rename fails and nothing is left over.
  dir.mkdir("g.json/inner");
  EXPECT_FALSE(write_atomic(dir / "g.json", "x").has_value());
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);
}

TEST(Fs, CreateDirAllAndRemoveDirAllDoNotFollowLinks) {
  TempDir dir;
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  ASSERT_TRUE(create_dir_all(dir / "a/b/c").has_value());
  dir.write("file", "x");
  EXPECT_FALSE(create_dir_all(dir / "file/sub").has_value());

  dir.write("keep/precious.md", "keep me");
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "a/b/link").c_str()), 0);
  ASSERT_TRUE(remove_dir_all(dir / "a").has_value());
  EXPECT_FALSE(lexists(dir / "a"));
  EXPECT_EQ(dir.read("keep/precious.md"), "keep me");

  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "top-link").c_str()), 0);
  EXPECT_FALSE(remove_dir_all(dir / "top-link").has_value());
  EXPECT_TRUE(is_dir(dir / "keep"));
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Fs, RemovingATreeMayUnlockTheOwnersReadOnlyFolders) {
  if (testing::ran_as_nobody()) return;
  TempDir dir;
  dir.write("outside/keep.md", "keep");
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0555), 0);
  // Folders that no one but root may empty, at every depth; the top one too.
  auto locked_tree = [&] {
    for (int i = 0; i < 40; ++i) dir.write("t/s/k/" + std::to_string(i) + "/spec.md", "# S\n");
    for (const char* folder : {"ro", "none", "search-only", "list-only", "s/k/7"})
      dir.write("t/" + std::string(folder) + "/f.md", "f");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "t/s/k/7/link").c_str()), 0);
    const std::pair<const char*, mode_t> modes[] = {{"t/ro", 0555},         {"t/none", 0},      {"t/search-only", 0100},
                                                    {"t/list-only", 0400}, {"t/s/k/7", 0500},  {"t/s/k", 0555},
                                                    {"t/s", 0555},         {"t", 0555}};
    for (const auto& [path, mode] : modes) ASSERT_EQ(::chmod((dir / path).c_str(), mode), 0) << path;
  };
  auto clear = [&] { testing::sh("chmod -R u+rwx '" + dir / "t" + "' && rm -rf '" + dir / "t" + "'"); };
  locked_tree();
  // By default they stop the removal, as for any other caller.
  EXPECT_EQ(remove_dir_all(dir / "t").error(), "Permission denied (os error 13)");
  clear();
  struct Case { const char* what; TreeRemoval how; };
  const Case cases[] = {{"one thread", {.unlock_owned = true}}, {"side by side", {.unlock_owned = true, .threads = 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    locked_tree();
    Result<void> r = remove_dir_all(dir / "t", c.how);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(lexists(dir / "t"));
    // A link is removed, never followed: its target keeps its mode.
    EXPECT_EQ(mode_of(dir / "outside"), 0555u);
    EXPECT_EQ(dir.read("outside/keep.md"), "keep");
  }
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0755), 0);
}

TEST(Fs, RemovingATreeNeverUnlocksOrRemovesWhatASwappedInLinkLeadsTo) {
  TempDir dir;
  // Outside, folders of the tree's shape that only their owner may enter.
  std::string locked;
  for (int c = 0; c < 40; ++c) {
    dir.write("outside/b/c" + std::to_string(c) + "/keep", "keep");
    locked += " '" + dir / ("outside/b/c" + std::to_string(c)) + "'";
  }
  sh("chmod 500" + locked + " '" + dir / "outside/b" + "'");
  auto outside = [&] { return sh("cd '" + dir / "outside" + "' && find . -printf '%p %y %m\\n' | LC_ALL=C sort"); };
  const std::string before = outside();
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "swap").c_str()), 0);
  for (int round = 0; round < 20; ++round) {
    // Enough subtrees three levels down to be emptied side by side.
    for (const char* a : {"a0", "a1"})
      for (int c = 0; c < 40; ++c) dir.write("t/" + std::string(a) + "/b/c" + std::to_string(c) + "/f.md", "f");
    {
      std::atomic<int> swaps{0};
      std::jthread swapper([&](std::stop_token stop) {
        while (!stop.stop_requested())
          if (::syscall(SYS_renameat2, AT_FDCWD, (dir / "t/a0").c_str(), AT_FDCWD, (dir / "swap").c_str(),
                        RENAME_EXCHANGE) == 0)
            ++swaps;
      });
      while (swaps < 2) std::this_thread::yield();
      (void)remove_dir_all(dir / "t", {.unlock_owned = true, .threads = 4});
    }
    // The tree's own folder may have been left at the swap's name.
    if (!is_symlink(dir / "swap")) {
      sh("chmod -R u+rwx '" + dir / "swap" + "' && rm -rf '" + dir / "swap" + "'");
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "swap").c_str()), 0);
    }
    sh("chmod -R u+rwx '" + dir / "t" + "' 2>/dev/null; rm -rf '" + dir / "t" + "'");
    ASSERT_EQ(outside(), before) << "round " << round;
  }
}

TEST(Fs, ExistenceFollowsLinks) {
  TempDir dir;
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_FALSE(exists(dir / "dangling"));
  EXPECT_TRUE(lexists(dir / "dangling"));
  EXPECT_TRUE(is_symlink(dir / "dangling"));
}

TEST(Fs, ListDirGivesNamesAndFails) {
  TempDir dir;
  dir.write("x.md", "");
  dir.mkdir("sub");
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(list_dir(dir / "x.md").error(), "Not a directory (os error 20)");
}

TEST(Fs, APathWithANulIsRefusedBeforeAnythingIsTouched) {
  TempDir dir;
  dir.write("V/keep.md", "keep");
  dir.write("F", "old");
  const std::string folder = std::string(dir / "V") + std::string("\0", 1) + "/x";
  const std::string file = std::string(dir / "F") + std::string("\0", 1) + "x";
  const WriteScope scope = WriteScope::project(dir.path());
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
  };
  auto drop = [](auto result) -> Result<void> {
    if (!result) return Err(result.error());
    return {};
  };
  const Case cases[] = {
      {"read_bytes", [&] { return drop(read_bytes(file)); }},
      {"read_text", [&] { return drop(read_text(file)); }},
      {"write", [&] { return write(file, "new"); }},
      {"write_atomic", [&] { return write_atomic(file, "new"); }},
      {"replace", [&] { return replace(scope, file, "new"); }},
      {"create_dir_all", [&] { return create_dir_all(folder); }},
      {"create_dir_all in a scope", [&] { return create_dir_all(scope, folder); }},
      {"remove_file", [&] { return remove_file(file); }},
      {"remove_file in a scope", [&] { return remove_file(scope, file); }},
      {"remove_dir", [&] { return remove_dir(folder); }},
      {"remove_dir_all", [&] { return remove_dir_all(folder); }},
      {"remove_dir_all in a scope", [&] { return remove_dir_all(scope, folder); }},
      {"rename from", [&] { return rename(file, dir / "G"); }},
      {"rename to", [&] { return rename(dir / "F", file); }},
      {"copy_file", [&] { return copy_file(dir / "F", file); }},
      {"move_directory", [&] { return move_directory(dir / "V", folder); }},
      {"modified_seconds", [&] { return drop(modified_seconds(file)); }},
      {"list_dir", [&] { return drop(list_dir(folder)); }},
      {"canonical", [&] { return drop(canonical(file)); }},
      {"file_id", [&] { return drop(file_id(file)); }},
      {"landing", [&] { return drop(scope.landing(file)); }},
  };
  for (const Case& c : cases) {
    Result<void> r = c.call();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), "Invalid path: contains a NUL character") << c.name;
    EXPECT_EQ(dir.read("F"), "old") << c.name;
    EXPECT_EQ(dir.read("V/keep.md"), "keep") << c.name;
  }
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(is_dir(folder));
  EXPECT_FALSE(is_file(file));
  EXPECT_FALSE(lexists(file));
  EXPECT_FALSE(is_symlink(file));
}

TEST(Fs, ReadsTakeOnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir / "sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Sparse: the size is there without the bytes.
  dir.write("huge.md", "");
  ASSERT_EQ(::truncate((dir / "huge.md").c_str(), (64 << 20) + 1), 0);
  dir.write("limit.md", "");
  ASSERT_EQ(::truncate((dir / "limit.md").c_str(), 64 << 20), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.md").c_str()), 0);

  EXPECT_EQ(read_text(dir / "fifo").error(), dir / "fifo" + " is not a regular file");
  EXPECT_EQ(read_text(dir / "sock").error(), dir / "sock" + " is not a regular file");
  EXPECT_EQ(read_text(dir / "zero.md").error(), dir / "zero.md" + " is not a regular file");
  EXPECT_EQ(read_bytes("/dev/null").error(), "/dev/null is not a regular file");
  EXPECT_EQ(read_bytes(dir / "huge.md").error(),
            dir / "huge.md" + " is too large (67108865 bytes; the limit is 64 MiB)");
  EXPECT_EQ(read_bytes(dir / "limit.md")->size(), 64u << 20);
  ::close(sock);
}

TEST(Fs, ListDirTellsThatItStoppedEarly) {
  TempDir dir;
  dir.write("a", "");
  dir.write("b", "");
  auto whole = list_dir(dir.path());
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->stopped_early.has_value());
  file_faults_cut_listings("", 1, EIO);
  auto cut = list_dir(dir.path());
  file_faults_clear();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 1u);
  EXPECT_EQ(cut->stopped_early, "Input/output error (os error 5)");
}

TEST(Fs, CopyDirRecursiveCopiesContentAndModesAndStopsAtAFault) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/deep/er/b.txt", "b");
  dir.mkdir("src/empty");
  ::chmod((dir / "src/a.txt").c_str(), 0755);
  ASSERT_TRUE(copy_dir_recursive(dir / "src", dir / "new/copy"));
  EXPECT_EQ(dir.read("new/copy/a.txt"), "a");
  EXPECT_EQ(dir.read("new/copy/deep/er/b.txt"), "b");
  EXPECT_TRUE(is_dir(dir / "new/copy/empty"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "new/copy/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A link to a folder is copied as file content, which a folder cannot give.
  dir.write("linked/real/f", "f");
  ::symlink("real", (dir / "linked/to-dir").c_str());
  auto linked = copy_dir_recursive(dir / "linked", dir / "linked-copy");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Is a directory (os error 21)");

  dir.write("blocked/sub/f", "f");
  dir.write("blocked-copy/sub", "a file where a folder goes");
  auto blocked = copy_dir_recursive(dir / "blocked", dir / "blocked-copy");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");

  file_faults_cut_listings("", 1, EIO);
  auto cut = copy_dir_recursive(dir / "src", dir / "cut");
  file_faults_clear();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Input/output error (os error 5)");
}

TEST(Fs, MoveDirectoryRenamesOrFailsWithNothingChanged) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("src/deep/b.txt", "b");
  ASSERT_TRUE(move_directory(dir / "src", dir / "moved"));
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(dir.read("moved/deep/b.txt"), "b");

  dir.write("other/x.txt", "x");
  auto onto = move_directory(dir / "moved", dir / "other");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(dir.read("moved/a.txt"), "a");
  EXPECT_EQ(dir.read("other/x.txt"), "x");

  auto missing = move_directory(dir / "none", dir / "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A folder on another file system than the test's temporary folders, where a
// rename fails with EXDEV; removed with its contents when the object goes away.
class OtherDeviceDir {
 public:
  explicit OtherDeviceDir(const std::string& beside) {
    struct stat here, there;
    if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return;
    if (here.st_dev == there.st_dev) return;
    char pattern[] = "/dev/shm/brevora-test-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~OtherDeviceDir() {
    if (!path_.empty()) (void)remove_dir_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Fs, MoveDirectoryAcrossDevicesCopiesThenRemovesAndKeepsTheSourceOnFailure) {
  TempDir dir;
  OtherDeviceDir other(dir.path());
  if (other.path().empty()) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
  dir.write("change/a.txt", "a");
  dir.write("change/deep/b.txt", "b");
  dir.mkdir("change/empty");
  ::chmod((dir / "change/a.txt").c_str(), 0755);
  const std::string target = join(other.path(), "moved");
  auto moved = move_directory(dir / "change", target);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(exists(dir / "change"));
  EXPECT_EQ(read_text(join(target, "deep/b.txt")).value_or(""), "b");
  EXPECT_TRUE(is_dir(join(target, "empty")));
  struct stat st;
  ASSERT_EQ(::stat(join(target, "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  dir.write("linked/real/f", "f");
  ::symlink("real", (dir / "linked/to-dir").c_str());
  auto linked = move_directory(dir / "linked", join(other.path(), "linked"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.read("linked/real/f"), "f");
  EXPECT_TRUE(is_symlink(dir / "linked/to-dir"));
  EXPECT_FALSE(lexists(join(other.path(), "linked")));

  dir.write("cut/proposal.md", "p");
  dir.write("cut/tasks.md", "t");
  dir.write("cut/design.md", "d");
  file_faults_cut_listings("", 1, EIO);
  auto cut = move_directory(dir / "cut", join(other.path(), "cut"));
  file_faults_clear();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Input/output error (os error 5)");
  EXPECT_EQ(dir.read("cut/proposal.md"), "p");
  EXPECT_EQ(dir.read("cut/tasks.md"), "t");
  EXPECT_EQ(dir.read("cut/design.md"), "d");
  EXPECT_FALSE(lexists(join(other.path(), "cut")));
}

TEST(Fs, ReplaceKeepsALinkAndWritesItsTarget) {
  TempDir dir;
  dir.write("real/prefs.json", "old");
  ASSERT_EQ(::chmod((dir / "real/prefs.json").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/prefs.json", (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.json", (dir / "dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("missing/new.json", (dir / "nowhere.json").c_str()), 0);
  ASSERT_EQ(::symlink("link.json", (dir / "chain.json").c_str()), 0);

  ASSERT_TRUE(write_atomic(dir / "link.json", "new").has_value());
  EXPECT_TRUE(is_symlink(dir / "link.json"));
  EXPECT_EQ(dir.read("real/prefs.json"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "real/prefs.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(write_atomic(dir / "chain.json", "chained").has_value());
  EXPECT_TRUE(is_symlink(dir / "chain.json"));
  EXPECT_EQ(dir.read("real/prefs.json"), "chained");

  ASSERT_TRUE(write_atomic(dir / "dangling.json", "created").has_value());
  EXPECT_TRUE(is_symlink(dir / "dangling.json"));
  EXPECT_EQ(dir.read("real/new.json"), "created");

  EXPECT_EQ(write_atomic(dir / "nowhere.json", "x").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(is_symlink(dir / "nowhere.json"));
  EXPECT_EQ(list_dir(dir / "real")->size(), 2u) << "no temporary file is left";
}

TEST(Fs, AProjectScopeStopsAtLinksThatLeadOutside) {
  TempDir dir;
  dir.write("outside/victim", "theirs");
  dir.write("shared-openspec/specs/a/spec.md", "shared");
  dir.write("proj/inside/spec.md", "mine");
  dir.mkdir("proj/.brevora-real");
  const std::string proj = dir / "proj";
  ASSERT_EQ(::symlink((dir / "outside/victim").c_str(), (proj + "/victim-link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (proj + "/out-dir").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/new").c_str(), (proj + "/dangling-out").c_str()), 0);
  ASSERT_EQ(::symlink("inside/spec.md", (proj + "/in-link").c_str()), 0);
  ASSERT_EQ(::symlink(".brevora-real", (proj + "/.brevora").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "shared-openspec").c_str(), (proj + "/openspec").c_str()), 0);
  const WriteScope scope = WriteScope::project(proj);

  struct Refusal {
    std::string path;
    std::string link;
  };
  const Refusal refused[] = {
      {proj + "/victim-link", proj + "/victim-link"},
      {proj + "/out-dir/victim", proj + "/out-dir"},
      {proj + "/out-dir/sub/new", proj + "/out-dir"},
      {proj + "/dangling-out", proj + "/dangling-out"},
  };
  for (const Refusal& r : refused) {
    EXPECT_EQ(replace(scope, r.path, "x").error(), r.link + " is a link that leads outside the project") << r.path;
    EXPECT_EQ(create_dir_all(scope, r.path).error(), r.link + " is a link that leads outside the project")
        << r.path;
  }
  EXPECT_EQ(remove_file(scope, proj + "/out-dir/victim").error(),
            proj + "/out-dir is a link that leads outside the project");
  EXPECT_EQ(dir.read("outside/victim"), "theirs");
  EXPECT_FALSE(lexists(dir / "outside/new"));
  EXPECT_FALSE(lexists(dir / "outside/sub"));

  ASSERT_TRUE(replace(scope, proj + "/in-link", "edited").has_value());
  EXPECT_TRUE(is_symlink(proj + "/in-link"));
  EXPECT_EQ(dir.read("proj/inside/spec.md"), "edited");
  ASSERT_TRUE(replace(scope, proj + "/.brevora/todos.json", "{}").has_value());
  EXPECT_EQ(dir.read("proj/.brevora-real/todos.json"), "{}");
  ASSERT_TRUE(replace(scope, proj + "/openspec/specs/a/spec.md", "merged").has_value());
  EXPECT_EQ(dir.read("shared-openspec/specs/a/spec.md"), "merged");
  ASSERT_TRUE(remove_file(scope, proj + "/victim-link").has_value()) << "a link itself may go";
  EXPECT_EQ(dir.read("outside/victim"), "theirs");

  // A project reached through a link of its own, named loosely.
  ASSERT_EQ(::symlink(proj.c_str(), (dir / "via-link").c_str()), 0);
  const WriteScope loose = WriteScope::project(dir / "via-link/");
  ASSERT_TRUE(replace(loose, dir / "via-link//./inside/spec.md", "loose").has_value());
  EXPECT_EQ(dir.read("proj/inside/spec.md"), "loose");
  EXPECT_EQ(replace(loose, dir / "via-link/./out-dir/victim", "x").error(),
            dir / "via-link/out-dir" + " is a link that leads outside the project");

  ASSERT_TRUE(replace(WriteScope::anywhere(), proj + "/out-dir/victim", "mine now").has_value());
  EXPECT_EQ(dir.read("outside/victim"), "mine now");
}

TEST(Fs, AFileOfAProjectIsKnownByItsOpenspecFolder) {
  TempDir dir;
  dir.write("outside/proposal.md", "theirs");
  dir.mkdir("proj/openspec/changes/c");
  ASSERT_EQ(::symlink((dir / "outside/proposal.md").c_str(), (dir / "proj/openspec/changes/c/proposal.md").c_str()),
            0);
  ASSERT_EQ(::symlink((dir / "outside/proposal.md").c_str(), (dir / "loose.md").c_str()), 0);
  EXPECT_EQ(replace(WriteScope::of_file(dir / "proj/openspec/changes/c/proposal.md"),
                    dir / "proj/openspec/changes/c/proposal.md", "x")
                .error(),
            dir / "proj/openspec/changes/c/proposal.md" + " is a link that leads outside the project");
  EXPECT_EQ(dir.read("outside/proposal.md"), "theirs");
  ASSERT_TRUE(replace(WriteScope::of_file(dir / "loose.md"), dir / "loose.md", "ok").has_value());
  EXPECT_EQ(dir.read("outside/proposal.md"), "ok");
}

// A folder on the way that another process swaps for a link between the
// check and the write makes the write fail: it never lands outside.
TEST(Fs, ASwapAfterTheCheckNeverRedirectsAWrite) {
  TempDir dir;
  dir.write("proj/openspec/changes/c1/tasks.md", "- [ ] one\n");
  dir.mkdir("proj/openspec/changes/c1/specs");
  dir.mkdir("outside");
  const std::string changes = dir / "proj/openspec/changes";
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (changes + "/swap").c_str()), 0);
  const int c1 = ::open((changes + "/c1").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(c1, 0);
  auto exchange = [&] {
    return ::syscall(SYS_renameat2, AT_FDCWD, (changes + "/c1").c_str(), AT_FDCWD, (changes + "/swap").c_str(),
                     RENAME_EXCHANGE);
  };
  if (exchange() != 0) GTEST_SKIP() << "the file system of " << dir.path() << " cannot exchange entries";
  ASSERT_EQ(exchange(), 0);

  // Stops when the writes are through (or a failed assertion leaves).
  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested()) exchange();
  });
  const std::string tasks = changes + "/c1/tasks.md";
  const std::string folder = changes + "/c1/specs/a";
  const WriteScope scope = WriteScope::of_file(tasks);
  // Folders and files, each landed and refused: the race is run until it
  // has shown both outcomes of both kinds, so that a write that always
  // fails, or one that never meets the swap, cannot pass.
  int landed[2] = {0, 0};
  int refused[2] = {0, 0};
  auto seen_all = [&] { return landed[0] > 0 && landed[1] > 0 && refused[0] > 0 && refused[1] > 0; };
  for (int i = 0; i < 1000 || (!seen_all() && i < 200'000); ++i) {
    const std::string content = "write " + std::to_string(i);
    if (i % 2 == 0) {
      if (!create_dir_all(scope, folder)) {
        ++refused[0];
        continue;
      }
      ++landed[0];
      struct stat st;
      ASSERT_EQ(::fstatat(c1, "specs/a", &st, AT_SYMLINK_NOFOLLOW), 0) << "folder " << i << " reported success";
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      ASSERT_EQ(::unlinkat(c1, "specs/a", AT_REMOVEDIR), 0);
      continue;
    }
    if (!replace(scope, tasks, content)) {
      ++refused[1];
      continue;
    }
    ++landed[1];
    const int fd = ::openat(c1, "tasks.md", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string seen(64, '\0');
    ssize_t n = fd < 0 ? -1 : ::read(fd, seen.data(), seen.size());
    if (fd >= 0) ::close(fd);
    seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(seen, content) << "write " << i << " reported success";
  }
  swapper.request_stop();
  swapper.join();
  EXPECT_GT(landed[0], 0) << "no folder was made";
  EXPECT_GT(refused[0], 0) << "no folder was refused";
  EXPECT_GT(landed[1], 0) << "no file was written";
  EXPECT_GT(refused[1], 0) << "no file was refused";
  ::close(c1);
  if (is_symlink(changes + "/c1")) {
    ASSERT_EQ(exchange(), 0);
  }
  EXPECT_EQ(sh("ls -A '" + (dir / "outside") + "'"), "");
  EXPECT_EQ(sh("ls -A '" + changes + "/c1'"), "specs\ntasks.md\n") << "no temporary file is left";
}

}  // namespace
}  // namespace brevora::fs
