/*
 * Exercises export_openspec and import_openspec on real folders. Archives are checked with
 * external zip tools and with ZipReader, and imports are fed archives from those tools or from
 * make_zip, which writes entries field by field, including damaged, hostile and oversized ones.
 * Helpers fork children to set file size limits, to drop root privileges, or to stop an import at
 * a named point from import_points.h and kill it there. Automatic backups go to
 * $HOME/.brevora/backups, which every test shares, so a test that counts backups first empties it
 * with clear_backups.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "backup/import_points.h"
#include "backup/zip/zip_reader.h"
#include "backup/staging_folder.h"
#include "backup/zip_support.h"
#include "support/as_nobody.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/time.h"
#include "util/write_scope.h"

namespace brevora::backup {
namespace {

using testing::make_zip;
using testing::quote;
using testing::sh;
using testing::TempDir;
using testing::tree;

// HOME is read at each call, so a child that changes HOME (as in as_unprivileged) writes and reads
// its backups below its own home.
std::string home() { return std::getenv("HOME"); }
std::string backups() { return home() + "/.brevora/backups"; }

// Removes a test's tree, its read-only folders too.
void remove_tree(const std::string& path) {
  // Write and search rights are restored first so that rm can descend into the 0555 and 0500
  // folders some tests leave behind. Errors from chmod are discarded.
  sh("chmod -R u+rwx " + quote(path) + " 2>/dev/null; rm -rf " + quote(path));
}

// Empties the backup folder so each test sees only its own backups.
void clear_backups() { sh("rm -rf " + quote(home() + "/.brevora")); }

// A missing backup folder gives an empty list, so "no backup was made" compares equal to {}
// whether or not the folder exists.
std::vector<std::string> backup_files() {
  std::vector<std::string> out;
  if (auto items = fs::list_dir(backups())) {
    for (const auto& item : *items) out.push_back(item.name);
  }
  // Sorting makes the result independent of listing order; names carry a timestamp and a counter.
  std::sort(out.begin(), out.end());
  return out;
}

// Success maps to "", so a test can compare one string against an expected error, with "" meaning
// the call succeeded.
std::string error_of(const Result<void>& r) { return r ? "" : r.error(); }

// lstat reports a link's own mode, not its target's. A failure answers 0, which matches no
// expected mode.
uint32_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Any failure to open the archive or read its central directory answers an empty list. Callers
// that need to tell this apart from a truly empty archive check with another tool.
std::vector<zip::ZipEntry> entries_of(const std::string& archive) {
  Result<zip::ZipReader> r = zip::ZipReader::open(archive);
  if (!r) return {};
  if (!r->read_directory()) return {};
  return r->entries();
}

// The names the tools list, one per line, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The project name is the last real path part: trailing slashes and a final "." are ignored. When
// no name remains ("", "/", ".", "..", "/work/.."), the word "project" is used.
TEST(BackupNames, DefaultExportAndBackupNames) {
  std::string today = time::format_local_now("%Y-%m-%d");
  struct Case { const char* path; const char* name; };
  const Case cases[] = {
      {"/work/proj", "proj"}, {"/work/proj/", "proj"}, {"/work/proj//", "proj"}, {"/work/proj/.", "proj"},
      {"rel/p", "p"},         {"/", "project"},        {"", "project"},         {".", "project"},
      {"..", "project"},      {"/work/..", "project"}, {"/work/my proj", "my proj"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_default_export_filename(c.path), std::string(c.name) + "-openspec-" + today + ".zip") << c.path;
  }
  // A name byte that is not valid UTF-8 is replaced in the file name, not copied as is.
  EXPECT_EQ(get_default_export_filename("/w/\xFF" "x"), "\xEF\xBF\xBDx-openspec-" + today + ".zip");

  std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  // Counter 1 adds no suffix, and any higher counter n appends "-n" after the time. This is how
  // two backups within one second get distinct names.
  EXPECT_EQ(backup_file_name("/w/proj/", when, 1), "proj-openspec-backup-2023-11-14-221320.zip");
  EXPECT_EQ(backup_file_name("/w/proj", when, 2), "proj-openspec-backup-2023-11-14-221320-2.zip");
  EXPECT_EQ(backup_file_name("/", when, 1), "project-openspec-backup-2023-11-14-221320.zip");
  EXPECT_EQ(backup_file_name("/w/proj", when, 3), "proj-openspec-backup-2023-11-14-221320-3.zip");
}

// The export keeps hidden files and empty folders, and stores the bytes a file link points to. A
// link back to an ancestor folder is skipped. Every entry is written with host 3, folders stored
// and files deflated.
TEST(Export, LayoutNamesOrderModesAndTime) {
  TempDir dir;
  dir.write("p/openspec/.hidden", "h");
  dir.write("p/openspec/specs/auth/spec.md", "# Auth\n");
  dir.mkdir("p/openspec/empty");
  dir.write("p/openspec/project.md", std::string(5000, 'x'));
  dir.write("p/outside.md", "outside");
  sh("ln -s ../outside.md " + quote(dir / "p/openspec/linked.md"));
  // The link points at openspec/, a folder already on the path being walked. Following it would
  // recurse, which is why the expected walk below skips "loop".
  sh("ln -s .. " + quote(dir / "p/openspec/specs/loop"));  // back to openspec/: already on the path
  std::string zip_path = dir / "out.zip";
  std::time_t before = std::time(nullptr);
  Result<void> r = export_openspec(Project::open(dir / "p"), zip_path);
  ASSERT_TRUE(r.has_value()) << r.error();

  // Expected: depth first, siblings in listing order, folders before contents.
  std::vector<std::string> want;
  // The expectation walks the folder in fs::list_dir order, depth first. Each folder is emitted
  // with a trailing "/" before its contents; linked.md is a file link, so it is listed as a plain
  // name.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path, const std::string& prefix) {
    auto items = fs::list_dir(path);
    for (const auto& item : *items) {
      if (item.name == "loop") continue;
      std::string name = prefix + "/" + item.name;
      if (fs::is_dir(item.path)) {
        want.push_back(name + "/");
        walk(item.path, name);
      } else {
        want.push_back(name);
      }
    }
  };
  walk(dir / "p/openspec", "openspec");

  std::vector<zip::ZipEntry> entries = entries_of(zip_path);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Names are compared unsorted, so the archive must follow the walk order exactly.
  EXPECT_EQ(names, want);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.host, 3);
    EXPECT_EQ(e.method, e.is_dir() ? 0 : 8);
    // With host 3 the upper 16 bits of the external attributes hold the Unix mode: 040755 for
    // folders and 0100644 for files, whatever the modes on disk.
    EXPECT_EQ(e.external_attributes >> 16, e.is_dir() ? 040755u : 0100644u);
  }
  // The link to a file holds the target's bytes; times are the time of writing in UTC.
  std::string check = R"(
import sys, time, zipfile, calendar
z = zipfile.ZipFile(sys.argv[1])
assert z.read("openspec/linked.md") == b"outside"
for i in z.infolist():
    t = calendar.timegm(i.date_time + (0, 0, 0))
    assert int(sys.argv[2]) - 2 <= t <= int(sys.argv[2]) + 60, (i.filename, i.date_time)
assert z.comment == b""
)";
  // The script's asserts raise on failure. Every entry time must lie between two seconds before
  // the export and a minute after it, read as UTC, and the archive comment must be empty.
  sh("python3 -c " + quote(check) + " " + quote(zip_path) + " " + std::to_string(before));
}

// An openspec/ with nothing in it exports as an archive with no entries. Python's zipfile confirms
// it is a valid empty archive, since entries_of alone would also answer empty for an unreadable
// file.
TEST(Export, EmptyFolderMissingFolderAndBadTarget) {
  TempDir dir;
  dir.mkdir("empty/openspec");
  ASSERT_TRUE(export_openspec(Project::open(dir / "empty"), dir / "empty.zip").has_value());
  EXPECT_TRUE(entries_of(dir / "empty.zip").empty());
  sh("python3 -c 'import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).namelist() == []' " + quote(dir / "empty.zip"));

  dir.mkdir("none");
  EXPECT_EQ(export_openspec(Project::open(dir / "none"), dir / "none.zip").error(), "No openspec directory found in project");
  // lexists is used so that not even a dangling link may be left at the target.
  EXPECT_FALSE(fs::lexists(dir / "none.zip"));

  // A target whose parent folder is missing fails at creation, with the system's error text and
  // number.
  EXPECT_EQ(export_openspec(Project::open(dir / "empty"), dir / "missing/x.zip").error(),
            "Failed to create ZIP file: No such file or directory (os error 2)");
  // A dangling link inside the folder cannot be read.
  sh("ln -s nowhere " + quote(dir / "empty/openspec/dangling"));
  // The dangling link is read as a file and fails with the system's error, not the creation
  // message above.
  EXPECT_EQ(export_openspec(Project::open(dir / "empty"), dir / "dangling.zip").error(), "No such file or directory (os error 2)");
}

class ExportOf : public ::testing::TestWithParam<testing::Project> {};

// Each generated or sample project (over 50 entries) must pass the integrity tests of unzip, 7z
// and Python's zipfile. unzip, Python and bsdtar must each list exactly the same names as
// ZipReader.
TEST_P(ExportOf, OtherToolsAcceptTheArchiveAndListTheSameEntries) {
  TempDir dir;
  BREVORA_MAKE_PROJECT(GetParam(), dir / "p");
  std::string zip_path = dir / "sample.zip";
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), zip_path).has_value());
  std::vector<std::string> ours;
  for (const auto& e : entries_of(zip_path)) ours.push_back(e.name);
  std::sort(ours.begin(), ours.end());
  ASSERT_GT(ours.size(), 50u);

  sh("unzip -tq " + quote(zip_path));
  sh("7z t " + quote(zip_path) + " >/dev/null");
  sh("python3 -c 'import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " + quote(zip_path));
  struct Lister { const char* what; std::string command; };
  const Lister listers[] = {
      {"unzip", "unzip -Z1 " + quote(zip_path)},
      {"python", "python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                     quote(zip_path)},
      {"bsdtar", "bsdtar -tf " + quote(zip_path)},
  };
  for (const Lister& l : listers) {
    EXPECT_EQ(sorted_lines(sh(l.command)), ours) << l.what;
  }
  // 7z prints folder names without their "/"; compare on that form.
  std::vector<std::string> bare;
  // Names are never empty, so back() is safe to read; a folder name loses its trailing slash.
  for (std::string n : ours) bare.push_back(n.back() == '/' ? n.substr(0, n.size() - 1) : n);
  std::sort(bare.begin(), bare.end());
  // In 7z's technical listing the first "Path =" line names the archive itself, which tail skips.
  std::vector<std::string> seven = sorted_lines(sh("7z l -slt " + quote(zip_path) + " | sed -n 's/^Path = //p' | tail -n +2"));
  EXPECT_EQ(seven, bare);
}

class ImportOf : public ::testing::TestWithParam<testing::Project> {};

// The import must reproduce a.zip's tree exactly, including an empty nested folder and a hidden
// file, with modes 0755 and 0644. keep.md, outside openspec/, must stay untouched.
TEST_P(ImportOf, RestoresAnExportedTreeWithModes) {
  clear_backups();
  TempDir dir;
  BREVORA_MAKE_PROJECT(GetParam(), dir / "a");
  dir.mkdir("a/openspec/empty/deeper");
  dir.write("a/openspec/.hidden", "hidden\n");
  ASSERT_TRUE(export_openspec(Project::open(dir / "a"), dir / "a.zip").has_value());
  dir.write("b/openspec/old.md", "old\n");
  dir.write("b/keep.md", "keep\n");
  Result<void> r = import_openspec(Project::open(dir / "b"), dir / "a.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(dir / "b/openspec"), tree(dir / "a/openspec"));
  sh("diff -r " + quote(dir / "a/openspec") + " " + quote(dir / "b/openspec"));
  EXPECT_EQ(dir.read("b/keep.md"), "keep\n");
  EXPECT_EQ(mode_of(dir / "b/openspec/empty/deeper") & 07777, 0755u);
  EXPECT_EQ(mode_of(dir / "b/openspec/.hidden") & 07777, 0644u);
  // The old folder went into one backup, which holds it whole.
  std::vector<std::string> made = backup_files();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("b-openspec-backup-")) << made[0];
  // Importing the automatic backup brings back b's old tree, old.md alone. This proves the backup
  // held that tree whole.
  ASSERT_TRUE(import_openspec(Project::open(dir / "b"), backups() + "/" + made[0]).has_value());
  EXPECT_EQ(tree(dir / "b/openspec"), std::vector<std::string>{"old.md"});
  // A second import in the same second got a name of its own.
  EXPECT_EQ(backup_files().size(), 2u);
}

// Both parameterized tests run once for the sample project and once for the generated one.
INSTANTIATE_TEST_SUITE_P(Projects, ExportOf, ::testing::Values(testing::Project::kSample, testing::Project::kGenerated),
                         testing::project_name);
INSTANTIATE_TEST_SUITE_P(Projects, ImportOf, ::testing::Values(testing::Project::kSample, testing::Project::kGenerated),
                         testing::project_name);

// Archives from Info-ZIP, 7z, bsdtar and Python with several compression methods, data descriptors
// and forced ZIP64 must all import. Each case rebuilds out.zip from src/ and imports into the same
// project, replacing the previous tree each time.
TEST(Import, ArchivesOfOtherWritersAndTheirAttributes) {
  // As a user whom folder modes bind: the read-only folder of the MS-DOS
  // archive below must not keep the next import from replacing the tree.
  if (testing::ran_as_nobody()) return;
  clear_backups();
  TempDir dir;
  dir.write("src/openspec/specs/a/spec.md", "# A\n");
  dir.write("src/openspec/notes.md", std::string(100000, 'n'));
  struct Case { const char* what; std::string command; };
  const Case cases[] = {
      {"zip deflate", "zip -qr ../out.zip openspec"},
      {"zip stored", "zip -qr0 ../out.zip openspec"},
      {"7z deflate64", "7z a -tzip -mm=Deflate64 ../out.zip openspec >/dev/null"},
      {"7z bzip2", "7z a -tzip -mm=BZip2 ../out.zip openspec >/dev/null"},
      {"7z lzma", "7z a -tzip -mm=LZMA ../out.zip openspec >/dev/null"},
      {"python lzma", "python3 -c 'import zipfile as z; f=z.ZipFile(\"../out.zip\",\"w\",z.ZIP_LZMA); f.write(\"openspec/notes.md\"); f.write(\"openspec/specs/a/spec.md\")'"},
      // Written to a pipe, so each entry's sizes follow its data in a descriptor.
      {"zip streamed", "zip -qr - openspec | cat > ../out.zip"},
      {"python data descriptors", R"(python3 -c '
import sys, zipfile as z
f = z.ZipFile(sys.stdout.buffer, "w", z.ZIP_DEFLATED)
for n in ("openspec/notes.md", "openspec/specs/a/spec.md"): f.write(n)
f.close()' | cat > ../out.zip)"},
      {"python forced ZIP64", R"(python3 -c '
import zipfile as z
f = z.ZipFile("../out.zip", "w", z.ZIP_DEFLATED)
for n in ("openspec/notes.md", "openspec/specs/a/spec.md"):
    with f.open(n, "w", force_zip64=True) as d: d.write(open(n, "rb").read())
f.close()')"},
      {"python forced ZIP64 and data descriptors", R"(python3 -c '
import sys, zipfile as z
f = z.ZipFile(sys.stdout.buffer, "w", z.ZIP_DEFLATED)
for n in ("openspec/notes.md", "openspec/specs/a/spec.md"):
    with f.open(n, "w", force_zip64=True) as d: d.write(open(n, "rb").read())
f.close()' | cat > ../out.zip)"},
      {"7z deflate", "7z a -tzip -mm=Deflate ../out.zip openspec >/dev/null"},
      {"bsdtar deflate", "bsdtar --format zip -cf ../out.zip openspec"},
      {"bsdtar stored", "bsdtar --format zip --options zip:compression=store -cf ../out.zip openspec"},
      {"bsdtar streamed", "bsdtar --format zip -cf - openspec | cat > ../out.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)fs::remove_file(fs::WriteScope::anywhere(), dir / "out.zip");
    // The command runs inside src/, so the archive's names start with openspec/.
    sh("cd " + quote(dir / "src") + " && " + c.command);
    Result<void> r = import_openspec(Project::open(dir / "p"), dir / "out.zip");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(dir.read("p/openspec/notes.md"), std::string(100000, 'n'));
    EXPECT_EQ(dir.read("p/openspec/specs/a/spec.md"), "# A\n");
  }

  // The layout of macOS's Archive Utility: data descriptors, extra fields
  // that differ between the local header and the central record, and the
  // resource forks under __MACOSX/, which stay out.
  // Extended timestamps (0x5455), and in the local header Unix owners (0x7875).
  const std::string local_extra = "5554" "0900" "03" "00000000" "00000000" "7578" "0b00" "01" "04" "f5010000" "04" "14000000";
  const std::string central_extra = "5554" "0500" "03" "00000000";
  // The builder gives each entry a data descriptor and different extra fields in its two headers.
  // Folder entries get mode 040755 and no data; file entries are deflated.
  auto mac = [&](const std::string& name, const std::string& data) -> Json {
    Json e = {{"name", name}, {"descriptor", true}, {"flags", 0}, {"local_extra_hex", local_extra},
              {"central_extra_hex", central_extra}};
    if (name.ends_with("/")) {
      e["external"] = 040755 << 16;
    } else {
      e["method"] = "deflate";
      e["data"] = data;
    }
    return e;
  };
  make_zip(dir, dir / "mac.zip",
           Json::array({mac("openspec/", ""), mac("openspec/notes.md", std::string(100000, 'n')),
                        mac("__MACOSX/", ""), mac("__MACOSX/openspec/", ""),
                        mac("__MACOSX/openspec/._notes.md", std::string("\x05\x16\x07", 3) + "Mac OS X        "),
                        mac("openspec/specs/", ""), mac("openspec/specs/a/", ""),
                        mac("openspec/specs/a/spec.md", "# A\n")}));
  {
    Result<void> r = import_openspec(Project::open(dir / "p"), dir / "mac.zip");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Only the openspec/ entries arrive; everything under __MACOSX/ is left out.
    EXPECT_EQ(tree(dir / "p/openspec"), (std::vector<std::string>{"notes.md", "specs/", "specs/a/", "specs/a/spec.md"}));
    EXPECT_EQ(dir.read("p/openspec/notes.md"), std::string(100000, 'n'));
    EXPECT_EQ(dir.read("p/openspec/specs/a/spec.md"), "# A\n");
  }

  // MS-DOS attributes: a read-only folder whose files come after it, a
  // read-only file, a plain file; and attributes 0 (no mode: the umask's).
  make_zip(dir, dir / "dos.zip",
           Json::array({{{"name", "openspec/ro/"}, {"host", 0}, {"external", 0x11}},
                        {{"name", "openspec/ro/inner.md"}, {"host", 0}, {"external", 0x20}, {"data", "inner"}},
                        {{"name", "openspec/ro-file.md"}, {"host", 0}, {"external", 0x21}, {"data", "ro"}},
                        {{"name", "openspec/dir/"}, {"host", 0}, {"external", 0x10}},
                        {{"name", "openspec/zero.md"}, {"host", 3}, {"external", 0}, {"data", "zero"}},
                        {{"name", "openspec/ntfs.md"}, {"host", 10}, {"external", 0x21}, {"data", "ntfs"}}}));
  // The folder marked read-only still receives inner.md, so folder modes are applied only after
  // the files inside them are written.
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "dos.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(dir.read("p/openspec/ro/inner.md"), "inner");
  EXPECT_EQ(mode_of(dir / "p/openspec/ro") & 07777, 0555u);
  EXPECT_EQ(mode_of(dir / "p/openspec/ro/inner.md") & 07777, 0644u);  // 0664 less the umask
  // Under host 0 the read-only attribute makes a 0444 file.
  EXPECT_EQ(mode_of(dir / "p/openspec/ro-file.md") & 07777, 0444u);
  EXPECT_EQ(mode_of(dir / "p/openspec/dir") & 07777, 0755u);
  EXPECT_EQ(mode_of(dir / "p/openspec/zero.md") & 07777, 0644u);
  // ntfs.md carries the same 0x21 attributes as ro-file.md, but under host 10 it ends with 0644,
  // not 0444.
  EXPECT_EQ(mode_of(dir / "p/openspec/ntfs.md") & 07777, 0644u);

  // XZ and Zstandard entries, and an archive with file entries only.
  make_zip(dir, dir / "tools.zip",
           Json::array({{{"name", "openspec/x/deep/xz.md"}, {"method", "xz"}, {"data", "xz data"}},
                        {{"name", "openspec/zstd.md"}, {"method", "zstd"}, {"data", "zstd data"}}}));
  // An archive with file entries only still yields the folders on their paths, x/ and x/deep/.
  r = import_openspec(Project::open(dir / "p"), dir / "tools.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(dir / "p/openspec"), (std::vector<std::string>{"x/", "x/deep/", "x/deep/xz.md", "zstd.md"}));
  EXPECT_EQ(dir.read("p/openspec/x/deep/xz.md"), "xz data");
  EXPECT_EQ(dir.read("p/openspec/zstd.md"), "zstd data");
}

// The names below `folder`, each as its bytes in hex with its file's
// contents, sorted: names that are not UTF-8 compared byte for byte.
std::vector<std::string> names_and_contents(const std::string& folder) {
  // Each name becomes two hex digits per byte, high nibble first, so byte 0xFF reads "ff". Sorting
  // then compares names byte for byte whatever their encoding.
  std::vector<std::string> out;
  Result<fs::DirListing> items = fs::list_dir(folder);
  if (!items) return {"cannot list " + folder};
  for (const fs::DirEntry& item : *items) {
    std::string hex;
    for (unsigned char c : item.name) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    Result<std::string> data = fs::read_bytes(item.path);
    // An unreadable entry is recorded as the word "unreadable" instead of ending the listing.
    out.push_back(hex + " " + (data ? *data : "unreadable"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Two names that are not valid UTF-8 and one that is must survive export, external extraction,
// import, the automatic backup and a restore from that backup, byte for byte.
TEST(Export, NamesThatAreNotUtf8RoundTripByteForByte) {
  clear_backups();
  TempDir dir;
  const std::string ff = "\xFFnotes.md", fe = "\xFEnotes.md";
  dir.write("a/openspec/changes/" + ff, "ff\n");
  dir.write("a/openspec/changes/" + fe, "fe\n");
  dir.write("a/openspec/changes/ünï.md", "utf-8\n");
  // This is the reference listing; every later tree must match it.
  const std::vector<std::string> want = names_and_contents(dir / "a/openspec/changes");
  ASSERT_EQ(want.size(), 3u);
  ASSERT_TRUE(export_openspec(Project::open(dir / "a"), dir / "a.zip").has_value());

  // Info-ZIP lists the two names apart, as their bytes, and extracts them as
  // such; its own rule for names on Unix keeps bytes 0x80 to 0xFE only, so
  // the name with 0xFF is extracted through libarchive as well.
  std::vector<std::string> listed = sorted_lines(sh("unzip -Z1 " + quote(dir / "a.zip")));
  EXPECT_EQ(listed, (std::vector<std::string>{"openspec/changes/", "openspec/changes/ünï.md", "openspec/changes/" + fe,
                                              "openspec/changes/" + ff}));
  sh("mkdir " + quote(dir / "unzip") + " && cd " + quote(dir / "unzip") + " && unzip -q ../a.zip");
  EXPECT_EQ(dir.read("unzip/openspec/changes/" + fe), "fe\n");
  EXPECT_EQ(dir.read("unzip/openspec/changes/ünï.md"), "utf-8\n");
  sh("mkdir " + quote(dir / "bsdtar") + " && cd " + quote(dir / "bsdtar") + " && bsdtar -xf ../a.zip");
  EXPECT_EQ(names_and_contents(dir / "bsdtar/openspec/changes"), want);

  // An import restores both; the automatic backup before the next import
  // holds both, and restoring it brings both back.
  ASSERT_TRUE(import_openspec(Project::open(dir / "b"), dir / "a.zip").has_value());
  // b had no openspec/ before, so this import makes no backup. The next import, of z.zip, saves
  // this tree as the only backup.
  EXPECT_EQ(names_and_contents(dir / "b/openspec/changes"), want);
  dir.write("z/openspec/other.md", "other\n");
  ASSERT_TRUE(export_openspec(Project::open(dir / "z"), dir / "z.zip").has_value());
  ASSERT_TRUE(import_openspec(Project::open(dir / "b"), dir / "z.zip").has_value());
  std::vector<std::string> made = backup_files();
  ASSERT_EQ(made.size(), 1u);
  // Restoring that backup into a new project c must bring back all three names unchanged.
  ASSERT_TRUE(import_openspec(Project::open(dir / "c"), backups() + "/" + made[0]).has_value());
  EXPECT_EQ(names_and_contents(dir / "c/openspec/changes"), want);
}

// Names without the UTF-8 flag, from host 0 and from host 11, are read as code page 437 and
// written out as UTF-8 names.
TEST(Import, CodePage437NamesOfMsDosArchivesBecomeUtf8) {
  TempDir dir;
  // "openspec/" 0x81 "ber.md" and "openspec/caf" 0x82 ".md", unflagged, as
  // MS-DOS and Windows writers store them.
  make_zip(dir, dir / "dos.zip",
           Json::array({{{"raw_name_hex", "6f70656e737065632f816265722e6d64"}, {"flags", 0}, {"host", 0},
                         {"external", 0x20}, {"data", "dos"}},
                        {{"raw_name_hex", "6f70656e737065632f636166822e6d64"}, {"flags", 0}, {"host", 11},
                         {"external", 0x20}, {"data", "ntfs"}}}));
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "dos.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(dir / "p/openspec"), (std::vector<std::string>{"café.md", "über.md"}));
  EXPECT_EQ(dir.read("p/openspec/über.md"), "dos");
  EXPECT_EQ(dir.read("p/openspec/café.md"), "ntfs");
}

// The result of in_child.
struct ChildRun {
  // A child's error text, or a note of an abnormal exit; empty means success.
  std::string error;  // "" on success
  // Peak resident size of the child as wait4 reports it, in KiB on Linux.
  long max_rss_kib = 0;
};

// Runs `body` in a child process, after `setup` there (which answers an
// error text or ""), and answers its error text and its peak resident size.
ChildRun in_child(const std::function<std::string()>& setup, const std::function<Result<void>()>& body) {
  // The child sends its error text through the pipe, and the parent reads until end of file.
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string error = setup();
    if (error.empty()) {
      Result<void> r = body();
      // An error with empty text becomes "failed", so a failure can never read as success.
      if (!r) error = r.error().empty() ? "failed" : r.error();
    }
    // A failed write exits with status 2, which the parent reports through the status check.
    if (::write(fds[1], error.data(), error.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRun run;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.error.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // wait4 returns the child's resource use along with its status, and that includes the peak
  // resident size.
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // Any exit other than a normal status 0, including death by a signal, appends the raw status to
  // the error text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.error += "child ended with status " + std::to_string(status);
  run.max_rss_kib = usage.ru_maxrss;
  return run;
}

// Runs `body` as an unprivileged user when the tests run as root (whose
// writes no folder mode stops), `owned_folder` then given to that user but
// for `kept_by_root` below it; answers its error text, "" on success.
std::string as_unprivileged(const std::string& owned_folder, const std::function<Result<void>()>& body,
                            const std::string& kept_by_root = "") {
  // A non-root run executes the body in this process, because folder modes already bind the
  // current user.
  if (::geteuid() != 0) {
    Result<void> r = body();
    return r ? "" : r.error();
  }
  // The whole folder goes to uid and gid 65534 so the dropped user can write there. kept_by_root
  // is then handed back to root to put one folder out of that user's reach.
  sh("chown -R 65534:65534 " + quote(owned_folder));
  if (!kept_by_root.empty()) sh("chown 0:0 " + quote(kept_by_root));
  auto drop = [&]() -> std::string {
    // The group is dropped before the user; once the user id is no longer root, setgid would be
    // refused. HOME moves to owned_folder/home so backups land where the user can write. Tests
    // create that folder first.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return "cannot drop privileges";
    ::setenv("HOME", (owned_folder + "/home").c_str(), 1);
    return "";
  };
  // Root's path always runs in a child, so the process under test keeps its root rights for later
  // tests.
  return in_child(drop, body).error;
}

// The names in the project folder that an import made for itself.
std::vector<std::string> staging_names(const std::string& project) {
  // tree gives relative paths, so a staging folder's contents also start with its prefix. Any
  // leftover at all makes the list non-empty.
  std::vector<std::string> out;
  for (const std::string& name : tree(project))
    if (name.starts_with(kStagingPrefix) || name.starts_with(kSetAsidePrefix)) out.push_back(name);
  return out;
}

// Folders marked 0555 and 0500 in the archive still receive their files, and every mode ends up
// exactly as stored. The tree is imported as the unprivileged user, whom those modes bind.
TEST(Import, AReadOnlyFolderEntryDoesNotKeepLaterFilesOut) {
  TempDir dir;
  dir.write("p/openspec/old.md", "old");
  dir.mkdir("home");
  make_zip(dir, dir / "ro.zip",
           Json::array({{{"name", "openspec/"}, {"external", 040555u << 16}},
                        {{"name", "openspec/locked/"}, {"external", 040555u << 16}},
                        {{"name", "openspec/locked/inner/"}, {"external", 040500u << 16}},
                        {{"name", "openspec/locked/inner/a.md"}, {"data", "a"}},
                        {{"name", "openspec/locked/b.md"}, {"external", 0100444u << 16}, {"data", "b"}}}));
  // dir/home was created above so that the dropped user's backups have somewhere to go.
  std::string error = as_unprivileged(dir.path(), [&] { return import_openspec(Project::open(dir / "p"), dir / "ro.zip"); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(dir.read("p/openspec/locked/inner/a.md"), "a");
  EXPECT_EQ(dir.read("p/openspec/locked/b.md"), "b");
  EXPECT_EQ(mode_of(dir / "p/openspec") & 07777, 0555u);
  EXPECT_EQ(mode_of(dir / "p/openspec/locked") & 07777, 0555u);
  EXPECT_EQ(mode_of(dir / "p/openspec/locked/inner") & 07777, 0500u);
  EXPECT_EQ(mode_of(dir / "p/openspec/locked/b.md") & 07777, 0444u);
}

// The old tree has 60 changes folders plus specs and a project file. It checks four outcomes: a
// plain replacement, a tree with read-only folders, a project folder that cannot be renamed in,
// and a subfolder owned by another user.
TEST(Import, TheOldTreeGoesWholeOrTheFirstFailureIsAnswered) {
  TempDir dir;
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
  // Each call writes the same old tree again, so every case starts from an identical set-up.
  auto old_tree = [&] {
    for (int i = 0; i < 60; ++i)
      dir.write("p/openspec/changes/archive/c" + std::to_string(i) + "/specs/a/spec.md", "# A\n");
    dir.write("p/openspec/specs/s/spec.md", "# S\n");
    dir.write("p/openspec/project.md", "# P\n");
  };
  clear_backups();
  old_tree();
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "new.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(dir / "p/openspec"), std::vector<std::string>{"new.md"});

  // Read-only folders of the tree's owner are emptied all the same.
  sh("rm -rf " + quote(dir / "p"));
  old_tree();
  dir.mkdir("home");
  ::chmod((dir / "p/openspec/changes/archive/c33/specs").c_str(), 0555);
  ::chmod((dir / "p/openspec/changes").c_str(), 0555);
  // The 0555 folders belong to the user running the import, and they are still emptied. Nothing
  // other than the new openspec/ remains in p.
  std::string error = as_unprivileged(dir.path(), [&] { return import_openspec(Project::open(dir / "p"), dir / "new.zip"); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree(dir / "p"), (std::vector<std::string>{"openspec/", "openspec/new.md"}));

  // A project folder that takes no new name keeps the old tree whole.
  remove_tree(dir / "p");
  old_tree();
  ::chmod((dir / "p").c_str(), 0555);
  // With p at 0555 no staging name can be made inside it. The import fails before touching
  // openspec/, and p's mode is restored so later cleanup can remove it.
  error = as_unprivileged(dir.path(), [&] { return import_openspec(Project::open(dir / "p"), dir / "new.zip"); });
  ::chmod((dir / "p").c_str(), 0755);
  EXPECT_EQ(error, "Failed to remove existing openspec: Permission denied (os error 13)");
  // The deepest old folder is still there, and no staging or set-aside name was left behind.
  EXPECT_TRUE(fs::is_dir(dir / "p/openspec/changes/archive/c59/specs/a"));
  EXPECT_EQ(staging_names(dir / "p"), std::vector<std::string>{});

  // Another user's folder stops the removal: the new tree is in place, so
  // the import has succeeded, and what is left of the old one waits beside
  // it for the next import.
  if (::geteuid() != 0) return;  // only root can make a folder of another user
  sh("rm -rf " + quote(dir / "p"));
  old_tree();
  ::chmod((dir / "p/openspec/changes/archive/c33/specs").c_str(), 0555);
  // The third argument gives c33/specs back to root, so the dropped user can neither empty nor
  // remove it.
  error = as_unprivileged(
      dir.path(), [&] { return import_openspec(Project::open(dir / "p"), dir / "new.zip"); },
      dir / "p/openspec/changes/archive/c33/specs");
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree(dir / "p/openspec"), std::vector<std::string>{"new.md"});
  std::vector<std::string> left = staging_names(dir / "p");
  ASSERT_FALSE(left.empty());
  // The remnant's top-level name is the part of the first leftover path before its first "/".
  std::string remnant = left[0].substr(0, left[0].find('/'));
  EXPECT_TRUE(remnant.starts_with(kStagingPrefix)) << remnant;
  // The folder root kept, with its contents, survives inside the staging remnant.
  EXPECT_TRUE(fs::is_dir(dir / ("p/" + remnant + "/changes/archive/c33/specs/a")));
}

// Every entry that names an absolute path, holds a NUL, contains a ".." part, or lies outside
// openspec/ is dropped, even one whose ".." would lead back inside openspec/. "." and empty parts
// are tolerated, so ".//good.md" lands as good.md.
TEST(Import, HostileNamesNeverLeaveTheFolder) {
  clear_backups();
  TempDir dir;
  dir.write("p/README.md", "original readme\n");
  dir.write("p/openspec/old.md", "old\n");
  std::string abs_target = dir / "abs-pwned.md";
  make_zip(dir, dir / "hostile.zip",
           Json::array({{{"name", abs_target}, {"data", "abs"}},
                        {{"name", std::string("openspec/nul\0.md", 16)}, {"data", "nul"}},
                        {{"name", "../climb.md"}, {"data", "climb"}},
                        {{"name", "openspec/../../climb2.md"}, {"data", "climb"}},
                        {{"name", "openspec/../NOTES.md"}, {"data", "notes"}},
                        {{"name", "README.md"}, {"data", "replaced"}},
                        {{"name", "other/x.md"}, {"data", "other"}},
                        {{"name", "openspec/link"}, {"external", 0120777u << 16}, {"data", "../../README.md"}},
                        {{"name", "openspec/./sub/../inner-climb.md"}, {"data", "inner"}},
                        {{"name", "openspec/.//good.md"}, {"data", "good"}},
                        {{"name", "openspec/inner.zip"}, {"data", "PK not really"}}}));
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "hostile.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Listing the whole test folder shows that no file appeared next to p either.
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"hostile.zip", "p/", "p/README.md", "p/openspec/",
                                                         "p/openspec/good.md", "p/openspec/inner.zip",
                                                         "p/openspec/link"}));
  EXPECT_EQ(dir.read("p/README.md"), "original readme\n");
  EXPECT_EQ(dir.read("p/openspec/good.md"), "good");
  // A link entry becomes a plain 0644 file holding the link's text.
  EXPECT_FALSE(fs::is_symlink(dir / "p/openspec/link"));
  // The link's target text is stored as the file's contents, so it points nowhere and cannot reach
  // README.md.
  EXPECT_EQ(dir.read("p/openspec/link"), "../../README.md");
  EXPECT_EQ(mode_of(dir / "p/openspec/link") & 07777, 0644u);
}

// An entry whose path passes through any name other than openspec/, such as a linked folder or a
// new top-level folder, is dropped even when its ".." parts would lead back into openspec/.
TEST(Import, ALinkedFolderInTheProjectLeadsNoEntryOutside) {
  clear_backups();
  TempDir dir;
  dir.mkdir("elsewhere/outside");
  dir.write("p/openspec/old.md", "old\n");
  sh("ln -s ../elsewhere/outside " + quote(dir / "p/linkdir"));
  make_zip(dir, dir / "escape.zip",
           Json::array({{{"name", "linkdir/../openspec/escaped.md"}, {"data", "escaped"}},
                        {{"name", "newtop/../openspec/a.md"}, {"data", "a"}},
                        {{"name", "openspec/x/../../linkdir/../openspec/b.md"}, {"data", "b"}},
                        {{"name", "openspec/kept.md"}, {"data", "kept"}}}));
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "escape.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The folder linkdir points to stays empty, so nothing was written through the link.
  EXPECT_EQ(tree(dir / "elsewhere"), std::vector<std::string>{"outside/"});
  EXPECT_EQ(tree(dir / "p"), (std::vector<std::string>{"linkdir", "openspec/", "openspec/kept.md"}));
}

// Imported modes are limited to permission bits masked by the umask. With umask 077, 0777 becomes
// 0700 and 0666 becomes 0600, and the setuid bit of setuid.sh is dropped either way. DOS
// attributes and link entries give 0666 before the mask.
TEST(Import, ModesNeverGrantMoreThanTheUmask) {
  clear_backups();
  TempDir dir;
  make_zip(dir, dir / "modes.zip",
           Json::array({{{"name", "openspec/open/"}, {"external", 040777u << 16}},
                        {{"name", "openspec/open/all.md"}, {"external", 0100666u << 16}, {"data", "all"}},
                        {{"name", "openspec/setuid.sh"}, {"external", 0104777u << 16}, {"data", "#!/bin/sh"}},
                        {{"name", "openspec/dos.md"}, {"host", 0}, {"external", 0x20}, {"data", "dos"}},
                        {{"name", "openspec/link"}, {"external", 0120777u << 16}, {"data", "target"}}}));
  struct Case { mode_t umask; std::vector<std::pair<const char*, uint32_t>> want; };
  const Case cases[] = {
      {022, {{"open", 0755}, {"open/all.md", 0644}, {"setuid.sh", 0755}, {"dos.md", 0644}, {"link", 0644}}},
      {077, {{"open", 0700}, {"open/all.md", 0600}, {"setuid.sh", 0700}, {"dos.md", 0600}, {"link", 0600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    // The process umask is set for the import and restored right after, before any assertion can
    // end the case early.
    mode_t before = ::umask(c.umask);
    Result<void> r = import_openspec(Project::open(dir / "p"), dir / "modes.zip");
    ::umask(before);
    ASSERT_TRUE(r.has_value()) << r.error();
    for (const auto& [path, mode] : c.want) EXPECT_EQ(mode_of(dir / ("p/openspec/" + std::string(path))) & 07777, mode) << path;
  }
}

// The old tree, the archive included, is replaced, so the archive must be read in full before its
// file is removed. The result holds neither a.zip nor extra.md.
TEST(Import, AnArchiveKeptInsideTheFolderStillImports) {
  clear_backups();
  TempDir dir;
  dir.write("p/openspec/specs/a/spec.md", "# A\n");
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), dir / "a.zip").has_value());
  sh("mv " + quote(dir / "a.zip") + " " + quote(dir / "p/openspec/a.zip"));
  dir.write("p/openspec/extra.md", "extra");
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "p/openspec/a.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(tree(dir / "p/openspec"), (std::vector<std::string>{"specs/", "specs/a/", "specs/a/spec.md"}));
}

// A size limit on the files the process writes, as a full disk would set one.
std::string small_disk() {
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored above, so a write past the 20000-byte limit fails with EFBIG ("File too
  // large") instead of killing the child.
  struct rlimit limit {20000, 20000};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "setrlimit failed";
}

// Each failure must leave the project as it was: openspec/ byte for byte and with the same file
// id, nothing new beside it, and a backup only where the failure came after the backup step.
TEST(Import, AFailedImportLeavesTheFolderAsItWas) {
  TempDir dir;
  dir.write("garbage.zip", "this is not a zip archive, only some text\n");
  dir.mkdir("folder.zip");
  // The middle entry carries a wrong checksum, so the failure falls between two entries that do
  // extract.
  make_zip(dir, dir / "damaged.zip",
           Json::array({{{"name", "openspec/first.md"}, {"data", "first"}},
                        {{"name", "openspec/bad.md"}, {"method", "deflate"}, {"data", "bad bytes"}, {"bad_crc", true}},
                        {{"name", "openspec/after.md"}, {"data", "after"}}}));
  make_zip(dir, dir / "elsewhere.zip",
           Json::array({{{"name", "docs/a.md"}, {"data", "a"}}, {{"name", "openspec/../b.md"}, {"data", "b"}}}));
  // A file named x followed by x/y.md forces a failure partway through extraction.
  make_zip(dir, dir / "file-then-folder.zip",
           Json::array({{{"name", "openspec/first.md"}, {"data", "first"}},
                        {{"name", "openspec/x"}, {"data", "x"}},
                        {{"name", "openspec/x/y.md"}, {"data", "y"}}}));
  make_zip(dir, dir / "folder-then-file.zip",
           Json::array({{{"name", "openspec/x/"}}, {{"name", "openspec/x"}, {"data", "x"}}}));
  // The second entry declares 10 bytes but inflates to 3000000, and it must be stopped at the
  // mismatch.
  make_zip(dir, dir / "liar.zip",
           Json::array({{{"name", "openspec/first.md"}, {"data", "first"}},
                        {{"name", "openspec/liar.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 3000000},
                         {"declared_size", 10}}}));
  make_zip(dir, dir / "long-name.zip",
           Json::array({{{"name", "openspec/first.md"}, {"data", "first"}},
                        {{"name", "openspec/" + std::string(300, 'n') + ".md"}, {"data", "long"}}}));
  // big.zip inflates to 100000 bytes, well past the 20000-byte limit that small_disk sets for the
  // full-disk case.
  make_zip(dir, dir / "big.zip",
           Json::array({{{"name", "openspec/first.md"}, {"data", "first"}},
                        {{"name", "openspec/big.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 100000}}}));

  struct Case {
    const char* what;
    std::string zip;
    std::function<void()> setup;
    const char* error;
    // True when the import gets past its backup step before failing, so one backup is expected
    // whenever openspec/ existed.
    bool backup_made;
    // Runs the import in a child under small_disk, since a file size limit set here would bind the
    // rest of the test process.
    bool full_disk = false;
  };
  // No file system takes a name part of more than 255 bytes: refused before anything is written.
  const std::string long_name_refusal =
      "The archive holds a name with a part longer than 255 bytes: openspec/" + std::string(191, 'n') + "...";
  // The long name's refusal shows "openspec/" (9 bytes) plus 191 bytes, the first 200 bytes of the
  // name, then "...".
  const Case cases[] = {
      {"missing archive", dir / "missing.zip", nullptr, "ZIP file does not exist", false},
      {"not an archive", dir / "garbage.zip", nullptr,
       "Failed to read ZIP file: invalid ZIP archive: no end of central directory record", false},
      {"a folder", dir / "folder.zip", nullptr, "Failed to open ZIP file: Is a directory (os error 21)", false},
      {"backup folder blocked", dir / "big.zip", [] { sh("mkdir -p \"$HOME\" && : > \"$HOME/.brevora\""); },
       "Failed to create backup directory: File exists (os error 17)", false},
      {"nothing under openspec/", dir / "elsewhere.zip", nullptr, "The archive holds no openspec/ folder", false},
      {"damaged entry", dir / "damaged.zip", nullptr, "invalid checksum for entry \"openspec/bad.md\"", true},
      {"a file, then a folder of its name", dir / "file-then-folder.zip", nullptr, "Not a directory (os error 20)",
       true},
      {"a folder, then a file of its name", dir / "folder-then-file.zip", nullptr, "Is a directory (os error 21)",
       true},
      {"an entry that inflates past its size", dir / "liar.zip", nullptr,
       "size mismatch for entry \"openspec/liar.md\"", true},
      {"a 300-byte name", dir / "long-name.zip", nullptr, long_name_refusal.c_str(), false},
      {"a full disk", dir / "big.zip", nullptr, "File too large (os error 27)", true, true},
  };
  // The failures while extracting, again where there was no openspec/ yet.
  for (bool had_openspec : {true, false}) {
    for (const Case& c : cases) {
      // Cases that fail before any backup run only with an existing openspec/; the second pass
      // repeats only the failures during extraction.
      if (!had_openspec && !c.backup_made) continue;
      SCOPED_TRACE(std::string(c.what) + (had_openspec ? "" : ", no openspec/ before"));
      clear_backups();
      sh("rm -rf " + quote(dir / "p") + " " + quote(dir / "before"));
      dir.write("p/README.md", "readme");
      if (had_openspec) {
        dir.write("p/openspec/specs/a/spec.md", "# A\n");
        dir.write("p/openspec/project.md", "# P\n");
        dir.mkdir("p/openspec/changes/archive");
        // cp -a keeps modes and times, so the diff below compares against the tree exactly as it
        // was.
        sh("cp -a " + quote(dir / "p/openspec") + " " + quote(dir / "before"));
      }
      // When openspec/ is absent this holds an error, and it is never compared.
      Result<fs::FileId> folder = fs::file_id(dir / "p/openspec");
      if (c.setup) c.setup();
      // The import runs in a child only for the full-disk case; the others run here.
      std::string error = c.full_disk ? in_child(small_disk, [&] { return import_openspec(Project::open(dir / "p"), c.zip); }).error
                                      : error_of(import_openspec(Project::open(dir / "p"), c.zip));
      EXPECT_EQ(error, c.error);
      // The folder itself stays, byte for byte, and nothing lies beside it.
      if (had_openspec) {
        sh("diff -r " + quote(dir / "before") + " " + quote(dir / "p/openspec"));
        // Same file id: the folder is the original, not a copy put back in its place.
        EXPECT_EQ(fs::file_id(dir / "p/openspec"), folder);
      }
      std::vector<std::string> top;
      Result<fs::DirListing> items = fs::list_dir(dir / "p");
      for (const auto& item : *items) top.push_back(item.name);
      std::sort(top.begin(), top.end());
      std::vector<std::string> want{"README.md"};
      if (had_openspec) want.push_back("openspec");
      EXPECT_EQ(top, want);
      // A backup exists only when the failure came after the backup step and there was a tree to
      // save.
      EXPECT_EQ(backup_files().size(), c.backup_made && had_openspec ? 1u : 0u);
    }
  }

  // Without an openspec/ folder no backup is made.
  clear_backups();
  // p is left from the last case, README.md alone, so this import has no openspec/ to back up.
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
  ASSERT_TRUE(import_openspec(Project::open(dir / "p"), dir / "new.zip").has_value());
  EXPECT_EQ(tree(dir / "p"), (std::vector<std::string>{"README.md", "openspec/", "openspec/new.md"}));
  EXPECT_TRUE(backup_files().empty());
}

// The child's side of a kill: the step its import stops at, and where it
// says that it got there.
const char* g_stop_at = "";
// Set in the child before the import starts, and read by stop_at_step each time a point is
// reached.
int g_report_fd = -1;

// A point whose name differs from g_stop_at returns at once. The chosen point reports its name and
// then waits in pause until SIGKILL ends the child.
void stop_at_step(const char* step) {
  if (std::strcmp(step, g_stop_at) != 0) return;
  if (::write(g_report_fd, step, std::strlen(step)) < 0) ::_exit(2);
  for (;;) ::pause();
}

// Imports in a child process that stops at the point `step` (import_points.h),
// and kills it there.
// Answers "" once it was killed there, else where the child got.
std::string import_killed_at(const std::string& project, const std::string& zip, const char* step,
                             bool refuse_exchange) {
  // The child's first write is either the step's name or "finished: ..." when the import never
  // reached that step.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_stop_at = step;
    g_report_fd = fds[1];
    // Both settings are global for the child and must be in place before import_openspec begins.
    import_points_refuse_exchange(refuse_exchange);
    import_points_watch(stop_at_step);
    Result<void> r = import_openspec(Project::open(project), zip);
    std::string end = "finished: " + (r ? std::string("done") : r.error());
    if (::write(fds[1], end.data(), end.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[512];
  // A single read takes the first report. The child is killed whatever it said, so no case can
  // leave it running.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::string reached = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "nothing";
  // Any answer other than "" tells how far the child got, which the assertion prints.
  return reached == step ? "" : reached;
}

// A kill at any point must leave the old tree or the new one. Without exchange, a kill after "set
// aside" leaves neither, but the next import mends first, even one that then fails for a missing
// archive. The import after that must run to its end.
TEST(Import, AKilledImportLeavesTheOldOrTheNewTree) {
  // The read-only specs folder of the old tree would bind the dropped user.
  if (testing::ran_as_nobody()) return;  // the old tree's read-only folder binds
  TempDir dir;
  make_zip(dir, dir / "new.zip",
           Json::array({{{"name", "openspec/new.md"}, {"data", "new"}},
                        {{"name", "openspec/specs/b/"}, {"external", 040555u << 16}},
                        {{"name", "openspec/specs/b/spec.md"}, {"data", "# B\n"}}}));
  const std::vector<std::string> old_tree{"old.md", "specs/", "specs/a/", "specs/a/spec.md"};
  const std::vector<std::string> new_tree{"new.md", "specs/", "specs/b/", "specs/b/spec.md"};
  const std::vector<std::string> none{};
  struct Case {
    const char* step;
    bool refuse_exchange;
    bool had_openspec;
    // The reference vectors are bound by reference so the test can check which of them was chosen
    // by address.
    const std::vector<std::string>& after_kill;      // at openspec/; none: nothing there
    const std::vector<std::string>& after_recovery;  // once the next import began
  };
  // With exchange, the kill leaves the old tree until "swapped" and the new tree after it. With
  // two renames, a kill at "set aside" leaves no openspec/ until recovery brings the old tree
  // back.
  const Case cases[] = {
      {"entry written", false, true, old_tree, old_tree},
      {"extracted", false, true, old_tree, old_tree},
      {"swapped", false, true, new_tree, new_tree},
      {"entry written", true, true, old_tree, old_tree},
      {"set aside", true, true, none, old_tree},
      {"swapped", true, true, new_tree, new_tree},
      {"entry written", false, false, none, none},
      {"extracted", true, false, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.refuse_exchange ? ", no exchange" : "") +
                 (c.had_openspec ? "" : ", no openspec/ before"));
    clear_backups();
    remove_tree(dir / "p");
    dir.write("p/README.md", "readme");
    if (c.had_openspec) {
      dir.write("p/openspec/old.md", "old");
      dir.write("p/openspec/specs/a/spec.md", "# A\n");
      ::chmod((dir / "p/openspec/specs").c_str(), 0555);
    }
    ASSERT_EQ(import_killed_at(dir / "p", dir / "new.zip", c.step, c.refuse_exchange), "");
    EXPECT_EQ(tree(dir / "p/openspec"), c.after_kill);
    // Comparing addresses against none tells a missing openspec/ from an existing empty one, which
    // an empty vector alone cannot.
    EXPECT_EQ(fs::lexists(dir / "p/openspec"), &c.after_kill != &none);
    // Each kill must leave a staging or set-aside name; otherwise the case would not test recovery
    // at all.
    EXPECT_FALSE(staging_names(dir / "p").empty()) << "the kill left nothing to mend";

    // The next import mends first, whatever it is asked.
    EXPECT_EQ(import_openspec(Project::open(dir / "p"), dir / "missing.zip").error(), "ZIP file does not exist");
    EXPECT_EQ(tree(dir / "p/openspec"), c.after_recovery);
    EXPECT_EQ(fs::lexists(dir / "p/openspec"), &c.after_recovery != &none);
    EXPECT_EQ(staging_names(dir / "p"), std::vector<std::string>{});

    // And an import that runs to its end puts the new tree in place.
    import_points_refuse_exchange(c.refuse_exchange);
    Result<void> r = import_openspec(Project::open(dir / "p"), dir / "new.zip");
    // The refusal is reset right away so later imports in the process use the exchange again.
    import_points_refuse_exchange(0);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(tree(dir / "p/openspec"), new_tree);
    EXPECT_EQ(staging_names(dir / "p"), std::vector<std::string>{});
    EXPECT_EQ(dir.read("p/README.md"), "readme");
    // The killed import saved the old tree first, as did this one the tree it found.
    EXPECT_EQ(backup_files().size(), (c.had_openspec ? 1u : 0u) + (&c.after_recovery != &none ? 1u : 0u));
  }
}

// The inotify watch on p must see the name openspec leave once and come back once, whether one
// exchange or two renames swap the trees.
TEST(Import, AWatcherOfTheProjectSeesOpenspecLeaveThenComeBack) {
  clear_backups();
  TempDir dir;
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
  for (bool refuse_exchange : {false, true}) {
    SCOPED_TRACE(refuse_exchange ? "two renames" : "one exchange");
    remove_tree(dir / "p");
    dir.write("p/openspec/old.md", "old");
    // IN_NONBLOCK makes read fail once the queue is empty, which ends the loop below. Every event
    // from the finished import is already queued.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, (dir / "p").c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM), 0);
    import_points_refuse_exchange(refuse_exchange);
    Result<void> r = import_openspec(Project::open(dir / "p"), dir / "new.zip");
    import_points_refuse_exchange(0);
    ASSERT_TRUE(r.has_value()) << r.error();
    // What a watcher that follows the name "openspec" is told, in order.
    std::vector<std::string> seen;
    // The buffer is aligned for inotify_event so its headers can be read in place.
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // Only events that name "openspec" count; staging names appear in the same stream and are
        // ignored.
        if (e->len > 0 && std::strcmp(e->name, "openspec") == 0)
          seen.push_back(e->mask & (IN_MOVED_TO | IN_CREATE) ? "in" : "out");
        // Each event is a fixed header followed by len bytes of name, so the next event starts
        // right after them.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::close(fd);
    EXPECT_EQ(seen, (std::vector<std::string>{"out", "in"}));
    EXPECT_EQ(tree(dir / "p"), (std::vector<std::string>{"openspec/", "openspec/new.md"}));
  }
}

// The backup's name is the folder name plus 38 bytes ("-openspec-backup-", 17 bytes of date and
// time, ".zip"). 230 + 38 = 268 goes past the 255-byte limit on a name part, so the backup fails
// and old.md stays.
TEST(Import, FailuresWhileTheOldFolderIsSavedOrRemoved) {
  TempDir dir;
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));

  // A folder name long enough that the backup's name exceeds the limit.
  clear_backups();
  std::string long_name(230, 'n');
  dir.write(long_name + "/openspec/old.md", "old");
  Result<void> r = import_openspec(Project::open(dir / long_name), dir / "new.zip");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to create backup file: File name too long (os error 36)");
  EXPECT_EQ(dir.read(long_name + "/openspec/old.md"), "old");

  // A file where the folder should be: saved (as nothing), then not removable.
  clear_backups();
  // A file where openspec/ should be is backed up first and then fails to be removed as a folder,
  // with ENOTDIR. The file stays, and one backup exists.
  dir.write("f/openspec", "a file");
  r = import_openspec(Project::open(dir / "f"), dir / "new.zip");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to remove existing openspec: Not a directory (os error 20)");
  EXPECT_EQ(dir.read("f/openspec"), "a file");
  EXPECT_EQ(backup_files().size(), 1u);
}

// Every file in `folder` whose name starts with a dot: what a failed write
// may leave behind.
std::vector<std::string> hidden_files(const std::string& folder) {
  // tree gives relative paths, so only entries at the top of the folder can start with ".".
  std::vector<std::string> out;
  for (const std::string& name : tree(folder))
    if (name.starts_with(".")) out.push_back(name);
  return out;
}

// The export writes a new archive beside the target and puts it in place only once complete. A
// failed write leaves the old file and nothing hidden, the new file keeps the old one's mode, a
// link at the target survives, and anything that is not a regular file is refused.
TEST(Export, ReplacesTheTargetOnlyOnceTheNewArchiveIsComplete) {
  TempDir dir;
  dir.write("p/openspec/a.md", std::string(3000, 'a'));
  dir.mkdir("out");
  dir.write("out/old.zip", "the previous archive");
  ::chmod((dir / "out/old.zip").c_str(), 0600);

  // A write that fails part way (the file size limit) leaves the old archive.
  auto limit = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes is less than any complete archive of a.md, so the write fails before the archive
    // can be finished.
    struct rlimit small {100, 100};
    return ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? "" : "setrlimit failed";
  };
  ChildRun cut = in_child(limit, [&] { return export_openspec(Project::open(dir / "p"), dir / "out/old.zip"); });
  // The error comes from the finalizing step, and the old archive must still read the same.
  EXPECT_EQ(cut.error, "Failed to finalize ZIP: File too large (os error 27)");
  EXPECT_EQ(dir.read("out/old.zip"), "the previous archive");
  EXPECT_EQ(hidden_files(dir / "out"), std::vector<std::string>{});

  // A complete one replaces it and keeps its mode.
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), dir / "out/old.zip").has_value());
  EXPECT_EQ(entries_of(dir / "out/old.zip").size(), 1u);
  // The old file's 0600 survives the replacement instead of becoming a new default mode.
  EXPECT_EQ(mode_of(dir / "out/old.zip") & 07777, 0600u);
  EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{"old.zip"});

  // A link at the target stays; the archive is written to its target.
  dir.mkdir("real");
  // The link is relative to out/, so it points at real/linked.zip, which does not exist yet.
  sh("ln -s ../real/linked.zip " + quote(dir / "out/link.zip"));
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), dir / "out/link.zip").has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "out/link.zip"));
  EXPECT_EQ(entries_of(dir / "real/linked.zip").size(), 1u);

  // An archive written into the folder itself is not archived into itself.
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), dir / "p/openspec/self.zip").has_value());
  // The second export finds the first self.zip inside the folder and archives it. The archive
  // being written is not among the entries, and no file of its own is left behind.
  ASSERT_TRUE(export_openspec(Project::open(dir / "p"), dir / "p/openspec/self.zip").has_value());
  std::vector<std::string> names;
  for (const auto& e : entries_of(dir / "p/openspec/self.zip")) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"openspec/a.md", "openspec/self.zip"}));
  EXPECT_EQ(tree(dir / "p/openspec"), (std::vector<std::string>{"a.md", "self.zip"}));

  // What is not a regular file is never replaced.
  dir.mkdir("out/folder.zip");
  // A folder at the target fails with EISDIR, and nothing is written.
  EXPECT_EQ(export_openspec(Project::open(dir / "p"), dir / "out/folder.zip").error(),
            "Failed to create ZIP file: Is a directory (os error 21)");
  if (fs::exists("/dev/full")) {
    // The device is refused with a message of its own and stays a device.
    EXPECT_EQ(export_openspec(Project::open(dir / "p"), "/dev/full").error(), "Failed to create ZIP file: /dev/full is not a regular file");
    EXPECT_FALSE(fs::is_file("/dev/full"));
  }
}

// A link to /dev/zero, a FIFO and a socket must each fail with "<path> is not a regular file"
// without being read. An open FIFO with no writer blocks, and /dev/zero never ends. Both the
// export and the automatic backup of an import are checked.
TEST(Export, ItemsThatAreNotRegularFilesFailUnread) {
  TempDir dir;
  struct Case { const char* what; std::string make; };
  const Case cases[] = {
      {"link to /dev/zero", "ln -s /dev/zero tasks.md"},
      {"FIFO", "mkfifo tasks.md"},
      {"socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"tasks.md\")'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_backups();
    sh("rm -rf " + quote(dir / "p"));
    dir.write("p/openspec/changes/c/proposal.md", "# C\n");
    sh("cd " + quote(dir / "p/openspec/changes/c") + " && " + c.make);
    std::string error = dir / "p/openspec/changes/c/tasks.md" + " is not a regular file";

    // A file is written at the target to confirm that a failed export leaves it untouched.
    dir.write("out.zip", "the previous archive");
    EXPECT_EQ(export_openspec(Project::open(dir / "p"), dir / "out.zip").error(), error);
    EXPECT_EQ(dir.read("out.zip"), "the previous archive");

    // The automatic backup fails the same way, before anything is removed,
    // and leaves no archive behind.
    make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
    // The import fails with the same text before removing anything, and it leaves no partial
    // backup in the backup folder.
    EXPECT_EQ(import_openspec(Project::open(dir / "p"), dir / "new.zip").error(), error);
    EXPECT_EQ(dir.read("p/openspec/changes/c/proposal.md"), "# C\n");
    EXPECT_EQ(backup_files(), std::vector<std::string>{});
  }
}

TEST(Export, FilesAreStreamedWhateverTheirSize) {
  TempDir dir;
  // 160 << 20 = 167772160 bytes. truncate makes the file that long without writing its bytes.
  constexpr long kSize = 160L << 20;
  dir.write("p/openspec/image.bin", "");
  ASSERT_EQ(::truncate((dir / "p/openspec/image.bin").c_str(), kSize), 0);
  ChildRun run = in_child([] { return std::string(); }, [&] { return export_openspec(Project::open(dir / "p"), dir / "big.zip"); });
  EXPECT_EQ(run.error, "");
  // 64L << 10 KiB is 64 MiB, well under the file's 160 MiB, so a child that held the file in
  // memory would exceed it.
  EXPECT_LT(run.max_rss_kib, 64L << 10) << "the file was held in memory";
  Result<zip::ZipReader> reader = zip::ZipReader::open(dir / "big.zip");
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->read_directory().has_value());
  uint64_t read = 0;
  // The entry is read in chunks, and only their sizes are added up.
  Result<void> r = reader->read_entry(0, [&](std::string_view chunk) -> Result<void> {
    read += chunk.size();
    return {};
  });
  EXPECT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read, static_cast<uint64_t>(kSize));
}

// The expanded size of the entries under openspec/ is checked against the cap before anything
// changes: 40 entries of 30000 bytes make 1200000, more than the cap of 1048576, and no backup is
// made.
TEST(Import, ArchivesThatWouldExpandTooFarChangeNothing) {
  TempDir dir;
  // {1 << 20} sets the cap, which the error message prints as 1 MiB.
  const ImportLimits limits{1 << 20};
  // Many entries that share one small compressed body, as a zip bomb does.
  Json bomb = Json::array();
  for (int i = 0; i < 40; ++i)
    bomb.push_back({{"name", "openspec/b" + std::to_string(i) + ".md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 30000}});
  make_zip(dir, dir / "bomb.zip", bomb);
  // Names outside openspec/ expand to nothing.
  Json outside = Json::array({{{"name", "openspec/a.md"}, {"data", "a"}}});
  outside.push_back({{"name", "other/big.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 2000000}});
  make_zip(dir, dir / "outside.zip", outside);

  clear_backups();
  dir.write("p/openspec/old.md", "old");
  EXPECT_EQ(import_openspec(Project::open(dir / "p"), dir / "bomb.zip", limits).error(),
            "The archive would expand to 1200000 bytes; the limit is 1 MiB");
  EXPECT_EQ(tree(dir / "p/openspec"), std::vector<std::string>{"old.md"});
  EXPECT_EQ(backup_files(), std::vector<std::string>{});
  // A cap that is not a whole number of MiB is printed in bytes.
  EXPECT_EQ(import_openspec(Project::open(dir / "p"), dir / "bomb.zip", {4000}).error(),
            "The archive would expand to 1200000 bytes; the limit is 4000 bytes");
  EXPECT_EQ(error_of(import_openspec(Project::open(dir / "p"), dir / "bomb.zip")), "") << "4 GiB by default";
  // outside.zip holds 2000000 bytes under other/, but these are not counted, so the 1-byte
  // openspec/a.md fits within the cap.
  EXPECT_EQ(error_of(import_openspec(Project::open(dir / "p"), dir / "outside.zip", limits)), "");
}

// A zip bomb is refused from its directory, before the old folder is saved
// or a byte is extracted: entries that share their bytes, and an archive that
// expands to more than the disk holds free.
TEST(Import, BombsAreRefusedBeforeAnythingIsWritten) {
  // Entries that share or overlap their bytes are refused as overlapping, even when the shared
  // body sits under other/. The expanded size must not exceed the free space: 1200000 bytes fails
  // with 1199999 free and imports with exactly 1200000. When both the cap and the free space are
  // exceeded, the cap is reported.
  TempDir dir;
  // The bodies of 5000 central entries are one local entry of 1000 bytes.
  Json shared = Json::array({{{"name", "openspec/b0.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 1000}}});
  // Entries 1 to 4999 point at entry 0's local body, so the archive stays small while claiming
  // 5000 files.
  for (int i = 1; i < 5000; ++i) shared.push_back({{"name", "openspec/b" + std::to_string(i) + ".md"}, {"shares", 0}});
  make_zip(dir, dir / "shared.zip", shared);
  // The first entry's data reaches over the second's local header.
  make_zip(dir, dir / "covers-next.zip",
           Json::array({{{"name", "openspec/a.md"}, {"data", "aaaa"}, {"compressed_size_extra", 40}},
                        {{"name", "openspec/b.md"}, {"data", "b"}}}));
  // The last entry's data reaches into the central directory.
  make_zip(dir, dir / "into-directory.zip",
           Json::array({{{"name", "openspec/a.md"}, {"data", "a"}},
                        {{"name", "openspec/b.md"}, {"data", "b"}, {"compressed_size_extra", 10}}}));
  // Two entries at one body, one of them outside openspec/.
  make_zip(dir, dir / "shared-outside.zip",
           Json::array({{{"name", "openspec/a.md"}, {"data", "a"}}, {{"name", "other/a.md"}, {"shares", 0}}}));
  Json big = Json::array();
  for (int i = 0; i < 40; ++i)
    big.push_back({{"name", "openspec/b" + std::to_string(i) + ".md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 30000}});
  // The 2000000 bytes under other/ are not counted; the message gives 1200000, the size under
  // openspec/.
  big.push_back({{"name", "other/big.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 2000000}});
  make_zip(dir, dir / "big.zip", big);

  const std::string overlap = "The archive's entries overlap: it is not a valid zip file";
  struct Case {
    const char* what;
    std::string zip;
    ImportLimits limits;
    const char* error;  // "" : it imports
  };
  const Case cases[] = {
      {"5000 entries at one body", dir / "shared.zip", {}, overlap.c_str()},
      {"data over the next header", dir / "covers-next.zip", {}, overlap.c_str()},
      {"data into the central directory", dir / "into-directory.zip", {}, overlap.c_str()},
      {"a shared body outside openspec/", dir / "shared-outside.zip", {}, overlap.c_str()},
      {"more than the free space", dir / "big.zip", {.free_bytes = 1 << 20},
       "The archive expands to 1200000 bytes, more than the 1 MiB free on the disk"},
      {"one byte more than the free space", dir / "big.zip", {.free_bytes = 1199999},
       "The archive expands to 1200000 bytes, more than the 1199999 bytes free on the disk"},
      {"nothing free", dir / "big.zip", {.free_bytes = 0},
       "The archive expands to 1200000 bytes, more than the 0 bytes free on the disk"},
      {"the cap before the free space", dir / "big.zip", {.max_expanded_bytes = 1 << 20, .free_bytes = 0},
       "The archive would expand to 1200000 bytes; the limit is 1 MiB"},
      {"just the free space", dir / "big.zip", {.free_bytes = 1200000}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_backups();
    sh("rm -rf " + quote(dir / "p") + " " + quote(dir / "before"));
    dir.write("p/openspec/specs/a/spec.md", "# A\n");
    sh("cp -a " + quote(dir / "p/openspec") + " " + quote(dir / "before"));
    EXPECT_EQ(error_of(import_openspec(Project::open(dir / "p"), c.zip, c.limits)), c.error);
    // An empty expected error marks the one case that imports, with its 40 files.
    if (*c.error == '\0') {
      EXPECT_EQ(tree(dir / "p/openspec").size(), 40u);
      continue;
    }
    // Each refused case leaves openspec/ as it was, nothing beside it, and no backup.
    sh("diff -r " + quote(dir / "before") + " " + quote(dir / "p/openspec"));
    EXPECT_EQ(tree(dir / "p"), (std::vector<std::string>{"openspec/", "openspec/specs/", "openspec/specs/a/",
                                                         "openspec/specs/a/spec.md"}));
    EXPECT_EQ(backup_files(), std::vector<std::string>{});
  }
}

// As root: the free space is the project's file system's, here a tmpfs of
// 1 MiB mounted for the test in a mount namespace of its own.
TEST(Import, AnArchiveLargerThanTheFreeSpaceOfTheProjectsDiskChangesNothing) {
  // Only root can create a mount namespace and mount a tmpfs, so the test is skipped for other
  // users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  clear_backups();
  TempDir dir;
  make_zip(dir, dir / "big.zip",
           Json::array({{{"name", "openspec/big.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 2000000}}}));
  make_zip(dir, dir / "small.zip",
           Json::array({{{"name", "openspec/small.md"}, {"method", "deflate"}, {"data", "x"}, {"repeat", 100000}}}));
  const std::string disk = dir / "disk";
  dir.mkdir("disk");
  // The mount is made in the child's own mount namespace. Marking all mounts private keeps it from
  // appearing outside, and it ends when the child exits.
  auto mount_disk = [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("private mounts: ") + std::strerror(errno);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1028k") != 0)
      return std::string("mount: ") + std::strerror(errno);
    // The one page of old.md leaves 1 MiB free.
    if (!fs::create_dir_all(disk + "/p/openspec") || !fs::write(disk + "/p/openspec/old.md", "old"))
      return "cannot write the project";
    // The statvfs check confirms exactly 1 << 20 bytes free before the import runs, so the case
    // cannot depend on how the tmpfs rounds its size.
    struct statvfs st;
    if (::statvfs(disk.c_str(), &st) != 0 || st.f_bavail * st.f_frsize != 1 << 20)
      return "the tmpfs does not hold 1 MiB free";
    return "";
  };
  // The child answers the import's error, then what the project folder holds.
  auto import_and_list = [&](const std::string& zip) {
    // zip is captured by value because the returned function outlives this call, which would
    // otherwise leave it pointing at a dead argument.
    return [&, zip]() -> Result<void> {
      Result<void> r = import_openspec(Project::open(disk + "/p"), zip);
      std::string seen = r ? "imported" : r.error();
      for (const std::string& name : tree(disk + "/p")) seen += "; " + name;
      // The result is always an error so that the import's outcome and the listing return together
      // through in_child's pipe.
      return Err(seen);
    };
  };
  EXPECT_EQ(in_child(mount_disk, import_and_list(dir / "big.zip")).error,
            "The archive expands to 2000000 bytes, more than the 1 MiB free on the disk; openspec/; openspec/old.md");
  // The child inherits this process's HOME, so the refused import would have left any backup in
  // the folder checked here.
  EXPECT_EQ(backup_files(), std::vector<std::string>{});
  EXPECT_EQ(in_child(mount_disk, import_and_list(dir / "small.zip")).error,
            "imported; openspec/; openspec/small.md");
  EXPECT_EQ(backup_files().size(), 1u);
}

// An archive with no entries leaves an empty openspec/ folder rather than none. The old tree is
// still backed up.
TEST(Import, AnEmptyArchiveRestoresAnEmptyFolder) {
  clear_backups();
  TempDir dir;
  dir.mkdir("empty/openspec");
  ASSERT_TRUE(export_openspec(Project::open(dir / "empty"), dir / "empty.zip").has_value());
  dir.write("p/openspec/old.md", "old");
  Result<void> r = import_openspec(Project::open(dir / "p"), dir / "empty.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(fs::is_dir(dir / "p/openspec"));
  EXPECT_EQ(tree(dir / "p/openspec"), std::vector<std::string>{});
  EXPECT_EQ(backup_files().size(), 1u);
}

// Each of the next three seconds already has a backup name taken by a file and, for counter 2, by
// a dangling link. The import must leave all six as they were and add one file of its own, for 7
// names in all.
TEST(Import, BackupsNeverReplaceAFile) {
  clear_backups();
  TempDir dir;
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
  dir.write("p/openspec/old.md", "old");
  // The names of this second and the next few are taken.
  std::time_t now = std::time(nullptr);
  // The folder is made first so that fs::write and ln have somewhere to put the names.
  sh("mkdir -p " + quote(backups()));
  for (int s = 0; s < 3; ++s) {
    ASSERT_TRUE(fs::write(backups() + "/" + backup_file_name(dir / "p", now + s, 1), "taken").has_value());
    sh("ln -s nowhere " + quote(backups() + "/" + backup_file_name(dir / "p", now + s, 2)));
  }
  ASSERT_TRUE(import_openspec(Project::open(dir / "p"), dir / "new.zip").has_value());
  std::vector<std::string> made = backup_files();
  ASSERT_EQ(made.size(), 7u);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(*fs::read_bytes(backups() + "/" + backup_file_name(dir / "p", now + s, 1)), "taken");
    EXPECT_TRUE(fs::is_symlink(backups() + "/" + backup_file_name(dir / "p", now + s, 2)));
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// When openspec is a link to a folder elsewhere, the import replaces the link with a real folder.
// The folder the link pointed at keeps its files, and one backup is made.
TEST(Import, SymlinkedFolderIsReplacedNotItsTarget) {
  clear_backups();
  TempDir dir;
  dir.write("real/specs/a/spec.md", "# A\n");
  dir.mkdir("p");
  sh("ln -s ../real " + quote(dir / "p/openspec"));
  make_zip(dir, dir / "new.zip", Json::array({{{"name", "openspec/new.md"}, {"data", "new"}}}));
  ASSERT_TRUE(import_openspec(Project::open(dir / "p"), dir / "new.zip").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "p/openspec"));
  EXPECT_EQ(tree(dir / "p/openspec"), std::vector<std::string>{"new.md"});
  EXPECT_EQ(dir.read("real/specs/a/spec.md"), "# A\n");
  EXPECT_EQ(backup_files().size(), 1u);
}

}  // namespace
}  // namespace brevora::backup
