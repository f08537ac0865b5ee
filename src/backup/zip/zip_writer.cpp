/*
 * Writes a ZIP archive front to back through a 1 MiB buffer, keeping in State the file descriptor,
 * the running archive offset and one record per finished entry. start_file emits a placeholder
 * local header, and write() feeds the entry's bytes through CRC-32 and either straight into the
 * buffer (Stored) or through a reused zlib stream (Deflate). When the next entry starts or
 * finish() runs, close_pending ends the stream and writes the completed header over the
 * placeholder, either in the buffer or in the file. finish() then writes the central directory and
 * end records from the collected records, flushes, syncs and closes the file; nothing may follow
 * it.
 */
#include "backup/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "backup/zip/zip_format.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::zip {

namespace {

// The buffer's size, which is also the largest string emit copies; a longer one is written to the
// file directly after a flush.
constexpr std::size_t kBufferSize = 1 << 20;
// From this expected size on, a local header reserves ZIP64 fields: Deflate
// may add a little to data that does not compress.
constexpr uint64_t kZip64Hint = 0xF0000000u;

// Sizes and offset are kept in 64 bits so that finish() can decide per field whether the central
// header needs a ZIP64 value.
struct CentralRecord {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  DosTime time;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint32_t external = 0;
};

bool has_high_bytes(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

// A name that is not UTF-8 keeps its bytes unflagged: in an entry made on
// Unix, readers take such a name as the file name's own bytes.
uint16_t name_flags(std::string_view name) {
  // A pure ASCII name gets no flag even though it is valid UTF-8; only a name with high bytes that
  // also validates is flagged.
  return has_high_bytes(name) && text::is_valid_utf8(name) ? kFlagUtf8 : 0;
}

CentralRecord start_record(std::string_view name, const EntryOptions& options, uint16_t method) {
  CentralRecord r;
  r.name = std::string(name);
  r.flags = name_flags(name);
  r.method = method;
  r.time = dos_time_utc(options.time);
  // The Unix mode sits in the upper 16 bits; 0x10 is the MS-DOS directory attribute, added when
  // the file type bits say directory, e.g. mode 040755 gives (040755 << 16) | 0x10.
  r.external = options.unix_mode << 16;
  if ((options.unix_mode & 0170000) == 0040000) r.external |= 0x10;
  return r;
}

// A local header; with `zip64`, its sizes live in a ZIP64 extra field.
std::string local_header(const CentralRecord& r, bool zip64) {
  std::string h;
  // 30 fixed bytes, the name, and 20 for the ZIP64 extra field (4 of id and length, 16 of sizes).
  h.reserve(30 + r.name.size() + 20);
  put32(h, kLocalHeaderSig);
  // Version needed: 45 for ZIP64, 20 for Deflate, 10 for Stored.
  put16(h, zip64 ? 45 : (r.method == kMethodStored ? 10 : 20));
  put16(h, r.flags);
  put16(h, r.method);
  put16(h, r.time.time);
  put16(h, r.time.date);
  put32(h, r.crc);
  put32(h, zip64 ? k32Max : static_cast<uint32_t>(r.compressed));
  put32(h, zip64 ? k32Max : static_cast<uint32_t>(r.size));
  put16(h, static_cast<uint16_t>(r.name.size()));
  // With zip64 the 32-bit sizes hold k32Max and readers take the real ones from the extra field,
  // uncompressed size first.
  put16(h, zip64 ? 20 : 0);
  h += r.name;
  if (zip64) {
    put16(h, kZip64ExtraId);
    put16(h, 16);
    put64(h, r.size);
    put64(h, r.compressed);
  }
  return h;
}

}  // namespace

struct ZipWriter::State {
  int fd = -1;
  fs::FileId id;
  bool finished = false;
  // offset - used is therefore the number of bytes already in the file.
  uint64_t offset = 0;  // bytes of the archive written so far, buffer included
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
  std::size_t used = 0;  // bytes waiting in the buffer
  std::vector<CentralRecord> records;

  // The file entry being written: its header is at current.offset and is
  // completed when the entry ends.
  bool pending = false;
  bool pending_zip64 = false;
  CentralRecord current;
  z_stream stream{};
  bool stream_ready = false;

  // Buffered bytes are not flushed here; only finish() writes them out.
  ~State() {
    if (stream_ready) deflateEnd(&stream);
    if (fd >= 0) ::close(fd);
  }

  Result<void> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(fs::last_os_error());
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // The buffer counts as empty even when the write failed.
  Result<void> flush() {
    Result<void> r = write_all(buffer.get(), used);
    used = 0;
    return r;
  }

  // offset advances before the write. Example: with 900 KiB buffered, a 200 KiB string flushes
  // those 900 KiB and is then copied to the buffer's start.
  Result<void> emit(std::string_view bytes) {
    offset += bytes.size();
    if (used + bytes.size() > kBufferSize) {
      if (Result<void> r = flush(); !r) return r;
      if (bytes.size() > kBufferSize) return write_all(bytes.data(), bytes.size());
    }
    std::memcpy(buffer.get() + used, bytes.data(), bytes.size());
    used += bytes.size();
    return {};
  }

  // Runs the compressor over `in` (none when finishing), its output going
  // straight into the buffer.
  Result<void> deflate_into_buffer(std::string_view in, int flush_mode) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    while (true) {
      if (used == kBufferSize)
        if (Result<void> r = flush(); !r) return r;
      stream.next_out = reinterpret_cast<Bytef*>(buffer.get() + used);
      stream.avail_out = static_cast<uInt>(kBufferSize - used);
      int rc = deflate(&stream, flush_mode);
      if (rc == Z_STREAM_ERROR) return Err("deflate failed");
      // Output is measured by how far avail_out shrank and counted in the archive offset and the
      // entry's compressed size.
      std::size_t produced = kBufferSize - used - stream.avail_out;
      used += produced;
      offset += produced;
      current.compressed += produced;
      // Without Z_FINISH the loop ends once all input is taken and deflate left room unused, so it
      // holds no more output for now; Z_BUF_ERROR is not treated as a failure.
      if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out > 0)) return {};
    }
  }

  // Writes the completed local header over its placeholder, in the buffer
  // when it is still there, else in the file.
  Result<void> complete_header() {
    // pending_zip64 is the value the placeholder was made with, so the completed header has the
    // same length and covers it exactly. emit never splits a string across a flush, so a header
    // starting at or after buffered_from lies wholly in the buffer.
    std::string h = local_header(current, pending_zip64);
    uint64_t buffered_from = offset - used;
    if (current.offset >= buffered_from) {
      std::memcpy(buffer.get() + (current.offset - buffered_from), h.data(), h.size());
      return {};
    }
    std::string_view rest = h;
    uint64_t at = current.offset;
    while (!rest.empty()) {
      // pwrite leaves the descriptor's position alone, so later sequential writes still append.
      ssize_t n = ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(fs::last_os_error());
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    return {};
  }

  Result<void> close_pending() {
    if (!pending) return {};
    // Cleared first, so a failure below is not retried by the next call.
    pending = false;
    if (current.method == kMethodDeflate) {
      if (Result<void> r = deflate_into_buffer({}, Z_FINISH); !r) return r;
      // The reset keeps the stream's allocation for the next Deflate entry.
      deflateReset(&stream);
    }
    // k32Max itself is reserved as the ZIP64 marker, so a size equal to it also needs the room.
    if (!pending_zip64 && (current.size >= k32Max || current.compressed >= k32Max))
      return Err("entry \"" + current.name + "\" outgrew its header");
    if (Result<void> r = complete_header(); !r) return r;
    // An entry reaches the central directory only once its header is complete.
    records.push_back(std::move(current));
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path, bool exclusive) {
  // Without `exclusive`, an existing file is truncated.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return Err(fs::last_os_error());
  auto state = std::make_unique<State>();
  state->fd = fd;
  struct stat st;
  // If fstat fails, id keeps its default value.
  if (::fstat(fd, &st) == 0) state->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return ZipWriter(std::move(state));
}

fs::FileId ZipWriter::output_file() const { return state_->id; }

// A directory entry is written complete at once: CRC and sizes stay 0, with no placeholder to
// revisit.
Result<void> ZipWriter::add_directory(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (name.size() > k16Max) return Err("entry name too long");
  if (Result<void> r = s.close_pending(); !r) return r;
  CentralRecord r = start_record(name, options, kMethodStored);
  r.offset = s.offset;
  if (Result<void> w = s.emit(local_header(r, false)); !w) return w;
  s.records.push_back(std::move(r));
  return {};
}

Result<void> ZipWriter::start_file(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (name.size() > k16Max) return Err("entry name too long");
  // Checked before the previous entry is closed, so a bad method leaves that entry open.
  if (options.method != kMethodStored && options.method != kMethodDeflate) return Err("unsupported compression method");
  if (Result<void> r = s.close_pending(); !r) return r;
  s.current = start_record(name, options, options.method);
  if (options.method == kMethodDeflate) {
    if (!s.stream_ready) {
      // Window bits -15 give raw Deflate without the zlib wrapper, as ZIP entries hold; later
      // entries only change the level through deflateParams.
      if (deflateInit2(&s.stream, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Err("cannot start the Deflate compressor");
      s.stream_ready = true;
    } else if (deflateParams(&s.stream, options.level, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Err("cannot set the Deflate level");
    }
  }
  // crc32(0, nullptr, 0) yields the CRC-32 initial value.
  s.current.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  s.current.offset = s.offset;
  // The layout of this entry's header is fixed here and cannot change once data follows.
  s.pending_zip64 = options.size_hint >= kZip64Hint;
  if (Result<void> w = s.emit(local_header(s.current, s.pending_zip64)); !w) return w;
  s.pending = true;
  return {};
}

Result<void> ZipWriter::write(std::string_view data) {
  State& s = *state_;
  if (!s.pending) return Err("no file entry is open");
  s.current.size += data.size();
  while (!data.empty()) {
    // crc32 and avail_in take a uInt, so data goes in parts of at most 1 GiB; a 3 GiB write makes
    // three passes.
    std::size_t part = std::min<std::size_t>(data.size(), 1u << 30);
    s.current.crc = static_cast<uint32_t>(
        crc32(s.current.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(part)));
    if (s.current.method == kMethodStored) {
      // For Stored data the compressed size is counted here, as emit does not touch the current
      // record.
      s.current.compressed += part;
      if (Result<void> w = s.emit(data.substr(0, part)); !w) return w;
    } else if (Result<void> w = s.deflate_into_buffer(data.substr(0, part), Z_NO_FLUSH); !w) {
      return w;
    }
    data.remove_prefix(part);
  }
  return {};
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (Result<void> r = s.close_pending(); !r) return r;
  // Set before the central directory is written, so a later failure cannot be followed by a second
  // finish().
  s.finished = true;
  uint64_t cd_start = s.offset;
  for (const CentralRecord& r : s.records) {
    std::string extra;
    // Only values that reach k32Max go into the extra field, in the order size, compressed size,
    // offset; e.g. an offset of 5 GiB alone gives 8 bytes of extra and an extra length of 12.
    if (r.size >= k32Max) put64(extra, r.size);
    if (r.compressed >= k32Max) put64(extra, r.compressed);
    if (r.offset >= k32Max) put64(extra, r.offset);
    bool big = !extra.empty();
    std::string h;
    put32(h, kCentralHeaderSig);
    // Version made by: the Unix host in the high byte and 30 in the low one, so readers use the
    // Unix mode in the external attributes.
    put16(h, (kHostUnix << 8) | 30);
    put16(h, big ? 45 : (r.method == kMethodStored ? 10 : 20));
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.time.time);
    put16(h, r.time.date);
    put32(h, r.crc);
    put32(h, r.compressed >= k32Max ? k32Max : static_cast<uint32_t>(r.compressed));
    put32(h, r.size >= k32Max ? k32Max : static_cast<uint32_t>(r.size));
    put16(h, static_cast<uint16_t>(r.name.size()));
    put16(h, big ? static_cast<uint16_t>(4 + extra.size()) : 0);
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, r.external);
    put32(h, r.offset >= k32Max ? k32Max : static_cast<uint32_t>(r.offset));
    h += r.name;
    if (big) {
      put16(h, kZip64ExtraId);
      put16(h, static_cast<uint16_t>(extra.size()));
      h += extra;
    }
    if (Result<void> w = s.emit(h); !w) return w;
  }
  uint64_t cd_end = s.offset;
  uint64_t count = s.records.size();
  uint64_t cd_size = cd_end - cd_start;
  std::string tail;
  // The ZIP64 end record and locator are added when the count or a 32-bit field saturates.
  bool zip64 = count >= k16Max || cd_size >= k32Max || cd_start >= k32Max;
  if (zip64) {
    put32(tail, kZip64EndSig);
    // 44 is the record's length after this field.
    put64(tail, 44);
    put16(tail, (kHostUnix << 8) | 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, cd_size);
    put64(tail, cd_start);
    put32(tail, kZip64LocatorSig);
    put32(tail, 0);
    // The locator points at cd_end, where the ZIP64 end record starts; the archive spans one disk.
    put64(tail, cd_end);
    put32(tail, 1);
  }
  put32(tail, kEndOfCentralSig);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, count >= k16Max ? k16Max : static_cast<uint16_t>(count));
  put16(tail, count >= k16Max ? k16Max : static_cast<uint16_t>(count));
  put32(tail, cd_size >= k32Max ? k32Max : static_cast<uint32_t>(cd_size));
  put32(tail, cd_start >= k32Max ? k32Max : static_cast<uint32_t>(cd_start));
  put16(tail, 0);
  if (Result<void> w = s.emit(tail); !w) return w;
  if (Result<void> w = s.flush(); !w) return w;
  // EINVAL is accepted, since some files cannot be synced.
  if (::fsync(s.fd) != 0 && errno != EINVAL) return Err(fs::last_os_error());
  int fd = s.fd;
  // The descriptor is dropped before close, so the destructor never closes it again even when
  // close fails.
  s.fd = -1;
  if (::close(fd) != 0) return Err(fs::last_os_error());
  return {};
}

}  // namespace brevora::zip
