#include "shell/restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <httplib.h>

#include "shell/ipc_server.h"
#include "shell/recording_app.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::shell {
namespace {

using brevora::testing::eventually;
using brevora::testing::sh;
using brevora::testing::TempDir;

httplib::Result post(int port, const std::string& key, const std::string& name, const std::string& body = "{}") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(5, 0);
  return c.Post("/ipc/" + name, {{"X-Brevora-Key", key}}, body, "application/json");
}

// The program's file is replaced while it runs, as an update does; the
// restart runs the new file at the same path, which takes over the HTTP
// door's port and key, so the page's calls go on.
TEST(Restart, RunsTheReplacedProgramWithThePortAndKey) {
  TempDir dir;
  sh("cp '" + brevora::testing::built_program("src/brevora") + "' '" + dir / "real" + "' && cp '" + dir / "real" +
     "' '" + dir / "brevora" + "'");
  // A fake opener shows what a child of the program inherits.
  dir.write("bin/gio", "#!/bin/sh\nenv > '" + dir / "child-env" + "'\n");
  sh("chmod +x '" + dir / "bin/gio" + "'");
  std::string pid_text = sh("cd '" + dir.path() + "' && { PATH='" + dir / "bin" + "':$PATH ./brevora --serve --port 0 > out.txt 2> err.txt & echo $!; }");
  pid_t pid = std::atoi(pid_text.c_str());
  ASSERT_TRUE(eventually([&] { return dir.read("out.txt").find("#key=") != std::string::npos; }));
  std::string line = dir.read("out.txt");
  int port = std::atoi(line.c_str() + line.find("127.0.0.1:") + 10);
  std::string key = line.substr(line.find("#key=") + 5);
  key.erase(key.find('\n'));
  std::string socket = ipc_server::socket_path();
  ASSERT_TRUE(eventually([&] { return ipc_server::instance_running(socket); }));

  // The update: a new file at the program's path (here a wrapper that marks
  // its start and runs the real program).
  dir.write("next", "#!/bin/sh\necho started > '" + dir / "marker" + "'\nexec '" + dir / "real" + "' \"$@\"\n");
  sh("chmod +x '" + dir / "next" + "' && mv '" + dir / "next" + "' '" + dir / "brevora" + "'");

  EXPECT_FALSE(post(port, key, "plugin:process|restart"));  // no answer: the process was replaced
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "marker"); }));
  ASSERT_TRUE(eventually([&] {
    auto res = post(port, key, "ping");
    return res && res->body == "\"pong\"";
  }));
  EXPECT_TRUE(eventually([&] { return ipc_server::instance_running(socket); }));
  // The key handed over stays out of the children's environment.
  auto opened = post(port, key, "open_url", R"({"url":"https://example.com"})");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->body, "null");
  EXPECT_NE(dir.read("child-env").find("PATH="), std::string::npos);
  EXPECT_EQ(dir.read("child-env").find("BREVORA_RESTART"), std::string::npos);

  ::kill(pid, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !fs::lexists(socket); }));
}

}  // namespace
}  // namespace brevora::shell
