// The archive and the unarchive where openspec/changes/archive/ lies on
// another file system: call_log.c, linked into this executable, fails every
// rename across that folder with EXDEV and records the files opened.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "changes/archive.h"
#include "changes/unarchive.h"
#include "support/call_order.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/project.h"

namespace brevora::changes {
namespace {

using brevora::testing::Call;
using brevora::testing::TempDir;

std::string link_text(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<no link>" : std::string(buf, static_cast<std::size_t>(n));
}

// Runs `body` with the archive folder of `project` taken for another file
// system, and answers its calls, the files it opened among them.
std::vector<Call> across_devices(const std::string& project, const std::function<void()>& body) {
  const std::string archive = project + "/openspec/changes/archive";
  call_log_split_devices(archive.c_str());
  call_log_record_opens(1);
  std::vector<Call> calls = brevora::testing::calls_of(body);
  call_log_record_opens(0);
  call_log_split_devices(nullptr);
  return calls;
}

TEST(CrossDevice, TheMovesKeepLinksAsLinksAndOpenNothingOutsideTheProject) {
  TempDir dir, outside;
  outside.write("id_rsa", "secret\n");
  const std::string project = *fs::canonical(dir.path());
  const std::string secret = *fs::canonical(outside / "id_rsa");
  dir.write("openspec/changes/linked/proposal.md", "# Linked\n");
  dir.mkdir("openspec/changes/archive");
  ASSERT_EQ(::symlink(secret.c_str(), (dir / "openspec/changes/linked/notes.md").c_str()), 0);
  ASSERT_EQ(::symlink("missing/target.md", (dir / "openspec/changes/linked/gone.md").c_str()), 0);
  const std::string change = project + "/openspec/changes/linked";

  std::string id;
  std::vector<Call> archive = across_devices(project, [&] {
    auto archived = archive_change_full(Project::open(project), "linked", false, false);
    ASSERT_TRUE(archived) << archived.error();
    id = archived->archived_id;
  });
  const std::string item = project + "/openspec/changes/archive/" + id;
  std::vector<Call> unarchive = across_devices(project, [&] {
    ASSERT_TRUE(fs::is_symlink(item + "/notes.md"));
    EXPECT_EQ(link_text(item + "/notes.md"), secret);
    EXPECT_EQ(link_text(item + "/gone.md"), "missing/target.md");
    EXPECT_EQ(fs::read_text(item + "/proposal.md").value_or(""), "# Linked\n");
    EXPECT_FALSE(fs::lexists(change));
    auto restored = unarchive_change(Project::open(project), id);
    ASSERT_TRUE(restored) << restored.error();
  });
  EXPECT_EQ(link_text(change + "/notes.md"), secret);
  EXPECT_EQ(link_text(change + "/gone.md"), "missing/target.md");
  EXPECT_EQ(fs::read_text(change + "/proposal.md").value_or(""), "# Linked\n");
  EXPECT_FALSE(fs::lexists(item));
  EXPECT_EQ(outside.read("id_rsa"), "secret\n");

  for (const auto& [name, calls, from, to] : {std::tuple{"archive", archive, change, item},
                                              std::tuple{"unarchive", unarchive, item, change}}) {
    SCOPED_TRACE(name);
    // Both went the way of a copy: their rename across was refused.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Call& c) {
      return c.op.starts_with("rename") && c.from == from && c.path == to;
    }));
    for (const Call& c : calls) {
      EXPECT_FALSE(c.path.starts_with(outside.path()) || c.path.starts_with(secret)) << c.op << " " << c.path;
    }
  }
}

}  // namespace
}  // namespace brevora::changes
