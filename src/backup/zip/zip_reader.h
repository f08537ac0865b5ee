#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/zip/codecs.h"
#include "util/result.h"

// Reading ZIP archives, each entry checked against the central directory; one thread at a time per reader.

namespace brevora::zip {

// One entry of the central directory.
struct ZipEntry {
  // UTF-8 when flagged, given by a Unicode Path field or well-formed; else
  // the raw bytes when made on Unix, read as code page 437 otherwise.
  std::string name;
  uint8_t host = 0;  // the system it was made on (0 MS-DOS, 3 Unix, ...)
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  uint32_t external_attributes = 0;

  bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

// Reads a ZIP archive through one open file descriptor, valid while the
// reader lives even if the file is removed. Never writes to the file.
class ZipReader {
 public:
  // Opens the file for reading; fails with the OS error text.
  [[nodiscard]] static Result<ZipReader> open(const std::string& path);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ~ZipReader();

  // Reads the end records and the whole central directory (ZIP64 included),
  // checking that every record lies inside the file. Fails with a reason
  // starting "invalid ZIP archive: ".
  [[nodiscard]] Result<void> read_directory();

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // After read_directory: true when two entries share bytes of the file or
  // one runs into the central directory, as in a zip bomb whose entries all
  // point at one body. An entry spans its local header, name, extra field and
  // compressed data (not a data descriptor); an entry not lying whole in the
  // file is left for open_entry to refuse. Fails only when the file cannot be
  // read.
  [[nodiscard]] Result<bool> entries_overlap() const;

  // Opens an entry: checks its local header and that it is neither
  // encrypted nor compressed with a method this reader lacks; the error
  // names the entry. Here and in read_entry, `index` must be below
  // entries().size(); a larger one throws std::out_of_range.
  [[nodiscard]] Result<void> open_entry(std::size_t index);

  // Hands the entry's decompressed bytes to `sink`, then checks their size
  // and CRC-32 against the directory; fails on a mismatch, damaged data, or
  // the sink's failure (passed on unchanged).
  [[nodiscard]] Result<void> read_entry(std::size_t index, const ChunkSink& sink);

 private:
  explicit ZipReader(int fd) : fd_(fd) {}
  [[nodiscard]] Result<std::string> read_at(uint64_t offset, std::size_t length) const;

  int fd_ = -1;
  uint64_t file_size_ = 0;
  uint64_t directory_offset_ = 0;  // where the central directory starts
  std::vector<ZipEntry> entries_;
  std::vector<uint64_t> data_offsets_;  // 0 until the entry is opened
};

// The Unix mode an entry carries: none when its external attributes are 0;
// the upper 16 bits when made on Unix; for MS-DOS 040775 (folder attribute)
// or 0100664, masked with 0555 when read-only; none for other systems.
std::optional<uint32_t> unix_mode(const ZipEntry& entry);

// False when the name holds a NUL, starts at the root, or climbs above its
// start through ".." at any point ("." components ignored).
bool is_safe_name(std::string_view name);

}  // namespace brevora::zip
