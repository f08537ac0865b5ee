#include "util/digest.h"

#include <sodium.h>

namespace brevora::digest {

std::string sha256_hex(std::string_view bytes) {
  // The library asks to be started before use; starting it again is harmless.
  static const int started = sodium_init();
  (void)started;
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex, 2 * crypto_hash_sha256_BYTES);
}

}  // namespace brevora::digest
