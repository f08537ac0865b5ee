#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "util/fs.h"
#include "util/result.h"

// Writing ZIP archives as a stream, with ZIP64 records where needed; one thread at a time per writer.

namespace brevora::zip {

// How one entry is stored.
struct EntryOptions {
  uint16_t method = 8;      // 0 Stored or 8 Deflate
  int level = 6;            // Deflate level
  uint32_t unix_mode = 0100644;  // kept in the upper 16 bits of the external attributes
  std::time_t time = 0;     // written as the MS-DOS date and time of this moment in UTC
  // The size a file entry is expected to reach: from 4 GiB on, its local
  // header gets room for ZIP64 sizes. An entry that outgrows a header
  // without that room fails when it is completed.
  uint64_t size_hint = 0;
};

// Writes a ZIP archive front to back: entries in the order they are added,
// each marked as made on Unix, then the central directory on finish(). ZIP64
// records are written where sizes, offsets or the entry count need them.
// Names are written as given, bytes for bytes; a valid UTF-8 name with bytes
// above 0x7F gets the UTF-8 flag, a name that is not UTF-8 goes unflagged.
// A file entry's bytes are compressed and written as they come (memory stays
// bounded whatever the size); its local header is completed afterwards. A
// failure leaves a partial file, which the writer never removes.
class ZipWriter {
 public:
  // Creates (or truncates) the file at `path`, 0666 before the umask; with
  // `exclusive`, an existing file is an error instead. Fails with the OS
  // error text.
  [[nodiscard]] static Result<ZipWriter> create(const std::string& path, bool exclusive = false);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds a folder entry: `name` should end with "/"; Stored, no data.
  [[nodiscard]] Result<void> add_directory(std::string_view name, const EntryOptions& options);

  // Starts a file entry; write() then adds its bytes. The entry is complete
  // when the next entry starts or the archive finishes.
  [[nodiscard]] Result<void> start_file(std::string_view name, const EntryOptions& options);
  [[nodiscard]] Result<void> write(std::string_view data);

  // The identity of the file being written, so that a walk can leave it out.
  fs::FileId output_file() const;

  // Completes the last entry, writes the central directory, flushes the file
  // to disk and closes it. Nothing may be added afterwards.
  [[nodiscard]] Result<void> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brevora::zip
