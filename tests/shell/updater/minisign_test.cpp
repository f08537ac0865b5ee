/*
 * Tests minisign signature and public-key handling with keys made by the SigningKey fixture.
 * parse_public_key turns a fixture's Base64 key into a PublicKey. verify_signature checks a
 * signature text against the data with that key and returns a distinct error message for each kind
 * of refusal.
 */
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update_fixture.h"
#include "util/text.h"

namespace brevora::updater {
namespace {

using testing::SigningKey;
using testing::TempDir;

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  SigningKey signer{dir, "release"};
  SigningKey other{dir, "other"};
  // The explicit length of 25 keeps the zero byte and the text after it; without it the string
  // would end at the zero.
  std::string data = std::string("package bytes\0with a zero", 25);

  PublicKey key() {
    Result<PublicKey> k = parse_public_key(signer.public_key_base64());
    EXPECT_TRUE(k) << k.error();
    // On a parse failure the EXPECT records it and an empty PublicKey is returned, so the test
    // goes on and fails at verification rather than stopping here.
    return k.value_or(PublicKey{});
  }
};

TEST_F(Minisign, AcceptsBothSignatureFormsOfTheKey) {
  for (bool legacy : {false, true}) {
    std::string sig = signer.sign(data, legacy);
    Result<void> ok = verify_signature(key(), sig, data);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    // minisign files end in LF; a CRLF copy still verifies.
    EXPECT_TRUE(verify_signature(key(), text::replace_all(sig, "\n", "\r\n"), data));
  }
}

TEST_F(Minisign, KeyIdMatchesWhatMinisignPrints) {
  std::string pub = dir.read("release.pub");
  // minisign may print the number without its leading zeros.
  std::string id = key_id_text(key().key_id);
  // Strips leading zeros but keeps at least the last character: for "00AB", find_first_not_of
  // gives 2 and the short form is "AB".
  std::string short_id = id.substr(std::min(id.find_first_not_of('0'), id.size() - 1));
  bool found = pub.find("minisign public key " + id + "\n") != std::string::npos ||
               pub.find("minisign public key " + short_id + "\n") != std::string::npos;
  EXPECT_TRUE(found) << pub;
}

TEST_F(Minisign, RefusesWhatDoesNotHold) {
  std::string sig = signer.sign(data);
  std::vector<std::string> lines;
  for (std::string_view line : text::lines(sig)) lines.emplace_back(line);
  ASSERT_EQ(lines.size(), 4u);
  std::string tampered_comment = lines[0] + "\n" + lines[1] + "\ntrusted comment: brevora test release 2\n" + lines[3] + "\n";

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::string want;
  };
  // Cutting the second line to 40 characters leaves text that no longer parses, which is refused
  // as not a signature rather than as a mismatch.
  const Case cases[] = {
      {"changed data", sig, data + "x", "the signature does not match the data"},
      {"changed legacy data", signer.sign(data, true), "x" + data, "the signature does not match the data"},
      {"trusted comment changed", tampered_comment, data, "the signature's trusted comment does not match its signature"},
      {"not a signature", "hello\n", data, "the signature is not a minisign signature"},
      {"signature line cut", lines[0] + "\n" + lines[1].substr(0, 40) + "\n" + lines[2] + "\n" + lines[3] + "\n", data,
       "the signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    Result<void> r = verify_signature(key(), c.signature, c.data);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
}

TEST_F(Minisign, RefusesASignatureOfAnotherKey) {
  Result<PublicKey> theirs = parse_public_key(other.public_key_base64());
  ASSERT_TRUE(theirs);
  Result<void> r = verify_signature(key(), other.sign(data), data);
  ASSERT_FALSE(r);
  // The error names both the signing key's id and the expected one.
  EXPECT_EQ(r.error(), "the signature was made by another key (key id " + key_id_text(theirs->key_id) +
                           ", expected " + key_id_text(key().key_id) + ")");
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
  std::string key_file = dir.read("release.pub");
  const std::pair<std::string, std::string> cases[] = {
      {"not base64 !", "invalid public key: the key is not Base64 text"},
      {"aGVsbG8K", "invalid public key: the key is not a minisign public key file"},
      // The key line alone, without its comment line.
      {testing::sh("printf '%s' \"$(sed -n 2p '" + (dir / "release.pub") + "')\" | base64 -w0"),
       "invalid public key: the key is not a minisign public key file"},
  };
  for (const auto& [text, want] : cases) {
    Result<PublicKey> k = parse_public_key(text);
    ASSERT_FALSE(k) << text;
    EXPECT_EQ(k.error(), want) << text;
  }
}

}  // namespace
}  // namespace brevora::updater
