/*
 * Tests routing of calls between ShellServices and commands in a CommandTable run on a
 * CommandThread. A name matching a registered service goes to that service, and other names
 * starting with plugin: are refused. All other names go to the table. The second test shows a
 * service call is answered while a command is still running.
 */
#include "shell/call_route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/event_bus.h"

namespace brevora::shell {
namespace {

TEST(ShellCallRoute, APluginNameReachesTheServicesAndNoOtherNameDoes) {
  CommandTable table;
  table.add({"ping", {}, [](const CallArgs&) -> Result<Json> { return Json("pong"); }});
  table.add({"plugin:app|version", {}, [](const CallArgs&) -> Result<Json> { return Json("the command"); }});
  ShellServices services;
  services.add("plugin:app|version", [](const Json&) -> Result<Json> { return Json("the service"); });
  EventBus events;
  CommandThread commands(table, events);
  struct Case {
    const char* name;
    bool ok;
    const char* json;
  };
  // plugin:app|version exists in both places and the service wins; an unknown plugin: name is "not
  // allowed" rather than "not found", and the prefix is matched case-sensitively.
  const Case cases[] = {
      {"ping", true, "\"pong\""},
      {"plugin:app|version", true, "\"the service\""},
      {"plugin:app|missing", false, "\"plugin:app|missing not allowed\""},
      {"Plugin:app|version", false, "\"Command Plugin:app|version not found\""},
      {"plugin", false, "\"Command plugin not found\""},
  };
  for (const Case& c : cases) {
    Answer a = route_call_and_wait(commands, services, c.name, Payload{});
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
}

// The command blocks until the service sets released, so if services waited behind commands the
// command would time out after 60 seconds and fail.
TEST(ShellCallRoute, AServiceIsAnsweredWhileACommandRuns) {
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  CommandTable table;
  // Waits for the service; the bound only keeps a broken route from hanging.
  table.add({"wait_for_service", {}, [release](const CallArgs&) -> Result<Json> {
               if (release.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Err("no service");
               return Json("released");
             }});
  ShellServices services;
  services.add("plugin:test|release", [&released](const Json&) -> Result<Json> {
    released.set_value();
    return Json(nullptr);
  });
  EventBus events;
  CommandThread commands(table, events);
  std::promise<Answer> command;
  // route_call returns before the answer comes; the callback delivers it into the promise read at
  // the end.
  route_call(commands, services, "wait_for_service", Payload{},
             [&command](Answer a) { command.set_value(std::move(a)); });
  Answer service = route_call_and_wait(commands, services, "plugin:test|release", Payload{});
  EXPECT_TRUE(service.ok) << service.json;
  Answer waited = command.get_future().get();
  EXPECT_TRUE(waited.ok) << waited.json;
}

}  // namespace
}  // namespace brevora::shell
