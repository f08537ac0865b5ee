/*
 * Tests the IPC server that listens on the Unix socket named by BREVORA_IPC_SOCKET. It turns each
 * line a client sends into an open-project event and one call of the show callback. The fixture
 * points that variable into a fresh temporary folder and records events in a RecordingApp that
 * lives as long as the process. It also stops the server after each test. Helpers connect raw
 * clients, open listeners of the test's own, and list this process's socket inodes through
 * /proc/self/fd.
 */
#include "shell/ipc_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "support/temp_dir.h"
#include "shell/recording_app.h"
#include "util/fs.h"

namespace brevora::shell {
namespace {

using brevora::testing::eventually;
using brevora::testing::RecordingApp;
using brevora::testing::sh;
using brevora::testing::TempDir;

// Binds and listens with a backlog of 8, closing the descriptor and returning -1 when either step
// fails. strncpy copies at most one byte less than sun_path, so the zeroed struct keeps the path
// terminated.
int listen_at(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects, writes `bytes` (nothing when empty), ends its side and waits
// until the server closes the connection: the server hands on each line
// before it closes, so by then every line it will take has arrived. The
// server may close first (a line over its limit); what it did not take is
// dropped.
void send_raw(const std::string& path, const std::string& bytes) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << fs::last_os_error();
  // Loops because send may write only part of the bytes. MSG_NOSIGNAL makes writing to a server
  // that already closed return an error instead of raising SIGPIPE, and the loop then stops.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The receive timeout turns a server that never closes into a failed expectation below, instead
  // of a hung test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // End of file, or a reset when the server closed with bytes unread.
  EXPECT_TRUE(n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) << fs::last_os_error();
  ::close(fd);
}

// The inodes of this process's open sockets.
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  // A /proc listing that cannot be read gives an empty set. readlink does not terminate its
  // output, so only the first n bytes of target are used.
  for (const auto& e : fs::list_dir("/proc/self/fd").value_or(fs::DirListing{})) {
    char target[256];
    ssize_t n = ::readlink(e.path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("socket:")) {
      out.insert(std::string(target, static_cast<std::size_t>(n)));
    }
  }
  return out;
}

class IpcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "ipc.sock";
    // app and shown are static and shared by every test, so each test clears what earlier ones
    // recorded.
    app.clear();
    shown = 0;
    ::setenv("BREVORA_IPC_SOCKET", path.c_str(), 1);
  }
  void TearDown() override { ipc_server::stop(); }
  void start() {
    ipc_server::start(app, [] { ++shown; });
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e.name, "open-project");
      out.push_back(e.payload.get<std::string>());
    }
    return out;
  }
  TempDir dir;
  std::string path;
  // Connection threads are detached: what they touch lives as long as the process.
  static inline RecordingApp& app = *new RecordingApp;
  static inline std::atomic<int> shown{0};
};

TEST_F(IpcServer, EachTrimmedLineBecomesOneOpenProject) {
  start();
  ASSERT_EQ(ipc_server::socket_path(), path);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> want;
  };
  // A line of exactly 1 MiB (a slash plus 2^20−1 letters) is taken whole, and so is the line after
  // it. A 3 MiB line ends the connection, so /after never arrives, and invalid UTF-8 likewise
  // stops after /first. A trailing line without a newline still counts, and blank lines give
  // nothing.
  const Case cases[] = {
      {"padded line", " \t/work/proj \u3000\n", {"/work/proj"}},
      {"blank line", "   \n\n", {}},
      {"two lines in order", "/one\r\n/two\n", {"/one", "/two"}},
      {"invalid UTF-8 ends the connection", "/first\n/bad\xff\n/third\n", {"/first"}},
      {"closes at once", "", {}},
      {"last line without its end", "/no-newline", {"/no-newline"}},
      {"long line", "/" + std::string(20000, 'a') + "\n", {"/" + std::string(20000, 'a')}},
      {"line of 1 MiB", "/" + std::string((1u << 20) - 1, 'a') + "\n/next\n",
       {"/" + std::string((1u << 20) - 1, 'a'), "/next"}},
      {"line over 1 MiB drops the connection", "/first\n/" + std::string(3u << 20, 'a') + "\n/after\n", {"/first"}},
  };
  for (const Case& c : cases) {
    app.clear();
    shown = 0;
    send_raw(path, c.bytes);
    EXPECT_EQ(paths(), c.want) << c.what;
    // shown must equal the number of paths, so the callback runs once per delivered line and never
    // for a blank one.
    EXPECT_EQ(shown.load(), static_cast<int>(c.want.size())) << c.what;
  }
}

TEST_F(IpcServer, AClientThatWritesLateIsStillRead) {
  start();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The pause before writing checks that the server keeps waiting on a new connection that stays
  // idle for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(::write(fd, "/late\n", 6), 6);
  ::close(fd);
  // Nothing here waits for the server to close, so the test waits for the event itself.
  ASSERT_TRUE(app.wait_for(1));
  EXPECT_EQ(paths(), std::vector<std::string>{"/late"});
}

TEST_F(IpcServer, SocketIsPrivateAndReplacesStaleFiles) {
  struct Case {
    const char* what;
    std::string setup;
  };
  const Case cases[] = {
      {"regular file", "echo stale > '" + path + "'"},
      {"dangling link", "ln -s '" + dir / "nowhere" + "' '" + path + "'"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case first leaves its entry at the socket path. start runs with umask 0, so the 0600
    // mode checked below is set by the server itself; 022 is restored right after.
    if (!c.setup.empty()) sh(c.setup);
    ::umask(0);
    start();
    ::umask(022);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The dangling link's target must not have been created: the stale entry was replaced, not
    // followed.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    send_raw(path, "/x\n");
    ASSERT_TRUE(app.wait_for(1));
    app.clear();
    ipc_server::stop();
    EXPECT_FALSE(fs::lexists(path));
  }
}

TEST_F(IpcServer, NeverTakesOverALiveInstanceNorRemovesItsSocket) {
  int other = listen_at(path);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(ipc_server::instance_running(path));
  ::testing::internal::CaptureStderr();
  start();
  std::string err = ::testing::internal::GetCapturedStderr();
  // start reports the bind failure on stderr, and stop afterwards must not unlink the socket of
  // the instance that is listening.
  EXPECT_EQ(err, "Failed to create IPC socket: Address already in use (os error 98)\n");
  ipc_server::stop();
  EXPECT_TRUE(fs::lexists(path));
  EXPECT_TRUE(ipc_server::instance_running(path));
  ::close(other);
  EXPECT_FALSE(ipc_server::instance_running(path));  // a socket nobody listens on is stale
}

TEST_F(IpcServer, StopLeavesASocketThatAnotherProcessBoundSince) {
  // Sockets already open before start, so the one new socket found afterwards is the server's
  // listener.
  std::set<std::string> before = open_sockets();
  start();
  std::set<std::string> listener;
  for (const std::string& s : open_sockets()) {
    if (!before.count(s)) listener.insert(s);
  }
  ASSERT_EQ(listener.size(), 1u);
  // Unlinking the server's file and binding a second listener at the same path leaves a socket the
  // server did not create. stop must leave it, as instance_running confirms afterwards.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  int other = listen_at(path);
  ASSERT_GE(other, 0);
  ipc_server::stop();
  // The accept thread closes its listener last, after its own clean-up.
  EXPECT_TRUE(eventually([&] { return !open_sockets().count(*listener.begin()); }));
  EXPECT_TRUE(ipc_server::instance_running(path));
  ::close(other);
}

TEST_F(IpcServer, HandOverReachesTheRunningInstance) {
  start();
  ASSERT_TRUE(ipc_server::instance_running(path));
  ASSERT_TRUE(ipc_server::hand_over(path, "/some/project"));
  ASSERT_TRUE(app.wait_for(1));
  EXPECT_EQ(paths(), std::vector<std::string>{"/some/project"});
  EXPECT_FALSE(ipc_server::hand_over(dir / "none.sock", "/x"));
}

// A listener of the test's own: a hand-over that connected to it would be
// waiting in its backlog by the time hand_over returns.
class Backlog {
 public:
  explicit Backlog(const std::string& path) : fd_(listen_at(path)) {}
  ~Backlog() { ::close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // Whether a connection is waiting, without waiting for one.
  bool has_connection() {
    // A zero timeout only checks for a waiting connection. Accepting and closing it consumes the
    // connection, so a later call does not count it again.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_;
};

TEST_F(IpcServer, HandOverSendsOnlyToASocketOfThisUser) {
  std::string target = dir / "target.sock";
  Backlog backlog(target);
  ASSERT_TRUE(backlog.ok());
  std::string link = dir / "link.sock";
  // A symlink to a socket this user owns is still refused, and nothing reaches the backlog; only
  // the direct path is accepted.
  sh("ln -s '" + target + "' '" + link + "'");
  Result<void> through_link = ipc_server::hand_over(link, "/via-link");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), link + " is not a socket of this user");
  EXPECT_FALSE(backlog.has_connection());
  ASSERT_TRUE(ipc_server::hand_over(target, "/ours"));
  EXPECT_TRUE(backlog.has_connection());
}

TEST_F(IpcServer, HandOverNeverSendsToASocketOfAnotherUser) {
  // Skipped unless running as root, since only root can chown the socket file to another owner.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string target = dir / "target.sock";
  Backlog backlog(target);
  ASSERT_TRUE(backlog.ok());
  // The file of another user, though our own process listens on it.
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0) << fs::last_os_error();
  Result<void> foreign = ipc_server::hand_over(target, "/to-nobody");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), target + " is not a socket of this user");
  EXPECT_FALSE(backlog.has_connection());
}

TEST_F(IpcServer, APeerOfAnotherUserIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  // Let "nobody" reach the socket; the peer check alone must refuse it.
  sh("chmod 755 '" + dir.path() + "' && chmod 666 '" + path + "'");
  // The client waits until the server has closed its connection.
  std::string client = "import contextlib, socket\ns = socket.socket(socket.AF_UNIX)\ns.connect('" + path +
                       "')\ns.sendall(b'/from-nobody\\n')\ns.shutdown(socket.SHUT_WR)\n"
                       "with contextlib.suppress(ConnectionResetError):\n  s.recv(1)\nprint('sent')";
  EXPECT_EQ(sh("runuser -u nobody -- python3 -c \"" + client + "\""), "sent\n");
  send_raw(path, "/from-us\n");
  // Only this process's line is recorded; the line sent by the other user never becomes an event.
  EXPECT_EQ(paths(), std::vector<std::string>{"/from-us"});
}

}  // namespace
}  // namespace brevora::shell
