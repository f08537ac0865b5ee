/*
 * Tests how atomic writes, replace, create_dir_all and remove_file treat symbolic links, modes and
 * leftovers. The same calls run under a WriteScope that confines them to a project or to a held
 * folder. A project scope refuses any link on the way that leads outside the project, naming the
 * first such link as the path was given. The anywhere scope follows links freely. Writes through
 * links keep the link and write its target. A race test swaps a folder for a link while writes
 * run, and requires every reported success to have landed in the real folder.
 */
#include "util/write_scope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::fs {
namespace {

using brevora::testing::sh;
using brevora::testing::TempDir;

TEST(Fs, WriteAtomicKeepsModeAndLeavesOldFileOnFailure) {
  TempDir dir;
  dir.write("f.json", "old");
  // A non-default mode shows whether the replacement keeps the old file's permissions.
  ASSERT_EQ(::chmod((dir / "f.json").c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(dir / "f.json", "new").has_value());
  EXPECT_EQ(dir.read("f.json"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder in place of the target: the rename fails and nothing is left over.
  dir.mkdir("g.json/inner");
  // The target name is a non-empty folder, so the final rename cannot put the new file there.
  EXPECT_FALSE(write_atomic(dir / "g.json", "x").has_value());
  auto entries = list_dir(dir.path());
  ASSERT_TRUE(entries.has_value());
  // Only f.json and g.json remain; no temporary file is left beside them.
  EXPECT_EQ(entries->size(), 2u);
}

TEST(Fs, ReplaceKeepsALinkAndWritesItsTarget) {
  TempDir dir;
  dir.write("real/prefs.json", "old");
  ASSERT_EQ(::chmod((dir / "real/prefs.json").c_str(), 0640), 0);
  // A relative target resolves against the link's own folder, here dir.
  ASSERT_EQ(::symlink("real/prefs.json", (dir / "link.json").c_str()), 0);
  // The target folder exists but the file does not; the write is expected to create it.
  ASSERT_EQ(::symlink("real/new.json", (dir / "dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("missing/new.json", (dir / "nowhere.json").c_str()), 0);
  // This link leads to another link, so the write must resolve through both.
  ASSERT_EQ(::symlink("link.json", (dir / "chain.json").c_str()), 0);

  // The link stays a link, and its target gets the new text with its 0640 mode kept.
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

  // The target's folder is missing, so nothing can be created and the link is left as it was.
  EXPECT_EQ(write_atomic(dir / "nowhere.json", "x").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(is_symlink(dir / "nowhere.json"));
  // Only prefs.json and new.json are in real.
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
  // shared-openspec lies outside proj, yet writes through this openspec link are expected to land
  // further down.
  ASSERT_EQ(::symlink((dir / "shared-openspec").c_str(), (proj + "/openspec").c_str()), 0);
  const WriteScope scope = WriteScope::project(proj);

  // path is the write that must be refused; link is the entry the error must name.
  struct Refusal {
    std::string path;
    std::string link;
  };
  // The error names the first link on the way that leads out. For out-dir/sub/new that is out-dir,
  // even though sub does not exist.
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
  // Removing through a link to an outside folder is refused the same way.
  EXPECT_EQ(remove_file(scope, proj + "/out-dir/victim").error(),
            proj + "/out-dir is a link that leads outside the project");
  EXPECT_EQ(dir.read("outside/victim"), "theirs");
  // Neither the dangling target nor a sub folder was created outside.
  EXPECT_FALSE(lexists(dir / "outside/new"));
  EXPECT_FALSE(lexists(dir / "outside/sub"));

  // A link that stays inside the project is written through and kept as a link.
  ASSERT_TRUE(replace(scope, proj + "/in-link", "edited").has_value());
  EXPECT_TRUE(is_symlink(proj + "/in-link"));
  EXPECT_EQ(dir.read("proj/inside/spec.md"), "edited");
  ASSERT_TRUE(replace(scope, proj + "/.brevora/todos.json", "{}").has_value());
  EXPECT_EQ(dir.read("proj/.brevora-real/todos.json"), "{}");
  ASSERT_TRUE(replace(scope, proj + "/openspec/specs/a/spec.md", "merged").has_value());
  EXPECT_EQ(dir.read("shared-openspec/specs/a/spec.md"), "merged");
  // Removing the link itself touches nothing outside, so it is allowed.
  ASSERT_TRUE(remove_file(scope, proj + "/victim-link").has_value()) << "a link itself may go";
  EXPECT_EQ(dir.read("outside/victim"), "theirs");

  // A project reached through a link of its own, named loosely.
  ASSERT_EQ(::symlink(proj.c_str(), (dir / "via-link").c_str()), 0);
  // The project is named through a link, with a trailing slash.
  const WriteScope loose = WriteScope::project(dir / "via-link/");
  // Doubled slashes and ./ segments still resolve inside the project.
  ASSERT_TRUE(replace(loose, dir / "via-link//./inside/spec.md", "loose").has_value());
  EXPECT_EQ(dir.read("proj/inside/spec.md"), "loose");
  // The refusal names the link by the scope's prefix, with the ./ segment dropped.
  EXPECT_EQ(replace(loose, dir / "via-link/./out-dir/victim", "x").error(),
            dir / "via-link/out-dir" + " is a link that leads outside the project");

  // The anywhere scope does no link check and writes through out-dir.
  ASSERT_TRUE(replace(WriteScope::anywhere(), proj + "/out-dir/victim", "mine now").has_value());
  EXPECT_EQ(dir.read("outside/victim"), "mine now");
}

// A scope of a held folder: its writes land in that folder, wherever the
// path that named it leads now or whatever stands at the folder's old place,
// and its refusals name the path as the user gave it.
TEST(Fs, AHeldScopeWritesOnlyIntoTheFolderItHolds) {
  TempDir dir;
  dir.write("first/openspec/config.yaml", "first");
  dir.write("other/openspec/config.yaml", "other");
  dir.mkdir("outside");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "first/out").c_str()), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink((dir / "first").c_str(), link.c_str()), 0);
  // Opening through the link gives a descriptor of the folder first, whatever link names later.
  const int held = ::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // link is the name used in refusal messages.
  const WriteScope scope = WriteScope::held(held, link);
  // Writes are addressed by this path; the scope maps them onto the held descriptor.
  const std::string root = held_folder_path(held);

  ASSERT_EQ(::unlink(link.c_str()), 0);
  // link now leads to other, yet the writes below must still land in first.
  ASSERT_EQ(::symlink((dir / "other").c_str(), link.c_str()), 0);
  ASSERT_TRUE(replace(scope, root + "/openspec/config.yaml", "written"));
  ASSERT_TRUE(create_dir_all(scope, root + "/.brevora/changes"));
  // The folder moved away and another put in its place: still the held one.
  ASSERT_EQ(::rename((dir / "first").c_str(), (dir / "moved").c_str()), 0);
  // A new folder now stands at first's old name, holding its own config.yaml.
  dir.write("first/openspec/config.yaml", "impostor");
  ASSERT_TRUE(replace(scope, root + "/openspec/project.md", "also"));
  EXPECT_EQ(read_text(dir / "moved/openspec/config.yaml").value_or(""), "written");
  EXPECT_EQ(read_text(dir / "moved/openspec/project.md").value_or(""), "also");
  EXPECT_TRUE(is_dir(dir / "moved/.brevora/changes"));
  EXPECT_EQ(read_text(dir / "other/openspec/config.yaml").value_or(""), "other");
  EXPECT_EQ(read_text(dir / "first/openspec/config.yaml").value_or(""), "impostor");
  EXPECT_FALSE(lexists(dir / "other/.brevora"));
  EXPECT_FALSE(lexists(dir / "first/openspec/project.md"));

  // Refused, and the message starts with link as given, not with root.
  Result<void> refused = replace(scope, root + "/out/victim", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), link + "/out is a link that leads outside the project");
  EXPECT_FALSE(lexists(dir / "outside/victim"));
  ::close(held);
}

TEST(Fs, AFileOfAProjectIsKnownByItsOpenspecFolder) {
  TempDir dir;
  dir.write("outside/proposal.md", "theirs");
  dir.mkdir("proj/openspec/changes/c");
  // This project file is a link that leads outside the project.
  ASSERT_EQ(::symlink((dir / "outside/proposal.md").c_str(), (dir / "proj/openspec/changes/c/proposal.md").c_str()),
            0);
  ASSERT_EQ(::symlink((dir / "outside/proposal.md").c_str(), (dir / "loose.md").c_str()), 0);
  // of_file finds the project from the file's openspec folder, so the link out is refused.
  EXPECT_EQ(replace(WriteScope::of_file(dir / "proj/openspec/changes/c/proposal.md"),
                    dir / "proj/openspec/changes/c/proposal.md", "x")
                .error(),
            dir / "proj/openspec/changes/c/proposal.md" + " is a link that leads outside the project");
  EXPECT_EQ(dir.read("outside/proposal.md"), "theirs");
  // loose.md has no openspec folder on its path, and its write goes through the link to the
  // outside file.
  ASSERT_TRUE(replace(WriteScope::of_file(dir / "loose.md"), dir / "loose.md", "ok").has_value());
  EXPECT_EQ(dir.read("outside/proposal.md"), "ok");
}

// A folder on the way that another process swaps for a link between the
// check and the write makes the write fail: it never writes outside.
TEST(Fs, ASwapAfterTheCheckNeverRedirectsAWrite) {
  TempDir dir;
  dir.write("proj/openspec/changes/c1/tasks.md", "- [ ] one\n");
  dir.mkdir("proj/openspec/changes/c1/specs");
  dir.mkdir("outside");
  const std::string changes = dir / "proj/openspec/changes";
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (changes + "/swap").c_str()), 0);
  // This O_PATH descriptor holds the real c1. The checks below read through it, wherever the name
  // c1 leads at that moment.
  const int c1 = ::open((changes + "/c1").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(c1, 0);
  auto exchange = [&] {
    return ::syscall(SYS_renameat2, AT_FDCWD, (changes + "/c1").c_str(), AT_FDCWD, (changes + "/swap").c_str(),
                     RENAME_EXCHANGE);
  };
  // The first exchange only probes whether the file system supports exchanging entries.
  if (exchange() != 0) GTEST_SKIP() << "the file system of " << dir.path() << " cannot exchange entries";
  // The second exchange puts c1 and swap back in their places.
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
  // At least 1000 attempts run. More follow until all four outcomes have been seen, up to 200,000.
  for (int i = 0; i < 1000 || (!seen_all() && i < 200'000); ++i) {
    const std::string content = "write " + std::to_string(i);
    // Even rounds make a folder; odd rounds write the file.
    if (i % 2 == 0) {
      if (!create_dir_all(scope, folder)) {
        ++refused[0];
        continue;
      }
      ++landed[0];
      struct stat st;
      // Read through the held descriptor, this proves the reported folder is in the real c1.
      // Removing it forces the next round to create it again.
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
    // O_NOFOLLOW through the held folder reads the real tasks.md. Sixty-four bytes hold any "write
    // N" text.
    const int fd = ::openat(c1, "tasks.md", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string seen(64, '\0');
    ssize_t n = fd < 0 ? -1 : ::read(fd, seen.data(), seen.size());
    if (fd >= 0) ::close(fd);
    // A failed open or read gives an empty string, so the check below fails with its message.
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
  // After an odd number of exchanges, c1 is the link; one more exchange restores it.
  if (is_symlink(changes + "/c1")) {
    ASSERT_EQ(exchange(), 0);
  }
  // Nothing was ever written into outside.
  EXPECT_EQ(sh("ls -A '" + (dir / "outside") + "'"), "");
  // specs and tasks.md are the only entries in c1.
  EXPECT_EQ(sh("ls -A '" + changes + "/c1'"), "specs\ntasks.md\n") << "no temporary file is left";
}

}  // namespace
}  // namespace brevora::fs
