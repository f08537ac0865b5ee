/*
 * Tests read_file_from_tar_gz, which takes the bytes of a .tar.gz and returns either the contents
 * of the named top-level entry or an error text. Archives are built with the system tar and gzip
 * from files under a temporary folder.
 */
#include "shell/updater/package.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update_fixture.h"

namespace brevora::updater {
namespace {

using testing::sh;
using testing::TempDir;

std::string tar_gz_of(const TempDir& dir, const std::string& tar_arguments) {
  // The counter gives each archive its own file name within the process. Archives are written
  // beside content/, not inside it, so a later archive never packs an earlier one.
  static int serial = 0;
  std::string name = "archive-" + std::to_string(++serial) + ".tar.gz";
  sh("cd '" + dir.path() + "/content' && tar -czf '" + (dir / name) + "' " + tar_arguments);
  return dir.read(name);
}

TEST(Package, FindsTheProgramAmongOtherEntries) {
  TempDir dir;
  // Over 5000 bytes, so the entry spans many 512-byte tar blocks, and it holds a zero byte.
  std::string program = std::string("\x7f" "ELF\0\1\2", 7) + std::string(5000, 'p');
  dir.write("content/brevora", program);
  dir.write("content/README", "read me");
  dir.write("content/sub/brevora", "nested, not the program");
  // 150 characters is more than a ustar name field holds, so the gnu and pax formats write extra
  // entries ahead of the program that the reader has to pass over.
  std::string long_name(150, 'n');
  dir.write("content/" + long_name, "long");

  struct Case {
    const char* what;
    std::string args;
  };
  const Case cases[] = {
      {"plain", "README brevora"},
      {"dot slash", "./README ./brevora ./sub"},
      {"gnu long name before it", "--format=gnu " + long_name + " brevora"},
      {"pax long name before it", "--format=pax " + long_name + " brevora"},
      {"ustar", "--format=ustar sub brevora"},
  };
  for (const Case& c : cases) {
    Result<std::string> found = read_file_from_tar_gz(tar_gz_of(dir, c.args), "brevora");
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    EXPECT_EQ(*found, program) << c.what;
  }
}

TEST(Package, RefusesArchivesWithoutTheProgramOrDamaged) {
  TempDir dir;
  dir.write("content/brevora", std::string(20000, 'b'));
  dir.write("content/other", "other");
  dir.write("content/sub/brevora", "nested");
  sh("ln -s other '" + (dir / "content/link") + "'");
  std::string good = tar_gz_of(dir, "brevora");
  // A symlink stored under the name brevora, which must not count as the program.
  std::string symlink_named = tar_gz_of(dir, "--transform=s/^link$/brevora/ --show-transformed link");

  struct Case {
    const char* what;
    std::string archive;
    std::string want;
  };
  const Case cases[] = {
      {"no program", tar_gz_of(dir, "other sub"), "the update package holds no brevora file"},
      {"a link named brevora", symlink_named, "the update package holds no brevora file"},
      {"not gzip", "plain text, not an archive", "the update package is damaged: not a gzip archive"},
      {"cut short", good.substr(0, good.size() / 2), "the update package is damaged: the gzip stream ends early"},
      {"empty", "", "the update package is damaged: the gzip stream ends early"},
  };
  for (const Case& c : cases) {
    Result<std::string> found = read_file_from_tar_gz(c.archive, "brevora");
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error(), c.want) << c.what;
  }
}

TEST(Package, RefusesACorruptTarHeader) {
  TempDir dir;
  dir.write("content/brevora", "program");
  sh("cd '" + dir.path() + "/content' && tar -cf ../plain.tar brevora");
  std::string tar = dir.read("plain.tar");
  // One bit of the name changes, so the stored header checksum no longer matches. gzip is run
  // separately afterwards, so only the tar layer is damaged.
  tar[10] ^= 0x20;  // inside the name, so the header checksum no longer holds
  dir.write("bad.tar", tar);
  sh("gzip -c '" + (dir / "bad.tar") + "' > '" + (dir / "bad.tar.gz") + "'");
  Result<std::string> found = read_file_from_tar_gz(dir.read("bad.tar.gz"), "brevora");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update package is damaged: a tar header is corrupt");
}

}  // namespace
}  // namespace brevora::updater
