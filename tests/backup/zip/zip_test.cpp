/*
 * Checks ZipWriter output by reading it back, both with ZipReader and with Info-ZIP and Python's
 * zipfile. It then points ZipReader at archives built by Info-ZIP, 7z, Python and the make_zip
 * fixture, and checks overlap detection, name decoding and its failure messages. It also covers
 * is_safe_name and unix_mode. The read helper runs both steps a reader needs, open and then
 * read_directory, and contents streams every entry through read_entry into a map keyed by name.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "backup/zip/zip_reader.h"
#include "backup/zip/zip_writer.h"
#include "backup/zip_support.h"
#include "support/temp_dir.h"
#include "util/write_scope.h"

namespace brevora::zip {
namespace {

using testing::make_zip;
using testing::quote;
using testing::sh;
using testing::TempDir;

// Every entry's bytes by name (folders map to "").
std::map<std::string, std::string> contents(ZipReader& reader) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    std::string data;
    // The callback gets the entry's bytes in pieces and appends each one, so large entries come
    // out whole; an entry with no data, such as a folder, leaves the string empty.
    Result<void> r = reader.read_entry(i, [&](std::string_view chunk) -> Result<void> {
      data.append(chunk);
      return {};
    });
    EXPECT_TRUE(r.has_value()) << reader.entries()[i].name << ": " << r.error();
    out[reader.entries()[i].name] = data;
  }
  return out;
}

Result<ZipReader> read(const std::string& path) {
  Result<ZipReader> reader = ZipReader::open(path);
  // open only opens the file, and the central directory is parsed separately; its error is
  // rewrapped with Err because the two Result types differ.
  if (!reader) return reader;
  if (Result<void> r = reader->read_directory(); !r) return Err(r.error());
  return reader;
}

// A text that compresses well but spans more than one Deflate64 window.
std::string big_text() {
  std::string s;
  for (int i = 0; s.size() < 1500000; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the big file\n";
  return s;
}

// Each entry's options give the method first (0 stored, 8 Deflate, as read back below), the Unix
// mode third and the timestamp fourth.
TEST(ZipWriter, WritesEntriesThatReadBackWithModesTimesAndMethods) {
  TempDir dir;
  std::string path = dir / "out.zip";
  std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  {
    Result<ZipWriter> w = ZipWriter::create(path);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->add_directory("openspec/", {0, 6, 040755, when}).has_value());
    // empty.md gets no write before the next start_file, so it must still be closed as an entry
    // with no data.
    ASSERT_TRUE(w->start_file("openspec/empty.md", {8, 6, 0100644, when}).has_value());
    ASSERT_TRUE(w->start_file("openspec/ünï.md", {8, 6, 0100644, when}).has_value());
    ASSERT_TRUE(w->write("hello ").has_value());
    // Successive writes go into the same entry, so its data is "hello " followed by the big text.
    ASSERT_TRUE(w->write(big_text()).has_value());
    ASSERT_TRUE(w->start_file("openspec/stored.bin", {0, 6, 0100600, when}).has_value());
    ASSERT_TRUE(w->write(std::string("\0\1\2", 3)).has_value());
    // Larger than the writer's buffer: its header is completed in the file.
    ASSERT_TRUE(w->start_file("openspec/stored-big.txt", {0, 6, 0100644, when}).has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(big_text()).has_value());
    // The writer lives in its own block, so it is finished and gone before the reader opens the
    // file.
    ASSERT_TRUE(w->finish().has_value());
  }
  Result<ZipReader> r = read(path);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& e = r->entries();
  ASSERT_EQ(e.size(), 5u);
  struct Want { const char* name; uint16_t method; uint32_t mode; };
  const Want want[] = {{"openspec/", 0, 040755}, {"openspec/empty.md", 8, 0100644},
                       {"openspec/ünï.md", 8, 0100644}, {"openspec/stored.bin", 0, 0100600}};
  // Only the first four entries have metadata expectations; stored-big.txt is checked by its
  // contents alone.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e[i].name, want[i].name);
    EXPECT_EQ(e[i].method, want[i].method) << e[i].name;
    // Host 3 is Unix in the ZIP format, which is why the mode is taken from the top 16 bits of the
    // external attributes.
    EXPECT_EQ(e[i].host, 3) << e[i].name;
    EXPECT_EQ(e[i].external_attributes >> 16, want[i].mode) << e[i].name;
  }
  // Bit 0x800 marks a UTF-8 name, and the writer sets it for the non-ASCII name but leaves it off
  // the pure ASCII one.
  EXPECT_EQ(e[2].flags & 0x800, 0x800);
  EXPECT_EQ(e[1].flags & 0x800, 0);
  auto data = contents(*r);
  EXPECT_EQ(data["openspec/ünï.md"], "hello " + big_text());
  EXPECT_EQ(data["openspec/stored.bin"], std::string("\0\1\2", 3));
  EXPECT_EQ(data["openspec/empty.md"], "");
  // EXPECT_TRUE reports only the expression on failure, instead of printing two strings of at
  // least 4.5 MB each.
  EXPECT_TRUE(data["openspec/stored-big.txt"] == big_text() + big_text() + big_text());
  // The MS-DOS time as Info-ZIP reports it (UTC here).
  EXPECT_NE(sh("TZ=UTC zipinfo -T " + quote(path) + " openspec/empty.md").find("20231114.221320"), std::string::npos);
  // Info-ZIP's own test pass over every entry acts as an outside check on the whole archive.
  sh("unzip -tq " + quote(path));
}

// Names starting with 0xFF or 0xFE after the folder are not valid UTF-8, so they are stored byte
// for byte without 0x800; only the accented name gets the flag.
TEST(ZipWriter, NamesThatAreNotUtf8KeepTheirBytesWithoutTheFlag) {
  TempDir dir;
  std::string path = dir / "names.zip";
  const std::string names[] = {"openspec/\xFFnotes.md", "openspec/\xFEnotes.md", "openspec/ünï.md", "openspec/a.md"};
  const uint16_t flags[] = {0, 0, 0x800, 0};
  {
    Result<ZipWriter> w = ZipWriter::create(path);
    ASSERT_TRUE(w.has_value());
    for (const std::string& name : names) {
      ASSERT_TRUE(w->start_file(name, {8, 6, 0100644, 1700000000}).has_value());
      ASSERT_TRUE(w->write(name).has_value());
    }
    ASSERT_TRUE(w->finish().has_value());
  }
  Result<ZipReader> r = read(path);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->entries().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(r->entries()[i].name, names[i]);
    EXPECT_EQ(r->entries()[i].flags & 0x800, flags[i]) << names[i];
    EXPECT_EQ(r->entries()[i].host, 3) << names[i];
  }
  auto data = contents(*r);
  // Each entry holds its own name as data, so any mix-up between names and data shows as a
  // mismatch.
  for (const std::string& name : names) EXPECT_EQ(data[name], name);
  // Info-ZIP lists the names' own bytes.
  EXPECT_EQ(sh("unzip -Z1 " + quote(path)), names[0] + "\n" + names[1] + "\n" + names[2] + "\n" + names[3] + "\n");
}

// With no entries only a plain end record is written; 70000 is past the 65535 that the record's
// 16-bit count can hold.
TEST(ZipWriter, EmptyArchiveAndManyEntriesUseTheRightEndRecords) {
  TempDir dir;
  for (int count : {0, 70000}) {
    std::string path = dir / ("n" + std::to_string(count) + ".zip");
    Result<ZipWriter> w = ZipWriter::create(path);
    ASSERT_TRUE(w.has_value());
    for (int i = 0; i < count; ++i) ASSERT_TRUE(w->add_directory("d" + std::to_string(i) + "/", {0, 6, 040755, 0}).has_value());
    ASSERT_TRUE(w->finish().has_value());
    Result<ZipReader> r = read(path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->entries().size(), static_cast<std::size_t>(count));
    if (count > 0) {
      // The name of the last entry confirms that all 70000 came back in the order they were
      // written.
      EXPECT_EQ(r->entries().back().name, "d69999/");
      // Past 65535 entries the count lives in the ZIP64 end record.
      sh("python3 -c " + quote("import zipfile,sys; assert len(zipfile.ZipFile(sys.argv[1]).infolist()) == 70000") +
         " " + quote(path));
    }
  }
}

// The expected method IDs are the ZIP format's: 8 Deflate, 0 stored, 9 Deflate64, 12 BZip2 and 14
// LZMA.
TEST(ZipReader, ReadsArchivesOfOtherWriters) {
  TempDir dir;
  dir.write("src/openspec/big.md", big_text());
  dir.write("src/openspec/small.md", "small\n");
  std::string src = dir / "src";
  struct Case {
    const char* what;
    std::string command;  // run in src/, writes ../out.zip
    uint16_t method;
  };
  const Case cases[] = {
      {"Info-ZIP Deflate", "zip -qr ../out.zip openspec", 8},
      {"Info-ZIP stored", "zip -qr0 ../out.zip openspec", 0},
      {"Info-ZIP to a pipe (data descriptors)", "zip -q - openspec/big.md openspec/small.md > ../out.zip", 8},
      {"Info-ZIP ZIP64", "zip -qr -fz ../out.zip openspec", 8},
      {"7z Deflate64", "7z a -tzip -mm=Deflate64 ../out.zip openspec >/dev/null", 9},
      {"7z BZip2", "7z a -tzip -mm=BZip2 ../out.zip openspec >/dev/null", 12},
      {"7z LZMA", "7z a -tzip -mm=LZMA ../out.zip openspec >/dev/null", 14},
      {"Python bzip2", "python3 -c 'import zipfile as z; f=z.ZipFile(\"../out.zip\",\"w\",z.ZIP_BZIP2); f.write(\"openspec/big.md\"); f.write(\"openspec/small.md\")'", 12},
      {"Python lzma", "python3 -c 'import zipfile as z; f=z.ZipFile(\"../out.zip\",\"w\",z.ZIP_LZMA); f.write(\"openspec/big.md\"); f.write(\"openspec/small.md\")'", 14},
      {"Python ZIP64", "python3 -c 'import zipfile as z; f=z.ZipFile(\"../out.zip\",\"w\",z.ZIP_DEFLATED); f.open(\"openspec/big.md\",\"w\",force_zip64=True).write(open(\"openspec/big.md\",\"rb\").read()); f.write(\"openspec/small.md\")'", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)fs::remove_file(fs::WriteScope::anywhere(), dir / "out.zip");
    sh("cd " + quote(src) + " && " + c.command);
    Result<ZipReader> r = read(dir / "out.zip");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Archives from these writers are well formed, so none of them may report overlapping entries.
    EXPECT_EQ(r->entries_overlap(), false);
    bool saw_method = false;
    for (const ZipEntry& e : r->entries())
      if (e.name == "openspec/big.md") saw_method = e.method == c.method;
    EXPECT_TRUE(saw_method);
    auto data = contents(*r);
    EXPECT_EQ(data["openspec/big.md"], big_text());
    EXPECT_EQ(data["openspec/small.md"], "small\n");
  }

  // XZ and Zstandard entries, built with the command-line tools; and sizes
  // and offsets kept only in ZIP64 extra fields.
  for (const char* method : {"xz", "zstd", "deflate"}) {
    SCOPED_TRACE(method);
    // Only the deflate run stores sizes and offsets in ZIP64 extra fields; Python's testzip first
    // confirms that zipfile accepts this fixture output.
    bool zip64 = std::string(method) == "deflate";
    make_zip(dir, dir / "tools.zip",
             Json::array({{{"name", "openspec/big.md"}, {"method", method}, {"data", big_text()}, {"zip64", zip64}},
                          {{"name", "openspec/empty.md"}, {"method", method}, {"data", ""}, {"zip64", zip64}}}));
    if (zip64)
      sh("python3 -c 'import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " +
         quote(dir / "tools.zip"));
    Result<ZipReader> r = read(dir / "tools.zip");
    ASSERT_TRUE(r.has_value()) << r.error();
    auto data = contents(*r);
    EXPECT_EQ(data["openspec/big.md"], big_text());
    EXPECT_EQ(data["openspec/empty.md"], "");
  }
}

// Data descriptors placed after the data and local extra fields absent from the central record
// must not count as overlap. A central record reusing an earlier local header must count, and so
// must a compressed size one byte too large, which reaches into the next header or into the
// directory.
TEST(ZipReader, EntriesOverlapWhenTheyShareBytesOrRunIntoTheDirectory) {
  TempDir dir;
  const std::string extra = "5554" "0900" "03" "00000000" "00000000";  // a local extended timestamp
  struct Case {
    const char* what;
    Json entries;
    bool overlap;
  };
  const Case cases[] = {
      {"entries one after another", Json::array({{{"name", "a"}, {"data", "a"}}, {{"name", "b"}, {"data", "b"}}}), false},
      {"data descriptors between them",
       Json::array({{{"name", "a"}, {"method", "deflate"}, {"data", "aaaa"}, {"descriptor", true}},
                    {{"name", "b"}, {"data", "b"}, {"descriptor", true}, {"zip64", true}}}),
       false},
      {"a local extra field the central record lacks",
       Json::array({{{"name", "a"}, {"data", "a"}, {"local_extra_hex", extra}}, {{"name", "b"}, {"data", "b"}}}), false},
      {"no entry", Json::array(), false},
      {"two records at one local header", Json::array({{{"name", "a"}, {"data", "a"}}, {{"name", "b"}, {"shares", 0}}}),
       true},
      {"a record at an earlier entry's header",
       Json::array({{{"name", "a"}, {"data", "a"}}, {{"name", "b"}, {"data", "b"}}, {{"name", "c"}, {"shares", 0}}}), true},
      {"data over the next local header",
       Json::array({{{"name", "a"}, {"data", "a"}, {"compressed_size_extra", 1}}, {{"name", "b"}, {"data", "b"}}}), true},
      {"data into the central directory", Json::array({{{"name", "a"}, {"data", "a"}, {"compressed_size_extra", 1}}}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_zip(dir, dir / "case.zip", c.entries);
    Result<ZipReader> r = read(dir / "case.zip");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->entries_overlap(), c.overlap);
  }
}

// Without the flag, a host-3 name keeps its raw bytes; hosts 0, 11 and 6 decode under code page
// 437, where 0x81 is ü. Valid UTF-8 stays as it is even on host 0. A flagged but invalid name gets
// U+FFFD in place of the bad byte. A unicode_path extra field takes precedence on any host.
TEST(ZipReader, NamesWithoutTheUtf8FlagAreTheirBytesOnUnixAndCodePage437Elsewhere) {
  TempDir dir;
  const char* raw = "6f70656e737065632f8161";  // "openspec/" 0x81 "a"
  struct Case { Json entry; std::string want; };
  const Case cases[] = {
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 3}}, "openspec/\x81" "a"},
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 0}}, "openspec/üa"},    // MS-DOS
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 11}}, "openspec/üa"},   // Windows NTFS
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 6}}, "openspec/üa"},    // OS/2 HPFS
      {{{"name", "openspec/é.md"}, {"flags", 0}, {"host", 0}}, "openspec/é.md"},  // UTF-8 bytes, no flag
      {{{"name", "openspec/é.md"}, {"flags", 0}, {"host", 3}}, "openspec/é.md"},
      {{{"raw_name_hex", raw}, {"flags", 0x800}, {"host", 3}}, "openspec/\xEF\xBF\xBD" "a"},  // flagged but invalid
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 3}, {"unicode_path", "openspec/ä.md"}}, "openspec/ä.md"},
      {{{"raw_name_hex", raw}, {"flags", 0}, {"host", 0}, {"unicode_path", "openspec/ä.md"}}, "openspec/ä.md"},
  };
  Json entries = Json::array();
  for (const Case& c : cases) entries.push_back(c.entry);
  // All cases share one archive, so entry i is checked against case i.
  make_zip(dir, dir / "names.zip", entries);
  Result<ZipReader> r = read(dir / "names.zip");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(r->entries()[i].name, cases[i].want) << cases[i].entry.dump();
}

TEST(ZipReader, FailuresNameTheirCause) {
  TempDir dir;
  dir.write("plain.txt", "not an archive at all, just text that is long enough\n");
  dir.write("src/openspec/a.md", "secret\n");
  sh("cd " + quote(dir / "src") + " && zip -q -P pw ../encrypted.zip openspec/a.md");
  make_zip(dir, dir / "crc.zip", Json::array({{{"name", "openspec/a.md"}, {"method", "deflate"}, {"data", "hello"}, {"bad_crc", true}}}));
  make_zip(dir, dir / "method.zip", Json::array({{{"name", "openspec/a.md"}, {"data", "hello"}, {"method_id", 6}}}));
  std::string whole = dir.read("crc.zip");
  // Dropping the last 30 bytes removes the whole end of central directory record, which is at
  // least 22 bytes long.
  dir.write("truncated.zip", whole.substr(0, whole.size() - 30));

  struct Case {
    const char* file;
    const char* directory_error;  // "" when the directory reads
    const char* entry_error;
  };
  const Case cases[] = {
      {"plain.txt", "invalid ZIP archive: no end of central directory record", ""},
      {"truncated.zip", "invalid ZIP archive: no end of central directory record", ""},
      {"encrypted.zip", "", "entry \"openspec/a.md\" is encrypted, which is not supported"},
      {"method.zip", "", "entry \"openspec/a.md\" uses an unsupported compression method (method 6)"},
      {"crc.zip", "", "invalid checksum for entry \"openspec/a.md\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<ZipReader> r = ZipReader::open(dir / c.file);
    // open succeeds even for plain text; every malformed-archive error here comes from
    // read_directory.
    ASSERT_TRUE(r.has_value());
    Result<void> d = r->read_directory();
    if (*c.directory_error) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error(), c.directory_error);
      continue;
    }
    ASSERT_TRUE(d.has_value()) << d.error();
    // Encryption, an unsupported method and a bad checksum surface only when an entry is read; the
    // callback discards the bytes.
    Result<void> e = r->read_entry(0, [](std::string_view) -> Result<void> { return {}; });
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), c.entry_error);
  }
  // A missing file fails already at open, with the OS error text and number.
  EXPECT_EQ(ZipReader::open(dir / "missing.zip").error(), "No such file or directory (os error 2)");
}

// ".." is allowed while the path stays inside its root: "a/b/../../c" ends at c. Going above the
// root, as "../x" and "a/./../.." do, is unsafe, and so are an absolute path and an embedded NUL.
// The empty name counts as safe.
TEST(ZipReader, SafeNames) {
  struct Case { std::string name; bool safe; };
  const Case cases[] = {
      {"openspec/a.md", true},          {"openspec/../NOTES.md", true},  {"./openspec/./a", true},
      {"a/b/../../c", true},            {"/etc/passwd", false},          {"../x", false},
      {"openspec/../../x", false},      {"a/./../..", false},            {std::string("open\0spec/a", 11), false},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_name(c.name), c.safe) << c.name;
}

// Host 3 takes the mode from the top 16 bits and gives nullopt when they are zero. Host 0 maps
// MS-DOS bits, 0x10 directory to 040775 and 0x20 to 0100664, and 0x01 read-only clears the write
// bits with & 0555. Host 0 with no bits set, and host 10, give nullopt.
TEST(ZipReader, UnixModeFromExternalAttributes) {
  struct Case { uint8_t host; uint32_t external; std::optional<uint32_t> mode; };
  const Case cases[] = {
      {3, 0100755u << 16, 0100755},  {3, 0, std::nullopt},          {0, 0x10, 040775},
      {0, 0x20, 0100664},            {0, 0x21, 0100664 & 0555},     {0, 0x11, 040775 & 0555},
      {0, 0, std::nullopt},          {10, 0x20, std::nullopt},
  };
  for (const Case& c : cases) {
    ZipEntry e;
    e.host = c.host;
    e.external_attributes = c.external;
    EXPECT_EQ(unix_mode(e), c.mode) << int(c.host) << " " << std::hex << c.external;
  }
}

}  // namespace
}  // namespace brevora::zip
