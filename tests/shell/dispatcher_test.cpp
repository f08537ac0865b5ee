/*
 * Tests dispatch_command against command tables built per test, checking the answer text and
 * whether the handler ran. The handlers in test_table each add to one shared counter and echo back
 * what they read. Argument failures come back as an answer with ok false, holding a compact JSON
 * string that names the key and the command. An unknown name gives no answer at all. A handler's
 * Err or exception becomes a rejection too, and later calls are still served; the program's own
 * command_table is used only for ping.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "shell/command_table.h"
#include "util/json_record.h"

namespace brevora::shell {
namespace {

// Drops every emitted event, so init_search_db's handler has an app to emit to without side
// effects.
class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
};

struct Item {
  std::string id;
  int32_t order;
};

// As the ReadsValues cases show, an absent order reads as 0 and a record may also come as an array
// in field order, e.g. ["b",4].
const json::RecordSpec kItem{"struct Item", {{"id", json::FieldType::kString}, {"order", json::FieldType::kI32, false, 0}}};

Result<Item> read_item(const Json& v) {
  auto r = json::read_record_value(v, kItem);
  if (!r) return Err(r.error());
  return Item{(*r)["id"].get<std::string>(), (*r)["order"].get<int32_t>()};
}

// A table with one command of every argument kind; the handler echoes what it read.
CommandTable test_table(int* runs) {
  CommandTable t;
  t.add({"archive_change_full",
         {text("projectPath"), text("changeId"), boolean("skipSpecs"), boolean("markTasksComplete")},
         [runs](const CallArgs& a) -> Result<Json> {
           // Counted through a pointer so all handlers add to the test's one counter; the
           // rejection test expects it to stay 0.
           ++*runs;
           return Json::array({a.text(0), a.text(1), a.boolean(2), a.boolean(3)});
         }});
  t.add({"update_recent_project",
         {text("path"), optional_text("name"), optional_boolean("starred")},
         [runs](const CallArgs& a) -> Result<Json> {
           ++*runs;
           Json out = Json::array({a.text(0)});
           // An absent key and an explicit null both read as empty and print "none", while an
           // empty string stays "".
           out.push_back(a.optional_text(1) ? Json(*a.optional_text(1)) : Json("none"));
           out.push_back(a.optional_boolean(2) ? Json(*a.optional_boolean(2)) : Json("none"));
           return out;
         }});
  t.add({"save_items",
         {text("projectPath"), record_list<Item>("todos", read_item)},
         [runs](const CallArgs& a) -> Result<Json> {
           ++*runs;
           Json out = Json::array();
           for (const Item& i : a.records<Item>(1)) out.push_back(Json::array({i.id, i.order}));
           return out;
         }});
  t.add({"add_agents", {text("projectPath"), text_list("agents")},
         [runs](const CallArgs& a) -> Result<Json> {
           ++*runs;
           return Json(a.text_list(1));
         }});
  t.add({"init_search_db", {text("projectPath"), app_handle()},
         [runs](const CallArgs& a) -> Result<Json> {
           ++*runs;
           a.app(1).emit("x", nullptr);
           return Json(nullptr);
         }});
  // Declares no arguments, so even a bytes payload reaches it, and its Err text becomes the whole
  // answer.
  t.add({"fails", {}, [](const CallArgs&) -> Result<Json> { return Err("Change 'x' does not exist"); }});
  return t;
}

// Json::parse throws on malformed text, so every case payload must be valid JSON.
Payload payload(const char* text) { return Payload{false, Json::parse(text)}; }

TEST(Dispatcher, ArgumentRejectionsStopBeforeTheHandler) {
  int runs = 0;
  CommandTable table = test_table(&runs);
  NullApp app;
  struct Case {
    const char* name;
    const char* payload;
    std::string rejection;
  };
  // Arguments are checked in declared order and the first failure is reported: {} names
  // projectPath, not the later keys that are also missing.
  const Case cases[] = {
      {"archive_change_full", R"({"projectPath":"/p","changeId":"c","markTasksComplete":true})",
       "invalid args `skipSpecs` for command `archive_change_full`: command archive_change_full missing required key "
       "skipSpecs"},
      {"archive_change_full", R"({})",
       "invalid args `projectPath` for command `archive_change_full`: command archive_change_full missing required "
       "key projectPath"},
      {"archive_change_full", R"({"projectPath":5})",
       "invalid args `projectPath` for command `archive_change_full`: invalid type: integer `5`, expected a string"},
      {"archive_change_full", R"({"projectPath":null})",
       "invalid args `projectPath` for command `archive_change_full`: invalid type: null, expected a string"},
      {"archive_change_full", R"({"projectPath":"/p","changeId":"c","skipSpecs":"true"})",
       "invalid args `skipSpecs` for command `archive_change_full`: invalid type: string \"true\", expected a "
       "boolean"},
      {"update_recent_project", R"({"path":"/p","starred":"yes"})",
       "invalid args `starred` for command `update_recent_project`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"update_recent_project", R"({"path":"/p","name":7})",
       "invalid args `name` for command `update_recent_project`: invalid type: integer `7`, expected a string"},
      {"save_items", R"({"projectPath":"/p","todos":{"id":"1"}})",
       "invalid args `todos` for command `save_items`: invalid type: map, expected a sequence"},
      {"save_items", R"({"projectPath":"/p","todos":[{"id":"1"},{"order":2}]})",
       "invalid args `todos` for command `save_items`: missing field `id`"},
      {"add_agents", R"({"projectPath":"/p","agents":["claude",3]})",
       "invalid args `agents` for command `add_agents`: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    auto answer = dispatch_command(table, c.name, payload(c.payload), app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << c.payload;
    // The rejection is compared as a compact JSON string, so quotes inside the message appear
    // escaped.
    EXPECT_EQ(answer->json, json::compact(Json(c.rejection))) << c.payload;
  }
  // Zero after all cases shows that no rejected call reached its handler.
  EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, ReadsValuesIgnoringExtraKeys) {
  int runs = 0;
  CommandTable table = test_table(&runs);
  NullApp app;
  struct Case {
    const char* name;
    const char* payload;
    const char* answer;
  };
  // Payload key order does not matter and unknown keys such as "extra" or "app" are ignored; the
  // app_handle argument is filled from the app passed to dispatch_command.
  const Case cases[] = {
      {"archive_change_full",
       R"({"markTasksComplete":false,"skipSpecs":true,"changeId":"c","projectPath":"/p","extra":1})",
       R"(["/p","c",true,false])"},
      {"update_recent_project", R"({"path":"/p"})", R"(["/p","none","none"])"},
      {"update_recent_project", R"({"path":"/p","name":null,"starred":null})", R"(["/p","none","none"])"},
      {"update_recent_project", R"({"path":"/p","name":"","starred":false})", R"(["/p","",false])"},
      {"save_items", R"({"projectPath":"/p","todos":[{"id":"a"},["b",4],{"id":"c","order":-1,"x":0}]})",
       R"([["a",0],["b",4],["c",-1]])"},
      {"add_agents", R"({"projectPath":"/p","agents":[]})", R"([])"},
      {"init_search_db", R"({"projectPath":"/p","app":"ignored"})", "null"},
  };
  for (const Case& c : cases) {
    auto answer = dispatch_command(table, c.name, payload(c.payload), app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << c.payload << " " << answer->json;
    EXPECT_EQ(answer->json, c.answer) << c.payload;
  }
}

TEST(Dispatcher, NamesMatchExactly) {
  int runs = 0;
  CommandTable table = test_table(&runs);
  NullApp app;
  for (const char* name : {"Archive_change_full", "archive_change_full ", "archive_change_fulx", "", "ping2"}) {
    // An unknown name gives an empty optional, not a rejection: case, a trailing space and the
    // empty name all miss.
    EXPECT_FALSE(dispatch_command(table, name, payload("{}"), app).has_value()) << name;
  }
  // not_found builds the rejection text for a name that no table entry matches.
  EXPECT_EQ(not_found("Ping").json, "\"Command Ping not found\"");
}

TEST(Dispatcher, BytesPayloadAndHandlerErrors) {
  int runs = 0;
  CommandTable table = test_table(&runs);
  NullApp app;
  // A bytes payload has no keys, so the first declared text argument is rejected with the bytes
  // wording.
  Payload bytes{true, Json()};
  auto answer = dispatch_command(table, "add_agents", bytes, app);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->json,
            "\"invalid args `projectPath` for command `add_agents`: command add_agents expected a value for key "
            "projectPath but the IPC call used a bytes payload\"");
  auto failed = dispatch_command(table, "fails", bytes, app);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->json, "\"Change 'x' does not exist\"");
}

TEST(Dispatcher, AThrowingHandlerRejectsItsCallAndTheNextIsServed) {
  CommandTable table;
  // at(3) on an empty vector throws out_of_range, and its what() text becomes the answer; the
  // expected text is libstdc++'s message.
  table.add({"positional", {}, [](const CallArgs&) -> Result<Json> { return Json(std::vector<int>{}.at(3)); }});
  table.add({"exhausted", {}, [](const CallArgs&) -> Result<Json> { throw std::bad_alloc(); }});
  // The invalid 0xff byte comes back as U+FFFD (EF BF BD), so the answer stays a valid JSON
  // string.
  table.add({"bad_bytes", {}, [](const CallArgs&) -> Result<Json> { throw std::runtime_error("bad \xff byte"); }});
  NullApp app;
  const std::pair<const char*, const char*> cases[] = {
      {"positional", "vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)"},
      {"exhausted", "std::bad_alloc"},
      {"bad_bytes", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& [name, what] : cases) {
    auto answer = dispatch_command(table, name, Payload{}, app);
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->json, json::compact(Json(what))) << name;
  }
  // Served after three throwing handlers, showing that the dispatcher caught them and carries on.
  auto pong = dispatch_command(command_table(), "ping", Payload{}, app);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->json, "\"pong\"");
}

// A text argument is the payload's own string, handed on: a whole file sent
// in one is not held twice. A key read twice is read whole both times.
TEST(Dispatcher, HandsATextArgumentOnWithoutACopy) {
  // At 1 MiB the string is far past any small-string buffer, so a copy would have a different data
  // pointer.
  const std::string content(1 << 20, 'c');
  struct Seen {
    const void* data = nullptr;
    std::string first;
    std::string second;
  } seen;
  CommandTable table;
  table.add({"write", {text("filePath"), text("content")}, [&](const CallArgs& a) -> Result<Json> {
               seen.data = a.text(1).data();
               return Json(nullptr);
             }});
  // The same key is declared twice; if the first read moved the string out, the second would see
  // it empty.
  table.add({"twice", {text("content"), text("content")}, [&](const CallArgs& a) -> Result<Json> {
               seen.first = a.text(0);
               seen.second = a.text(1);
               return Json(nullptr);
             }});
  NullApp app;

  Payload p{false, Json{{"filePath", "/p/a.md"}, {"content", content}}};
  // Taken before the move; moving a heap-held std::string keeps its buffer, so equality shows no
  // copy was made.
  const void* sent = p.value["content"].get_ref<const std::string&>().data();
  ASSERT_TRUE(dispatch_command(table, "write", std::move(p), app).has_value());
  EXPECT_EQ(seen.data, sent);

  ASSERT_TRUE(dispatch_command(table, "twice", Payload{false, Json{{"content", "abc"}}}, app).has_value());
  EXPECT_EQ(seen.first, "abc");
  EXPECT_EQ(seen.second, "abc");
}

TEST(Dispatcher, PingAnswersPongWhateverThePayload) {
  NullApp app;
  // Ping declares no arguments, so an object, a bytes payload or an array all answer "pong".
  for (Payload p : {Payload{false, Json::object()}, Payload{true, Json()}, Payload{false, Json::parse("[1]")}}) {
    auto answer = dispatch_command(command_table(), "ping", p, app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->json, "\"pong\"");
  }
}

}  // namespace
}  // namespace brevora::shell
