/*
 * Checks the views compiled into the shell and their lookup. Every entry of kEmbeddedAssets must
 * be found by find_asset under its own path, with its recorded size and one of a fixed set of
 * content types. Requests that look like routes must resolve to the matching .html page, and
 * anything else must fall back to /index.html. content_security_policy() must list a hash for
 * every inline script of every page and for every embedded .js file. hash_source and listed are
 * helpers for that last test, and every test only reads shared tables.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace brevora::shell {
namespace {

// The views are part of every build (a build without them fails), so
// nothing here skips.
class EmbeddedViews : public ::testing::Test {};

// Walks the whole table rather than a fixed list, so an asset added later is checked too; hit->key
// equal to the path shows a direct request is never turned into a fallback.
TEST_F(EmbeddedViews, EveryFileIsServedWholeWithAKnownType) {
  const std::set<std::string> types = {"text/html",        "text/javascript", "text/css",
                                       "application/json", "text/plain",      "application/font-woff"};
  // A floor rather than an exact count, so adding views does not break the test while a nearly
  // empty table does.
  ASSERT_GT(kEmbeddedAssetCount, 10u);
  bool stylesheet = false;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    auto hit = find_asset(asset.path);
    ASSERT_TRUE(hit) << asset.path;
    EXPECT_EQ(hit->key, asset.path);
    EXPECT_EQ(hit->body.size(), asset.size) << asset.path;
    EXPECT_TRUE(types.count(hit->content_type)) << asset.path << ": " << hit->content_type;
    std::string_view path = asset.path;
    // Beyond being in the allowed set, every .css path must carry text/css, and the flag makes
    // sure at least one stylesheet exists.
    if (path.ends_with(".css")) {
      stylesheet = true;
      EXPECT_EQ(hit->content_type, "text/css") << path;
    }
  }
  EXPECT_TRUE(stylesheet);
}

TEST_F(EmbeddedViews, EachKindOfFileHasItsType) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The .woff2 fonts map to application/font-woff, the only font type in the set the first test
  // allows.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/_app/version.json", "application/json"},
      {"/_app/env.js", "text/javascript"},
      {"/robots.txt", "text/plain"},
      {"/fonts/GeistVF.woff2", "application/font-woff"},
  };
  for (const Case& c : cases) {
    auto hit = find_asset(c.path);
    ASSERT_TRUE(hit) << c.path;
    EXPECT_EQ(hit->content_type, c.type) << c.path;
  }
}

TEST_F(EmbeddedViews, HoldsTheShellsAndSmallFiles) {
  for (const char* path : {"/index.html", "/specs.html", "/changes.html", "/archive.html", "/settings.html",
                           "/todos.html", "/_app/version.json", "/_app/env.js", "/robots.txt", "/fonts/GeistVF.woff2",
                           "/fonts/GeistMonoVF.woff2", "/fonts/Montserrat-Black.woff2",
                           "/fonts/IBMPlexMono-Regular.woff2"}) {
    auto hit = find_asset(path);
    ASSERT_TRUE(hit) << path;
    EXPECT_EQ(hit->key, path);
  }
  auto version = find_asset("/_app/version.json");
  // rfind from position 0 can only match at the start, so this requires the body to begin with the
  // version key rather than merely contain it.
  EXPECT_EQ(version->body.rfind("{\"version\":\"", 0), 0u) << version->body;
  EXPECT_NE(find_asset("/robots.txt")->body.find("User-agent: *\nDisallow:"), std::string::npos);
}

TEST_F(EmbeddedViews, LookupFallsBackToRoutesAndTheStartPage) {
  struct Case {
    const char* request;
    const char* key;
  };
  // Percent escapes are decoded before matching: %2E is '.', so /specs%2Ehtml is /specs.html, and
  // %73 is 's', so /%73pecs is /specs. A trailing slash is dropped, but a path one level below a
  // route, an unknown path, escapes that decode to no asset path, and the empty request all fall
  // back to /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/specs", "/specs.html"},
      {"/specs/", "/specs.html"},
      {"/specs.html", "/specs.html"},
      {"/specs%2Ehtml", "/specs.html"},
      {"/%73pecs", "/specs.html"},
      {"/todos", "/todos.html"},
      {"/no/such/page", "/index.html"},
      {"/specs/deeper", "/index.html"},
      {"/%ff%fe", "/index.html"},
  };
  for (const Case& c : cases) {
    auto hit = find_asset(c.request);
    ASSERT_TRUE(hit) << c.request;
    EXPECT_EQ(hit->key, c.key) << c.request;
  }
  // The fallback serves the very same body as the start page, and the next check shows it keeps
  // the HTML type.
  EXPECT_EQ(find_asset("/")->body, find_asset("/index.html")->body);
  EXPECT_EQ(find_asset("/no/such")->content_type, "text/html");
}

// Returns the CSP source form 'sha256-<base64 of the digest>'; sodium_base64_ENCODED_LEN counts
// the terminating NUL, which is why text can be passed to std::string as a C string.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// Copies an array of C strings up to its terminating null pointer; without that terminator the
// loop would run past the array.
std::vector<std::string> listed(const char* const* digests) {
  std::vector<std::string> out;
  for (; *digests; ++digests) out.push_back(*digests);
  return out;
}

TEST_F(EmbeddedViews, ThePolicyListsThePagesInlineScriptsAndNothingLoose) {
  const std::string& policy = content_security_policy();
  std::vector<std::string> scripts = listed(kScriptDigests);
  std::size_t inline_count = 0;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    auto hit = find_asset(kEmbeddedAssets[i].path);
    ASSERT_TRUE(hit);
    if (std::string_view(hit->key).ends_with(".js")) {
      // Each embedded .js file must have its digest among kScriptDigests, so an edited script
      // whose hash was not regenerated fails here.
      EXPECT_NE(std::find(scripts.begin(), scripts.end(), hash_source(hit->body)), scripts.end()) << hit->key;
    }
    if (!std::string_view(hit->key).ends_with(".html")) continue;
    // Every inline script of the page, as the browser hashes it.
    for (std::size_t at = 0; (at = hit->body.find("<script", at)) != std::string::npos;) {
      // open_end is the '>' ending the opening tag, so tag below covers the attributes and the
      // content starts just after it.
      std::size_t open_end = hit->body.find('>', at);
      std::size_t close = hit->body.find("</script>", open_end);
      // A <script with no closing tag fails here instead of hashing an undefined range.
      ASSERT_NE(close, std::string::npos) << hit->key;
      std::string tag = hit->body.substr(at, open_end - at);
      // Only tags without a src attribute are inline; scripts loaded by src are covered by 'self'
      // and the kScriptDigests check above.
      if (tag.find(" src=") == std::string::npos) {
        ++inline_count;
        // Hashes exactly the bytes between '>' and '</script>', untrimmed, since a single extra
        // byte changes the digest; for <script>a()</script> only a() is hashed.
        std::string source = hash_source(std::string_view(hit->body).substr(open_end + 1, close - open_end - 1));
        // The leading space makes the hash match as its own source in the list, not as the tail of
        // another token.
        EXPECT_NE(policy.find(" " + source), std::string::npos) << hit->key << " " << source;
      }
      // Resuming at the closing tag keeps script content from being searched for a further
      // <script.
      at = close;
    }
  }
  EXPECT_GT(inline_count, 0u);
  // The list must hold exactly one digest per .js file, so a stale extra digest fails as much as a
  // missing one.
  EXPECT_EQ(scripts.size(), static_cast<std::size_t>(std::count_if(kEmbeddedAssets, kEmbeddedAssets + kEmbeddedAssetCount,
                                                                     [](const EmbeddedAsset& a) {
                                                                       return std::string_view(a.path).ends_with(".js");
                                                                     })));
  // Each directive is matched with its surrounding '; ' so it must stand whole in the policy; the
  // first one also requires script-src to begin with a hash after 'self'.
  for (const char* directive : {"default-src 'self'; script-src 'self' 'sha256-", "; object-src 'none'; ",
                                "; base-uri 'none'; ", "; frame-ancestors 'none'; ", "; form-action 'none'; ",
                                "; connect-src 'self'; ", "; style-src 'self' 'unsafe-inline'; ",
                                "; img-src 'self' data: http: https:"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  }
  // Inline scripts are allowed only by hash: neither eval nor a blanket 'unsafe-inline' may appear
  // for scripts.
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace
}  // namespace brevora::shell
