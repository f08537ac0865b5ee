/*
 * Exercises ShellServices dispatch: services are added by name, set_allow_list limits which names
 * call will answer, and each Answer carries an ok flag and a JSON text.
 */
#include "shell/services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brevora::shell {
namespace {

TEST(ShellServices, OnlyServicesOnTheAllowListAnswer) {
  ShellServices services;
  add_common_services(services);
  services.add("plugin:process|exit", [](const Json&) -> Result<Json> { return Json(nullptr); });
  services.add("plugin:window|toggle_maximize", [](const Json&) -> Result<Json> { return Err("no window"); });
  // A name answers only when it is both allowed and added, and either gap gives the same "<name>
  // not allowed" error. An allowed service that returns Err passes its message back as a JSON
  // string with ok false.
  services.set_allow_list({"plugin:app|version", "plugin:window|toggle_maximize", "plugin:updater|check"});
  struct Case {
    const char* name;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"plugin:app|version", true, "\"1.1.2\""},
      {"plugin:window|toggle_maximize", false, "\"no window\""},
      {"plugin:process|exit", false, "\"plugin:process|exit not allowed\""},    // added, not allowed
      {"plugin:updater|check", false, "\"plugin:updater|check not allowed\""},  // allowed, not built
      {"plugin:log|log", false, "\"plugin:log|log not allowed\""},
  };
  for (const Case& c : cases) {
    Answer a = services.call(c.name, Payload{});
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
}

TEST(ShellServices, TheHomeFolderServiceAnswersTheUsersHome) {
  const char* old = std::getenv("HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ShellServices services;
  add_common_services(services);
  ::setenv("HOME", "/home/someone", 1);
  // HOME is set after the services were added, so the folder is read at call time. The old value
  // is put back before any check so later tests see it.
  Answer a = services.call("plugin:path|home_dir", Payload{});
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "\"/home/someone\"");
}

TEST(ShellServices, AThrowingServiceRejectsItsCall) {
  ShellServices services;
  // args.at on an empty payload throws, and call turns the exception into a rejected answer whose
  // JSON holds the exception's text.
  services.add("plugin:updater|check", [](const Json& args) -> Result<Json> { return args.at("missing"); });
  Answer a = services.call("plugin:updater|check", Payload{});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("key 'missing' not found"), std::string::npos) << a.json;
}

}  // namespace
}  // namespace brevora::shell
