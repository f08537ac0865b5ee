// The command line of the real program, where no display is reachable: the
// usage, an option it does not know, and folders whose names look like
// options. The rows that need a display run in scripts/test.d/70-window.sh.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/fixtures.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"

namespace brevora {
namespace {

using testing::ServedBinary;
using testing::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the README's Running block.
std::string readme_usage() {
  std::string readme = read_text(std::string(BREVORA_SOURCE_DIR) + "/README.md");
  std::string open = "## Running\n\n```\n";
  std::size_t from = readme.find(open);
  if (from == std::string::npos) return "";
  from += open.size();
  return readme.substr(from, readme.find("```", from) - from);
}

struct Outcome {
  std::string out;
  std::string err;
  int status;
};

// Runs the program in `cwd` with `args` (shell words) and no display, its
// socket at `socket`; a program that does not end within 30 s is killed.
Outcome launch(const TempDir& dir, const std::string& cwd, const std::string& socket, const std::string& args) {
  std::string status = testing::sh("cd '" + cwd + "' && BREVORA_IPC_SOCKET='" +
                                   socket + "' timeout -s KILL 30 '" + testing::built_program("src/brevora") + "' " +
                                   args + " > '" + dir / "out" + "' 2> '" + dir / "err" + "'; echo $?");
  return {read_text(dir / "out"), read_text(dir / "err"), std::stoi(status)};
}

TEST(CommandLine, HelpPrintsTheUsageOfTheReadme) {
  TempDir dir;
  std::string usage = readme_usage();
  ASSERT_NE(usage, "");
  for (const char* args : {"--help", "--serve --help", "--help ignored-after-it"}) {
    Outcome r = launch(dir, dir.path(), dir / "ipc.sock", args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, usage) << args;
    EXPECT_EQ(r.err, "") << args;
  }
}

TEST(CommandLine, AnOptionItDoesNotKnowIsNamedBeforeTheUsage) {
  TempDir dir;
  std::string usage = readme_usage();
  const std::pair<const char*, const char*> cases[] = {
      {"--bogus", "--bogus"}, {"-x", "-x"}, {"-", "-"}, {"--serve --port 0 --help=1", "--help=1"}, {"-- '.'", "--"}};
  for (const auto& [args, named] : cases) {
    Outcome r = launch(dir, dir.path(), dir / "ipc.sock", args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err, std::string("brevora: unknown option: ") + named + "\n" + usage) << args;
  }
}

TEST(CommandLine, AFolderNamedLikeAnOptionIsTheProjectPath) {
  TempDir dir;
  for (const char* name : {"--help", "-x", "--bogus"}) dir.mkdir(std::string("work/") + name);
  std::string socket = dir / "ipc.sock";
  ServedBinary served({}, {{"BREVORA_IPC_SOCKET", socket}});
  ASSERT_TRUE(served.started());
  std::string work = testing::sh("realpath '" + dir / "work" + "'");
  work.pop_back();
  for (const char* name : {"--help", "-x", "--bogus"}) {
    Outcome r = launch(dir, work, socket, name);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "Brevora is already running: handed " + work + "/" + name + " to it\n") << name;
  }
}

}  // namespace
}  // namespace brevora
