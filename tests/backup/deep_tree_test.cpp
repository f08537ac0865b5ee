// Export and import of an openspec/ folder far deeper than a path the system
// takes in one call, with the descriptors a normal user's process may open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "backup/backup.h"
#include "backup/zip/zip_reader.h"
#include "backup/zip_support.h"
#include "search/walk.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::backup {
namespace {

using testing::make_zip;
using testing::sh;
using testing::TempDir;

constexpr int kLevels = 3000;

// "openspec/d/d/.../d/deep.md", kLevels folders below openspec/.
std::string deep_name() {
  std::string name = "openspec";
  for (int i = 0; i < kLevels; ++i) name += "/d";
  return name + "/deep.md";
}

// Makes the deep file below `root` through folder descriptors, as no single
// path reaches it.
void make_deep_tree(const std::string& root) {
  ASSERT_TRUE(fs::create_dir_all(root));
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(at, "d", 0777), 0);
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  int fd = ::openat(at, "deep.md", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ::close(at);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "# Deep\n", 7), 7);
  ::close(fd);
}

std::vector<std::string> entry_names(const std::string& zip) {
  std::vector<std::string> names;
  auto reader = zip::ZipReader::open(zip);
  if (!reader || !reader->read_directory()) return names;
  for (const zip::ZipEntry& entry : reader->entries()) names.push_back(entry.name);
  return names;
}

// Holds the process to 1024 open descriptors, as a normal user's shell
// does, while the test runs.
class DescriptorLimit {
 public:
  DescriptorLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(1024, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  struct rlimit saved_;
};

TEST(DeepTree, RoundTripsThroughExportAndImportAndIsReplacedByALaterImport) {
  if (testing::ran_as_nobody()) return;
  DescriptorLimit limit;
  TempDir dir;
  const std::string deep = dir / ("project/" + deep_name());
  auto holds_deep_file = [&] {
    auto content = fs::read_text(deep);
    return content && *content == "# Deep\n";
  };
  struct Source {
    const char* what;
    std::function<void()> make;  // leaves the deep tree in the project
  };
  const Source sources[] = {
      {"a zip",
       [&] {
         make_zip(dir, dir / "deep.zip", Json::array({{{"name", deep_name()}, {"data", "# Deep\n"}}}));
         dir.write("project/openspec/specs/a/spec.md", "# A\n");
         Result<void> imported = import_openspec(Project::open(dir / "project"), dir / "deep.zip");
         ASSERT_TRUE(imported) << imported.error();
       }},
      {"the disk", [&] { make_deep_tree(dir / "project/openspec"); }},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.what);
    source.make();
    ASSERT_TRUE(holds_deep_file());

    // The index walk reaches the file, and reads it.
    std::vector<std::string> found;
    search::for_each_markdown_file(dir / "project/openspec", [&](const std::string& path) { found.push_back(path); });
    EXPECT_NE(std::find(found.begin(), found.end(), deep), found.end());

    Result<void> exported = export_openspec(Project::open(dir / "project"), dir / "export.zip");
    ASSERT_TRUE(exported) << exported.error();
    std::vector<std::string> names = entry_names(dir / "export.zip");
    EXPECT_NE(std::find(names.begin(), names.end(), deep_name()), names.end());

    // The export goes back in over the deep tree (whose backup is an export
    // too), and a later import replaces it.
    Result<void> again = import_openspec(Project::open(dir / "project"), dir / "export.zip");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(holds_deep_file());
    make_zip(dir, dir / "flat.zip", Json::array({{{"name", "openspec/specs/b/spec.md"}, {"data", "# B\n"}}}));
    Result<void> replaced = import_openspec(Project::open(dir / "project"), dir / "flat.zip");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(sh("cd '" + dir / "project" + "' && find . | LC_ALL=C sort"),
              ".\n./openspec\n./openspec/specs\n./openspec/specs/b\n./openspec/specs/b/spec.md\n");
    sh("rm -rf '" + dir / "project" + "'");
  }
}

TEST(DeepTree, ANamePartTooLongForAnyFileSystemIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  dir.write("project/openspec/specs/a/spec.md", "# A\n");
  const std::string part(256, 'n');
  make_zip(dir, dir / "long.zip",
           Json::array({{{"name", "openspec/specs/b/spec.md"}, {"data", "# B\n"}},
                        {{"name", "openspec/" + part + "/spec.md"}, {"data", "# N\n"}}}));
  const std::string home = std::getenv("HOME");
  sh("rm -rf '" + home + "/.brevora'");
  Result<void> imported = import_openspec(Project::open(dir / "project"), dir / "long.zip");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "The archive holds a name with a part longer than 255 bytes: openspec/" +
                                  part.substr(0, 191) + "...");
  EXPECT_EQ(sh("cd '" + dir / "project" + "' && find . | LC_ALL=C sort"),
            ".\n./openspec\n./openspec/specs\n./openspec/specs/a\n./openspec/specs/a/spec.md\n");
  EXPECT_FALSE(fs::lexists(home + "/.brevora"));
}

}  // namespace
}  // namespace brevora::backup
