#include "backup/zip/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "backup/zip/zip_format.h"
#include "util/fs.h"

namespace brevora::zip {

namespace {

constexpr std::size_t kBufferLimit = 1 << 20;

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

CentralRecord start_record(std::string_view name, const EntryOptions& options, uint16_t method) {
  CentralRecord r;
  r.name = std::string(name);
  r.flags = has_high_bytes(name) ? kFlagUtf8 : 0;
  r.method = method;
  r.time = dos_time_utc(options.time);
  r.external = options.unix_mode << 16;
  if ((options.unix_mode & 0170000) == 0040000) r.external |= 0x10;
  return r;
}

}  // namespace

struct ZipWriter::State {
  int fd = -1;
  bool finished = false;
  uint64_t offset = 0;  // bytes of the archive written so far, buffer included
  std::string buffer;
  std::vector<CentralRecord> records;

  // The file entry being written.
  bool pending = false;
  CentralRecord current;
  z_stream stream{};
  bool stream_ready = false;
  std::string compressed;

  ~State() {
    if (stream_ready) deflateEnd(&stream);
    if (fd >= 0) ::close(fd);
  }

  Result<void> flush() {
    std::string_view rest = buffer;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(fs::last_os_error());
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer.clear();
    return {};
  }

  Result<void> emit(std::string_view bytes) {
    offset += bytes.size();
    if (buffer.size() + bytes.size() > kBufferLimit) {
      if (Result<void> r = flush(); !r) return r;
      if (bytes.size() > kBufferLimit) {
        buffer.assign(bytes);
        return flush();
      }
    }
    buffer.append(bytes);
    return {};
  }

  Result<void> emit_local(const CentralRecord& r, std::string_view data) {
    bool big = r.size >= k32Max || r.compressed >= k32Max;
    std::string h;
    h.reserve(30 + r.name.size() + 20);
    put32(h, kLocalHeaderSig);
    put16(h, big ? 45 : (r.method == kMethodStored ? 10 : 20));
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.time.time);
    put16(h, r.time.date);
    put32(h, r.crc);
    put32(h, big ? k32Max : static_cast<uint32_t>(r.compressed));
    put32(h, big ? k32Max : static_cast<uint32_t>(r.size));
    put16(h, static_cast<uint16_t>(r.name.size()));
    put16(h, big ? 20 : 0);
    h += r.name;
    if (big) {
      put16(h, kZip64ExtraId);
      put16(h, 16);
      put64(h, r.size);
      put64(h, r.compressed);
    }
    if (Result<void> w = emit(h); !w) return w;
    return emit(data);
  }

  Result<void> close_pending() {
    if (!pending) return {};
    pending = false;
    if (current.method == kMethodDeflate) {
      char out[65536];
      int rc;
      do {
        stream.next_in = nullptr;
        stream.avail_in = 0;
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof out;
        rc = deflate(&stream, Z_FINISH);
        if (rc == Z_STREAM_ERROR) return Err("deflate failed");
        compressed.append(out, sizeof out - stream.avail_out);
      } while (rc != Z_STREAM_END);
      deflateReset(&stream);
    }
    current.compressed = compressed.size();
    current.offset = offset;
    Result<void> w = emit_local(current, compressed);
    compressed.clear();
    if (!w) return w;
    records.push_back(std::move(current));
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path, bool exclusive) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return Err(fs::last_os_error());
  auto state = std::make_unique<State>();
  state->fd = fd;
  return ZipWriter(std::move(state));
}

Result<void> ZipWriter::add_directory(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (name.size() > k16Max) return Err("entry name too long");
  if (Result<void> r = s.close_pending(); !r) return r;
  CentralRecord r = start_record(name, options, kMethodStored);
  r.offset = s.offset;
  if (Result<void> w = s.emit_local(r, {}); !w) return w;
  s.records.push_back(std::move(r));
  return {};
}

Result<void> ZipWriter::start_file(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (name.size() > k16Max) return Err("entry name too long");
  if (options.method != kMethodStored && options.method != kMethodDeflate) return Err("unsupported compression method");
  if (Result<void> r = s.close_pending(); !r) return r;
  s.current = start_record(name, options, options.method);
  if (options.method == kMethodDeflate) {
    if (!s.stream_ready) {
      if (deflateInit2(&s.stream, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Err("cannot start the Deflate compressor");
      s.stream_ready = true;
    } else if (deflateParams(&s.stream, options.level, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Err("cannot set the Deflate level");
    }
  }
  s.current.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  s.pending = true;
  return {};
}

Result<void> ZipWriter::write(std::string_view data) {
  State& s = *state_;
  if (!s.pending) return Err("no file entry is open");
  s.current.size += data.size();
  while (!data.empty()) {
    uInt part = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    s.current.crc = static_cast<uint32_t>(crc32(s.current.crc, reinterpret_cast<const Bytef*>(data.data()), part));
    if (s.current.method == kMethodStored) {
      s.compressed.append(data.substr(0, part));
    } else {
      s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      s.stream.avail_in = part;
      std::size_t bound = deflateBound(&s.stream, part);
      std::size_t base = s.compressed.size();
      s.compressed.resize(base + bound + 64);
      while (s.stream.avail_in > 0) {
        s.stream.next_out = reinterpret_cast<Bytef*>(s.compressed.data() + base);
        std::size_t room = s.compressed.size() - base;
        s.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
        uInt before = s.stream.avail_out;
        if (deflate(&s.stream, Z_NO_FLUSH) == Z_STREAM_ERROR) return Err("deflate failed");
        base += before - s.stream.avail_out;
        if (s.stream.avail_out == 0) s.compressed.resize(s.compressed.size() + 65536);
      }
      s.compressed.resize(base);
    }
    data.remove_prefix(part);
  }
  return {};
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (s.finished) return Err("the archive is already finished");
  if (Result<void> r = s.close_pending(); !r) return r;
  s.finished = true;
  uint64_t cd_start = s.offset;
  for (const CentralRecord& r : s.records) {
    std::string extra;
    if (r.size >= k32Max) put64(extra, r.size);
    if (r.compressed >= k32Max) put64(extra, r.compressed);
    if (r.offset >= k32Max) put64(extra, r.offset);
    bool big = !extra.empty();
    std::string h;
    put32(h, kCentralHeaderSig);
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
  bool zip64 = count >= k16Max || cd_size >= k32Max || cd_start >= k32Max;
  if (zip64) {
    put32(tail, kZip64EndSig);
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
  int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) return Err(fs::last_os_error());
  return {};
}

}  // namespace brevora::zip
