#include "shell/assets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace brevora::shell {
namespace {

// The views are part of every build (a build without them fails), so
// nothing here skips.
class EmbeddedViews : public ::testing::Test {};

TEST_F(EmbeddedViews, EveryFileIsServedWholeWithAKnownType) {
  const std::set<std::string> types = {"text/html",        "text/javascript", "text/css",
                                       "application/json", "text/plain",      "application/font-woff"};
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
  EXPECT_EQ(version->body.rfind("{\"version\":\"", 0), 0u) << version->body;
  EXPECT_NE(find_asset("/robots.txt")->body.find("User-agent: *\nDisallow:"), std::string::npos);
}

TEST_F(EmbeddedViews, LookupFallsBackToRoutesAndTheStartPage) {
  struct Case {
    const char* request;
    const char* key;
  };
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
  EXPECT_EQ(find_asset("/")->body, find_asset("/index.html")->body);
  EXPECT_EQ(find_asset("/no/such")->content_type, "text/html");
}

}  // namespace
}  // namespace brevora::shell
