/*
 * Pulls one named regular file out of an in-memory gzip-compressed tar archive: gunzip inflates it
 * whole, then the loop walks 512-byte headers, checks each checksum and size, and carries names
 * from GNU long-name and pax headers to the entry that follows. The last matching entry decides
 * the result.
 */
#include "shell/updater/package.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace brevora::updater {

namespace {

constexpr size_t kBlock = 512;

std::unexpected<Error> damaged(std::string why) { return Err("the update package is damaged: " + why); }

Result<std::string> gunzip(std::string_view archive) {
  z_stream zs{};
  // 16 + MAX_WBITS makes zlib expect a gzip wrapper.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return damaged("cannot start decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  zs.avail_in = static_cast<uInt>(archive.size());
  std::string out;
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    // Z_BUF_ERROR with no input left means the data ran out before the stream's end, which ends as
    // the "ends early" error.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_DATA_ERROR && out.empty()) return damaged("not a gzip archive");
  if (rc == Z_DATA_ERROR) return damaged("corrupt gzip data");
  return damaged("the gzip stream ends early");
}

std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::optional<uint64_t> octal(const char* p, size_t n) {
  uint64_t v = 0;
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < n; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return v;
}

bool checksum_matches(const char* header) {
  std::optional<uint64_t> stored = octal(header + 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as spaces, and the sum is of unsigned bytes.
    bool in_field = i >= 148 && i < 156;
    sum += in_field ? static_cast<uint64_t>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// The "path" record of a pax extended header ("<len> path=<value>\n"...).
std::optional<std::string> pax_path(std::string_view records) {
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    size_t len = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    // The length counts the whole record, digits and newline included: "12 path=a/b\n" has length
    // 12 and its space at 2, leaving the 8-byte "path=a/b".
    if (len <= space + 1 || len > records.size()) return std::nullopt;
    std::string_view record = records.substr(space + 1, len - space - 2);  // without the final "\n"
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(len);
  }
  return std::nullopt;
}

std::string_view without_dot_slash(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  return name;
}

}  // namespace

Result<std::string> read_file_from_tar_gz(std::string_view archive, std::string_view name) {
  Result<std::string> tar = gunzip(archive);
  if (!tar) return std::unexpected(tar.error());
  std::string_view rest = *tar;

  std::optional<std::string> found;
  std::optional<std::string> next_name;  // from a GNU long name or pax header
  while (true) {
    // The archive must reach an all-zero block; running out of data first is an error.
    if (rest.size() < kBlock) return damaged("the tar archive ends early");
    const char* header = rest.data();
    bool zero = std::all_of(header, header + kBlock, [](char c) { return c == '\0'; });
    if (zero) break;
    if (!checksum_matches(header)) return damaged("a tar header is corrupt");
    std::optional<uint64_t> size = octal(header + 124, 12);
    if (!size) return damaged("a tar header is corrupt");
    // Bodies fill whole blocks: a size of 1000 occupies 1024 bytes.
    uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > rest.size() - kBlock) return damaged("the tar archive ends early");
    std::string_view body = rest.substr(kBlock, *size);
    rest.remove_prefix(kBlock + padded);

    char type = header[156];
    if (type == 'L') {
      next_name = field(body.data(), body.size());
      continue;
    }
    if (type == 'x') {
      // A pax header without a path record leaves any pending name in place.
      if (std::optional<std::string> path = pax_path(body)) next_name = *path;
      continue;
    }
    std::string entry_name;
    if (next_name) {
      entry_name = *next_name;
      next_name.reset();
    } else {
      entry_name = field(header, 100);
      if (std::memcmp(header + 257, "ustar", 5) == 0) {
        std::string prefix = field(header + 345, 155);
        if (!prefix.empty()) entry_name = prefix + "/" + entry_name;
      }
    }
    // "./" is stripped from the entry name only, so "./app" in the archive matches "app", but a
    // requested "./app" matches nothing.
    if (without_dot_slash(entry_name) != name) continue;
    if (type == '0' || type == '\0' || type == '7') {
      found = std::string(body);
    } else {
      found.reset();  // a later non-file entry of that name replaces the file
    }
  }
  if (!found) return Err("the update package holds no " + std::string(name) + " file");
  return *found;
}

}  // namespace brevora::updater
