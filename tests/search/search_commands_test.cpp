// The three search commands through the real program's HTTP door, with the
// start-up's event on /events.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/project_generator.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace brevora::search {
namespace {

using brevora::testing::ServedBinary;
using brevora::testing::TempDir;

class ServedSearch : public ::testing::Test {
 protected:
  httplib::Result call(const std::string& name, const Json& args) {
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(30, 0);
    return c.Post(("/ipc/" + name).c_str(), {{"X-Brevora-Key", served.key()}}, args.dump(), "application/json");
  }
  ServedBinary served;
};

TEST_F(ServedSearch, InitAnswersAtOnceThenTheEventArrivesAndSearchesAnswer) {
  ASSERT_TRUE(served.started()) << served.address_line();
  TempDir project;
  project.write("openspec/specs/auth/spec.md", "# Auth\nintro\nThe password is hashed.\n");

  std::string frames;
  std::atomic<bool> connected{false};
  std::thread listener([&] {
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(30, 0);
    c.Get("/events", {{"X-Brevora-Key", served.key()}}, [&](const char* data, std::size_t len) {
      frames.append(data, len);
      if (frames.find(": connected") != std::string::npos) connected = true;
      std::size_t event = frames.find("event: search-db-ready");
      return event == std::string::npos || frames.find("\n\n", event) == std::string::npos;
    });
  });
  for (int i = 0; i < 500 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(connected);

  auto init = call("init_search_db", {{"projectPath", project.path()}, {"app", "ignored"}});
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  EXPECT_EQ(init->body, "null");
  listener.join();
  EXPECT_NE(frames.find("event: search-db-ready\ndata: \"ready\"\n\n"), std::string::npos) << frames;

  std::string file = project / "openspec/specs/auth/spec.md";
  Json want = Json::array({{{"file_path", file},
                            {"file_name", "spec.md"},
                            {"category", "spec"},
                            {"line_number", 3},
                            // A short text is its own excerpt.
                            {"line_content", "# Auth\nintro\nThe <mark>password</mark> is hashed.\n"},
                            {"context_before", {"# Auth", "intro"}},
                            {"context_after", Json::array()}}});
  for (const Json& args : {Json{{"projectPath", project.path()}, {"query", "passw"}},
                           Json{{"projectPath", project.path()}, {"query", "passw"}, {"scope", nullptr}}}) {
    auto found = call("search_content", args);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->body, json::compact(want));
  }

  auto closed = call("close_search_db", Json::object());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->body, "null");
  auto scanned = call("search_content", {{"projectPath", project.path()}, {"query", "passw"}});
  ASSERT_TRUE(scanned);
  want[0]["line_content"] = "The password is hashed.";
  EXPECT_EQ(scanned->body, json::compact(want));

  auto missing = call("search_content", {{"projectPath", project.path()}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->body,
            "\"invalid args `query` for command `search_content`: command search_content missing required key query\"");
}

// A query of 10,000 characters, its one word repeated, is answered (from the
// index, or from the file search after the index statement ran out of
// time), and so is a ping sent while it runs. Twenty texts hold the word
// fifty times each: excerpts that cost the square of the matches would take
// minutes there.
TEST_F(ServedSearch, ALongQueryIsAnsweredAndAPingSentMeanwhileToo) {
  ASSERT_TRUE(served.started()) << served.address_line();
  TempDir project;
  brevora::testing::generate_project(project.path(), brevora::testing::small_shape());
  std::string dense;
  for (int i = 0; i < 25; ++i) dense += "The archive keeps what was archived. ";
  for (int i = 0; i < 20; ++i) project.write("openspec/specs/dense-" + std::to_string(i) + "/spec.md", dense);
  auto init = call("init_search_db", {{"projectPath", project.path()}});
  ASSERT_TRUE(init);
  // Ready once a search answers from the index (with its marks).
  bool ready = false;
  for (int i = 0; i < 1200 && !ready; ++i) {
    auto found = call("search_content", {{"projectPath", project.path()}, {"query", "scenario"}});
    ready = found && found->body.find("<mark>") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready);

  std::string query;
  for (int i = 0; i < 1250; ++i) query += "archive ";
  std::optional<httplib::Result> searched;
  std::thread search([&] { searched = call("search_content", {{"projectPath", project.path()}, {"query", query}}); });
  // The ping goes out once the search has reached the program: a busy
  // machine may take its time, the order of the two calls does not matter.
  auto pong = call("ping", Json::object());
  search.join();
  ASSERT_TRUE(*searched) << httplib::to_string(searched->error());
  EXPECT_EQ((*searched)->status, 200);
  EXPECT_TRUE(Json::parse((*searched)->body).is_array()) << (*searched)->body.substr(0, 200);
  ASSERT_TRUE(pong) << httplib::to_string(pong.error());
  EXPECT_EQ(pong->body, "\"pong\"");
}

}  // namespace
}  // namespace brevora::search
