#include "backup/cli.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "backup/zip_support.h"
#include "shell/ipc_server.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/write_scope.h"

namespace brevora::backup {
namespace {

using testing::quote;
using testing::sh;
using testing::TempDir;

// Points HOME at a fresh folder for one test.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_home_ = std::getenv("HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }
  std::string bin() const { return home_ / ".local/bin"; }
  std::string launcher() const { return home_ / ".local/bin/brevora"; }

  TempDir home_;
  std::string old_home_;
};

TEST_F(CliTest, InstallAndUninstallTwice) {
  mode_t old_mask = ::umask(077);
  Result<CliCommandResult> first = install_cli_command();
  ::umask(old_mask);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->message_code, std::nullopt);
  EXPECT_TRUE(first->status.is_installed);
  EXPECT_EQ(first->status.install_path, launcher());
  EXPECT_EQ(first->status.target_path, *current_executable_path());
  struct stat st;
  ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(*fs::read_bytes(launcher()), launcher_script(*current_executable_path()));

  Result<CliCommandResult> second = install_cli_command();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->message_code, "already_installed");
  EXPECT_TRUE(second->status.is_installed);

  Result<CliCommandResult> removed = uninstall_cli_command();
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->message_code, std::nullopt);
  EXPECT_FALSE(removed->status.is_installed);
  EXPECT_FALSE(fs::lexists(launcher()));
  Result<CliCommandResult> again = uninstall_cli_command();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->message_code, "not_installed");

  Json j = to_json(*again);
  EXPECT_EQ(json::compact(j),
            R"({"status":{"is_installed":false,"install_path":")" + launcher() + R"(","target_path":")" +
                *current_executable_path() + R"(","path_contains_local_bin":)" +
                (j["status"]["path_contains_local_bin"].get<bool>() ? "true" : "false") +
                R"(,"is_dev":false,"platform":"linux"},"message_code":"not_installed"})");
}

TEST_F(CliTest, SomethingInTheWay) {
  // A folder at the install path counts as installed for install, not for status.
  ASSERT_TRUE(fs::create_dir_all(launcher()).has_value());
  Result<CliCommandResult> r = install_cli_command();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->message_code, "already_installed");
  EXPECT_FALSE(r->status.is_installed);
  EXPECT_EQ(uninstall_cli_command().error(), "Is a directory (os error 21)");
  // A file where the bin folder should be.
  sh("rm -rf " + quote(home_ / ".local") + " && mkdir " + quote(home_ / ".local") + " && : > " + quote(bin()));
  EXPECT_EQ(install_cli_command().error(), "Not a directory (os error 20)");
}

TEST_F(CliTest, PathCheck) {
  ASSERT_TRUE(fs::create_dir_all(bin()).has_value());
  sh("ln -s " + quote(bin()) + " " + quote(home_ / "linked-bin"));
  sh("ln -s .local " + quote(home_ / "dot-local"));
  ASSERT_TRUE(fs::create_dir_all(home_ / ".local/x").has_value());
  std::string h = home_.path();
  struct Case { const char* what; std::optional<std::string> path; bool want; };
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"exact", bin(), true},
      {"trailing slashes", "/usr/bin:" + bin() + "///", true},
      {"through a link", "/usr/bin:" + h + "/linked-bin", true},
      {"through a linked parent", h + "/dot-local/bin/", true},
      {"with dot dot", h + "/.local/x/../bin", true},
      {"other folders", "/usr/bin:/bin:" + h + "/.local", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_path_contains_local_bin(bin(), c.path ? c.path->c_str() : nullptr), c.want) << c.what;
  }
  // Without the folder only the plain form matches.
  sh("rm -rf " + quote(bin()));
  EXPECT_TRUE(check_path_contains_local_bin(bin(), (bin() + "/").c_str()));
  EXPECT_FALSE(check_path_contains_local_bin(bin(), (h + "/linked-bin").c_str()));
}

TEST(LauncherScript, EscapesTheApplicationPath) {
  std::string s = launcher_script("/opt/a \"b\" $(x) `y` \\z");
  EXPECT_NE(s.find("APP_PATH=\"/opt/a \\\"b\\\" \\$(x) \\`y\\` \\\\z\"\n"), std::string::npos);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 38);
  EXPECT_TRUE(s.starts_with("#!/bin/bash\n"));
  EXPECT_TRUE(s.ends_with("\nfi\n"));
}

// ---- The launcher run against a listener of the test ----------------------

constexpr const char* kSocket = "/tmp/brevora-ipc.sock";

// A Unix stream listener; collects what each connection sent.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
  }
  ~Listener() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // What the connections waiting now sent, in order, joined.
  std::string take() {
    std::string all;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
      ::close(c);
      all += "|";
    }
    return all;
  }
  // Stops listening but leaves the socket file: a stale socket.
  void close_keeping_file() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

bool socket_in_use() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket);
  bool used = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return used;
}

// The program in its hand-off mode, on `socket` (the fixed path when none).
process::Output run_handoff(std::optional<std::string> socket, std::vector<std::string> args) {
  args.insert(args.begin(), testing::built_program("src/brevora"));
  Result<process::Output> out =
      process::run(args, {"", std::chrono::seconds(10), {{"BREVORA_HANDOFF", "1"}, {"BREVORA_IPC_SOCKET", socket}}});
  EXPECT_TRUE(out.has_value());
  return out ? *out : process::Output{};
}

// The line the program prints when the hand-off failed.
std::string refusal(const std::string& why) {
  return "brevora: cannot hand the folder to the running instance: " + why + "\n";
}

// The launcher as installed, but with a socket path of the test's own, so
// that it runs beside a real instance; the stand-in application hands off
// through the same client as the program.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = dir_ / "ipc.sock";
    // The application: hands off through the client, and otherwise records
    // the arguments it was started with. Its folder's name would run
    // commands if the launcher did not escape it.
    app_dir_ = dir_ / "app \"q\" $(touch pwned) `touch pwned2` \\";
    dir_.mkdir("app \"q\" $(touch pwned) `touch pwned2` \\");
    dir_.mkdir("work");
    app_ = app_dir_ + "/brevora";
    ASSERT_TRUE(fs::write(app_, "#!/bin/bash\n"
                                "if [ \"$BREVORA_HANDOFF\" = 1 ]; then PROBE_SOCKET=" +
                                    quote(socket_) + " exec " +
                                    quote(testing::built_program("tests/backup/backup_handoff_probe")) +
                                    " \"$@\"; fi\n"
                                    "printf '%s;' \"$#\" \"$@\" >> " +
                                    quote(dir_ / "launched.log") + "\n")
                    .has_value());
    ::chmod(app_.c_str(), 0755);
    script_ = dir_ / "brevora-launcher";
    std::string script = launcher_script(app_);
    std::string fixed = "SOCKET_PATH=\"/tmp/brevora-ipc.sock\"\n";
    ASSERT_NE(script.find(fixed), std::string::npos);
    script.replace(script.find(fixed), fixed.size(), "SOCKET_PATH=" + quote(socket_) + "\n");
    ASSERT_TRUE(fs::write(script_, script).has_value());
    ::chmod(script_.c_str(), 0755);
  }

  // Runs the launcher and returns once it and every program it started in
  // the background have ended: each of them holds the write end of a pipe,
  // which the test reads to its end.
  process::Output run(std::vector<std::string> args) {
    std::string fifo = dir_ / "running.fifo";
    if (!fs::lexists(fifo)) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fs::last_os_error();
    }
    int running = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(running, 0) << fs::last_os_error();
    args.insert(args.begin(), {"bash", "-c", "exec 9>\"$0\" && exec \"$@\"", fifo, script_});
    Result<process::Output> out =
        process::run(args, {dir_ / "work", std::chrono::seconds(20), {{"BREVORA_HANDOFF", std::nullopt}}});
    EXPECT_TRUE(out.has_value());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
      pollfd p{running, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(running, buf, sizeof buf);
      ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    EXPECT_TRUE(ended) << "a program the launcher started is still running";
    ::close(running);
    return out ? *out : process::Output{};
  }

  // What the stand-in application was started with ("" when it was not).
  std::string launched() {
    std::string log = dir_.read("launched.log");
    (void)fs::remove_file(fs::WriteScope::anywhere(), dir_ / "launched.log");
    return log;
  }

  void expect_nothing_ran() {
    EXPECT_FALSE(fs::lexists(dir_ / "work/pwned"));
    EXPECT_FALSE(fs::lexists(dir_ / "work/pwned2"));
  }

  TempDir dir_;
  std::string socket_, app_dir_, app_, script_;
};

TEST_F(LauncherTest, HandsThePathToTheListener) {
  Listener listener(socket_);
  ASSERT_TRUE(listener.ok());
  std::string work = dir_ / "work";
  struct Case { std::vector<std::string> args; std::string sent; };
  const Case cases[] = {
      {{"."}, work + "\n|"},
      {{"/abs/p q"}, "/abs/p q\n|"},
      {{"sub"}, work + "/sub\n|"},
      {{"../p"}, work + "/../p\n|"},
      {{"first", "second"}, work + "/first\n|"},
      {{"$(touch pwned)"}, work + "/$(touch pwned)\n|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    process::Output out = run(c.args);
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(listener.take(), c.sent);
    EXPECT_EQ(launched(), "");
  }
  // Without an argument the socket is not touched and the app starts bare.
  process::Output out = run({});
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(launched(), "0;");
  EXPECT_EQ(listener.take(), "");
  expect_nothing_ran();
}

TEST_F(LauncherTest, FallsBackWhenTheSocketCannotBeUsed) {
  std::string work = dir_ / "work";
  {
    // No socket at all.
    process::Output out = run({"sub"});
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(launched(), "1;" + work + "/sub;");
  }
  {
    // A socket file nobody listens on.
    Listener stale(socket_);
    ASSERT_TRUE(stale.ok());
    stale.close_keeping_file();
    process::Output out = run({"."});
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(launched(), "1;" + work + ";");
  }
  expect_nothing_ran();
}

TEST_F(LauncherTest, ASocketOfAnotherUserIsNeverWrittenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Listener other(socket_);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(::chown(socket_.c_str(), 65534, 65534), 0);
  process::Output out = run({"."});
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(launched(), "1;" + dir_ / "work" + ";");
  // The program's own hand-off, run directly, says why it sends nothing.
  process::Output direct = run_handoff(socket_, {"/some/project"});
  EXPECT_TRUE(direct.exited);
  EXPECT_EQ(direct.exit_code, 1);
  EXPECT_EQ(direct.err, refusal(socket_ + " is not a socket of this user"));
  EXPECT_EQ(other.take(), "");
}

TEST_F(LauncherTest, ReportsAMissingApplication) {
  std::string moved = dir_ / "moved-brevora";
  ASSERT_TRUE(fs::rename(fs::WriteScope::anywhere(), app_, moved).has_value());
  process::Output out = run({"."});
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "Brevora not found at " + app_ + "\n");
  expect_nothing_ran();
}

// ---- The hand-off client itself --------------------------------------------

TEST(HandOff, SendsOneLineAndReportsFailures) {
  TempDir dir;
  std::string path = dir / "s.sock";
  {
    Listener listener(path);
    ASSERT_TRUE(listener.ok());
    EXPECT_TRUE(shell::ipc_server::hand_over(path, "/a b/ü"));
    EXPECT_EQ(listener.take(), "/a b/ü\n|");
    listener.close_keeping_file();
    EXPECT_FALSE(shell::ipc_server::hand_over(path, "/x"));
  }
  EXPECT_FALSE(shell::ipc_server::hand_over(dir / "missing.sock", "/x"));
  EXPECT_FALSE(shell::ipc_server::hand_over(std::string(200, 'x'), "/x"));
}

TEST(HandOff, TheProgramSaysWhyItSendsNothing) {
  TempDir dir;
  std::string path = dir / "s.sock";
  std::string link = dir / "link.sock";
  Listener listener(path);
  ASSERT_TRUE(listener.ok());
  sh("ln -s " + quote(path) + " " + quote(link));
  process::Output out = run_handoff(link, {"/some/project"});
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, refusal(link + " is not a socket of this user"));
  EXPECT_EQ(listener.take(), "");
}

// The program's own hand-off mode on the application's fixed socket. Other
// tests start instances that take that path over, so this one runs only when
// scripts/test.d/60-backup-handoff.sh asks for it, alone.
TEST(HandOff, TheProgramSendsThroughTheFixedSocket) {
  if (!std::getenv("BREVORA_TEST_FIXED_SOCKET")) GTEST_SKIP() << "run alone by scripts/test.d/60-backup-handoff.sh";
  if (socket_in_use()) GTEST_SKIP() << "a running instance holds " << kSocket;
  if (struct stat st; ::lstat(kSocket, &st) == 0 && st.st_uid != ::geteuid())
    GTEST_SKIP() << "another user's file holds " << kSocket;
  // Without a socket of the tests' own, the program uses the fixed path.
  auto handoff = [](std::vector<std::string> args) { return run_handoff(std::nullopt, std::move(args)); };
  {
    Listener listener(kSocket);
    ASSERT_TRUE(listener.ok());
    process::Output out = handoff({"/some/project"});
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(listener.take(), "/some/project\n|");
  }
  // Nobody listening, or no path: status 1.
  process::Output out = handoff({"/some/project"});
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(handoff({}).exit_code, 1);
}

}  // namespace
}  // namespace brevora::backup
