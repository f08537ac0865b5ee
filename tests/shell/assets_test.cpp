#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/asset_table.h"

namespace brevora::shell {
namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string expected_type(const std::string& path) {
  if (ends_with(path, ".woff2")) return "application/font-woff";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".txt")) return "text/plain";
  return "?";
}

class EmbeddedViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kEmbeddedAssetCount == 0) GTEST_SKIP() << "built without the views";
  }
};

TEST_F(EmbeddedViews, EveryFileIsServedWhole) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    auto hit = find_asset(asset.path);
    ASSERT_TRUE(hit) << asset.path;
    EXPECT_EQ(hit->key, asset.path);
    EXPECT_EQ(hit->body.size(), asset.size) << asset.path;
    EXPECT_EQ(hit->content_type, expected_type(asset.path)) << asset.path;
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
