/*
 * Implements ZipReader. open takes a file descriptor and the file size. read_directory finds the
 * end record, and the ZIP64 end record when a locator precedes it, then reads the whole central
 * directory into entries_ and checks offsets against the file. open_entry checks one entry's local
 * header and stores where its data start in data_offsets_. read_entry opens the entry if needed,
 * feeds its data in chunks to decompress and checks the size and CRC-32. All reads go through
 * read_at with pread, so no file position is shared between calls.
 */
#include "backup/zip/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "backup/zip/zip_format.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::zip {

namespace {

// Up to 256 KiB of compressed data is read per chunk passed to the decompressor.
constexpr std::size_t kReadChunk = 1 << 18;
// The end record is 22 bytes, and a comment of up to 65535 bytes may follow it, so it lies within
// the last 65557 bytes.
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kMaxComment = 0xFFFF;

std::string invalid(std::string_view reason) { return "invalid ZIP archive: " + std::string(reason); }

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Code page 437, the names' encoding when no UTF-8 is declared, for 0x80-0xFF.
std::string from_cp437(std::string_view raw) {
  // Indexed by the byte minus 0x80; it is decoded once, on the first call.
  static const std::u32string high = text::decode_utf8(
      "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      text::append_utf8(out, high[c - 0x80]);
    }
  }
  return out;
}

// The Info-ZIP Unicode Path field (0x7075), when it matches the raw name.
std::optional<std::string> unicode_path(std::string_view extra, std::string_view raw) {
  // Each extra field is an id, a length, then that many bytes; a field claiming more than remains
  // stops the scan.
  while (extra.size() >= 4) {
    auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    uint16_t id = get16(p), len = get16(p + 2);
    if (extra.size() < 4u + len) break;
    // Version 1 holds a version byte, the CRC-32 of the header name, then the UTF-8 name. A CRC
    // that does not match means the header name changed after the field was written, so the field
    // is ignored.
    if (id == 0x7075 && len >= 5 && p[4] == 1) {
      uint32_t want = get32(p + 5);
      uint32_t got = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
      if (want == got) return text::lossy_utf8(extra.substr(9, len - 5));
    }
    extra.remove_prefix(4u + len);
  }
  return std::nullopt;
}

// Info-ZIP's rule on Unix: a name without the UTF-8 flag is the file name's
// own bytes when the entry was made on Unix, and an OEM (code page 437) name
// when it was made on MS-DOS, Windows or any other system.
std::string entry_name(std::string_view raw, uint16_t flags, std::string_view extra, uint8_t host) {
  // The UTF-8 flag wins, then a matching Unicode Path field.
  if (flags & kFlagUtf8) return text::lossy_utf8(raw);
  if (std::optional<std::string> u = unicode_path(extra, raw)) return *u;
  // Well-formed UTF-8 is kept as it is whatever the host; only other bytes from non-Unix hosts are
  // read as code page 437.
  if (text::is_valid_utf8(raw) || host == kHostUnix) return std::string(raw);
  return from_cp437(raw);
}

std::string quoted(const ZipEntry& e) { return "\"" + text::lossy_utf8(e.name) + "\""; }

}  // namespace

ZipReader::ZipReader(ZipReader&& other) noexcept
    : fd_(other.fd_),
      file_size_(other.file_size_),
      directory_offset_(other.directory_offset_),
      entries_(std::move(other.entries_)),
      data_offsets_(std::move(other.data_offsets_)) {
  // The moved-from reader gives up the descriptor so that its destructor does not close it.
  other.fd_ = -1;
}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    // The reader's own descriptor is closed before it takes the other's, so that descriptor is not
    // left open.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
    file_size_ = other.file_size_;
    directory_offset_ = other.directory_offset_;
    entries_ = std::move(other.entries_);
    data_offsets_ = std::move(other.data_offsets_);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ZipReader> ZipReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(fs::last_os_error());
  // The reader owns fd from here on, so its destructor closes it on the failure returns below.
  ZipReader reader(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(fs::last_os_error());
  // Opening a directory read-only can succeed, so it is refused here.
  if (S_ISDIR(st.st_mode)) return Err(fs::os_error_text(EISDIR));
  reader.file_size_ = static_cast<uint64_t>(st.st_size);
  return reader;
}

Result<std::string> ZipReader::read_at(uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    // pread reads at an absolute offset; the loop continues after short reads, and EINTR retries.
    ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fs::last_os_error());
    }
    // A read of zero bytes means the file ends before the range, for example when it is shorter
    // than its records claim.
    if (n == 0) return Err(invalid("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Result<void> ZipReader::read_directory() {
  entries_.clear();
  data_offsets_.clear();
  if (file_size_ < kEndRecord) return Err(invalid("no end of central directory record"));
  // A file shorter than 65557 bytes is read whole; a larger one is read only in its last 65557
  // bytes.
  std::size_t tail_len = static_cast<std::size_t>(std::min<uint64_t>(file_size_, kEndRecord + kMaxComment));
  uint64_t tail_start = file_size_ - tail_len;
  Result<std::string> tail = read_at(tail_start, tail_len);
  if (!tail) return Err(tail.error());
  std::optional<std::size_t> found;
  // The scan goes backward from the last place a 22-byte record fits, so the signature nearest the
  // end wins; with tail_len 100, i starts at 78.
  for (std::size_t i = tail_len - kEndRecord + 1; i-- > 0;) {
    if (get32(bytes(*tail) + i) == kEndOfCentralSig) {
      found = i;
      break;
    }
  }
  if (!found) return Err(invalid("no end of central directory record"));
  const unsigned char* e = bytes(*tail) + *found;
  uint64_t end_pos = tail_start + *found;
  // These are the number of this disk and the disk where the directory starts.
  if (get16(e + 4) != 0 || get16(e + 6) != 0) return Err(invalid("archives spanning several disks are not supported"));
  uint64_t count = get16(e + 10);
  uint64_t cd_size = get32(e + 12);
  uint64_t cd_offset = get32(e + 16);
  uint64_t cd_limit = end_pos;

  // A ZIP64 locator is the 20 bytes directly before the end record; bytes 8 to 15 give the ZIP64
  // end record's offset.
  if (end_pos >= 20) {
    Result<std::string> loc = read_at(end_pos - 20, 20);
    if (!loc) return Err(loc.error());
    if (get32(bytes(*loc)) == kZip64LocatorSig) {
      uint64_t z64 = get64(bytes(*loc) + 8);
      if (z64 + 56 > end_pos - 20) return Err(invalid("ZIP64 end record out of range"));
      Result<std::string> rec = read_at(z64, 56);
      if (!rec) return Err(rec.error());
      const unsigned char* r = bytes(*rec);
      if (get32(r) != kZip64EndSig) return Err(invalid("bad ZIP64 end record signature"));
      // These 64-bit values replace the 16- and 32-bit ones from the end record.
      count = get64(r + 32);
      cd_size = get64(r + 40);
      cd_offset = get64(r + 48);
      cd_limit = z64;
    }
  }
  // The check is written with a subtraction so that cd_offset + cd_size cannot overflow.
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
    return Err(invalid("central directory out of range"));
  // Every central header is at least 46 bytes, so cd_size 460 allows at most 10 entries; this also
  // bounds the reserve below.
  if (count > cd_size / 46) return Err(invalid("central directory too small for its entry count"));

  Result<std::string> cd = read_at(cd_offset, static_cast<std::size_t>(cd_size));
  if (!cd) return Err(cd.error());
  std::string_view rest = *cd;
  entries_.reserve(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (rest.size() < 46) return Err(invalid("central directory is truncated"));
    auto* h = reinterpret_cast<const unsigned char*>(rest.data());
    if (get32(h) != kCentralHeaderSig) return Err(invalid("bad central directory signature"));
    uint16_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
    std::size_t record = 46u + name_len + extra_len + comment_len;
    if (rest.size() < record) return Err(invalid("central directory is truncated"));
    ZipEntry entry;
    // The high byte of "version made by" is the host system.
    entry.host = static_cast<uint8_t>(get16(h + 4) >> 8);
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.crc = get32(h + 16);
    entry.compressed_size = get32(h + 20);
    entry.size = get32(h + 24);
    entry.external_attributes = get32(h + 38);
    entry.local_offset = get32(h + 42);
    std::string_view raw = rest.substr(46, name_len);
    std::string_view extra = rest.substr(46 + name_len, extra_len);

    // The ZIP64 field holds 8-byte values only for fields set to k32Max, in the order size,
    // compressed size, local offset; only the first such field is used.
    if (entry.size == k32Max || entry.compressed_size == k32Max || entry.local_offset == k32Max) {
      std::string_view x = extra;
      bool seen = false;
      while (x.size() >= 4) {
        auto* p = reinterpret_cast<const unsigned char*>(x.data());
        uint16_t id = get16(p), len = get16(p + 2);
        if (x.size() < 4u + len) break;
        if (id == kZip64ExtraId) {
          std::string_view f = x.substr(4, len);
          auto take = [&](uint64_t* field) {
            if (*field != k32Max) return true;
            if (f.size() < 8) return false;
            *field = get64(reinterpret_cast<const unsigned char*>(f.data()));
            f.remove_prefix(8);
            return true;
          };
          if (!take(&entry.size) || !take(&entry.compressed_size) || !take(&entry.local_offset))
            return Err(invalid("ZIP64 extra field is too short"));
          seen = true;
          break;
        }
        x.remove_prefix(4u + len);
      }
      if (!seen) return Err(invalid("ZIP64 extra field is missing"));
    }
    entry.name = entry_name(raw, entry.flags, extra, entry.host);
    // An entry's header must start before the central directory.
    if (entry.local_offset > cd_offset) return Err(invalid("entry offset out of range"));
    entries_.push_back(std::move(entry));
    rest.remove_prefix(record);
  }
  // Zero marks each entry as unopened; a real data offset is at least 30, the size of a local
  // header.
  data_offsets_.assign(entries_.size(), 0);
  directory_offset_ = cd_offset;
  return {};
}

Result<bool> ZipReader::entries_overlap() const {
  struct Span {
    uint64_t start;
    uint64_t end;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (const ZipEntry& e : entries_) {
    // Entries whose header is out of range or lacks the signature are skipped here and refused
    // later by open_entry.
    if (e.local_offset > file_size_ || file_size_ - e.local_offset < 30) continue;
    Result<std::string> h = read_at(e.local_offset, 30);
    if (!h) return Err(h.error());
    const unsigned char* p = bytes(*h);
    if (get32(p) != kLocalHeaderSig) continue;
    // The data offset uses the name and extra lengths from the local header, which may differ from
    // the central ones.
    uint64_t data = e.local_offset + 30 + get16(p + 26) + get16(p + 28);
    if (data > file_size_ || e.compressed_size > file_size_ - data) continue;
    spans.push_back({e.local_offset, data + e.compressed_size});
  }
  // Once the spans are sorted by start, any overlap shows up between neighbours. For example, two
  // entries at local_offset 0 give a first end above the next start of 0, so the result is true.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The last span is compared with the start of the central directory.
    uint64_t next = i + 1 < spans.size() ? spans[i + 1].start : directory_offset_;
    if (spans[i].end > next) return true;
  }
  return false;
}

Result<void> ZipReader::open_entry(std::size_t index) {
  const ZipEntry& e = entries_.at(index);
  // The central flags are checked here, and the local header's encryption flag is checked again
  // below.
  if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) || e.method == kMethodAes)
    return Err("entry " + quoted(e) + " is encrypted, which is not supported");
  if (!method_supported(e.method))
    return Err("entry " + quoted(e) + " uses an unsupported compression method (" + method_name(e.method) + ")");
  if (e.local_offset + 30 > file_size_) return Err(invalid("local header of " + quoted(e) + " out of range"));
  Result<std::string> h = read_at(e.local_offset, 30);
  if (!h) return Err(h.error());
  const unsigned char* p = bytes(*h);
  if (get32(p) != kLocalHeaderSig) return Err(invalid("bad local header signature for " + quoted(e)));
  if (get16(p + 6) & kFlagEncrypted) return Err("entry " + quoted(e) + " is encrypted, which is not supported");
  // The data follow the 30-byte header and the local name and extra fields.
  uint64_t data = e.local_offset + 30 + get16(p + 26) + get16(p + 28);
  if (data > file_size_ || e.compressed_size > file_size_ - data)
    return Err(invalid("data of " + quoted(e) + " out of range"));
  data_offsets_[index] = data;
  return {};
}

Result<void> ZipReader::read_entry(std::size_t index, const ChunkSink& sink) {
  // The entry is opened on first use; a later read reuses the stored offset.
  if (data_offsets_.at(index) == 0)
    if (Result<void> r = open_entry(index); !r) return r;
  const ZipEntry& e = entries_[index];
  uint64_t pos = data_offsets_[index];
  uint64_t left = e.compressed_size;
  std::string chunk;
  // chunk owns the bytes, so the returned view stays valid until the next call; an empty view once
  // left reaches 0 ends the input.
  ChunkSource next = [&]() -> Result<std::string_view> {
    if (left == 0) return std::string_view();
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, kReadChunk));
    Result<std::string> got = read_at(pos, n);
    if (!got) return Err(got.error());
    chunk = std::move(*got);
    pos += n;
    left -= n;
    return std::string_view(chunk);
  };
  uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  // The running total is checked before sink sees the chunk, so output past the declared size
  // stops at the first chunk that exceeds it.
  ChunkSink counted = [&](std::string_view out) -> Result<void> {
    produced += out.size();
    if (produced > e.size) return Err("size mismatch for entry " + quoted(e));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    return sink(out);
  };
  if (Result<void> r = decompress(e.method, e.flags, e.size, next, counted); !r) return r;
  // This catches output shorter than declared; longer output was already refused in counted.
  if (produced != e.size) return Err("size mismatch for entry " + quoted(e));
  if (static_cast<uint32_t>(crc) != e.crc) return Err("invalid checksum for entry " + quoted(e));
  return {};
}

std::optional<uint32_t> unix_mode(const ZipEntry& entry) {
  uint32_t ext = entry.external_attributes;
  if (ext == 0) return std::nullopt;
  // Unix hosts keep the st_mode bits in the upper 16 bits.
  if (entry.host == kHostUnix) return ext >> 16;
  if (entry.host == kHostMsDos) {
    // 0x10 is the MS-DOS directory attribute and 0x01 is read-only.
    uint32_t mode = (ext & 0x10) ? 040775 : 0100664;
    if (ext & 0x01) mode &= 0555;
    return mode;
  }
  return std::nullopt;
}

bool is_safe_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/')) return false;
  // depth counts components below the start. "a/../../b" goes 1, 0, -1 and is refused, while
  // "a/b/../c" passes.
  int depth = 0;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    // Empty parts from "//" or a trailing slash are skipped, as are "." parts.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

}  // namespace brevora::zip
