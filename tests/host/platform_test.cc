// The Linux platform layer: XDG folders, private folders, the autostart entry, the network check
// and the single-instance socket.
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client-core/NorvoWinUtilities.h"
#include "platform/atomic_file.h"
#include "platform/autostart.h"
#include "platform/network.h"
#include "platform/single_instance.h"
#include "platform/xdg_dirs.h"
#include "tests/host/host_test_util.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Each case sets HOME and both XDG variables, with nullopt meaning unset. Together the cases show
// that a trailing slash is dropped, that an empty or relative XDG value falls back to HOME, and
// that a HOME of / gives /.config without a doubled slash.
TEST(XdgDirsTest, FoldersFollowTheEnvironment) {
  struct Case {
    std::optional<std::string> home, config, data;
    std::string expected_config, expected_data;
  };
  const Case cases[] = {
      {"/home/u", std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.local/share"},
      {"/home/u/", "/cfg", "/dat/", "/cfg", "/dat"},
      // A relative value is not valid and is ignored.
      {"/home/u", "rel/cfg", "", "/home/u/.config", "/home/u/.local/share"},
      {"/", std::nullopt, std::nullopt, "/.config", "/.local/share"},
  };
  for (const Case& c : cases) {
    // The scoped environment is restored at the end of each iteration, so the cases do not affect
    // one another.
    host_test::ScopedEnv env(
        {{"HOME", c.home}, {"XDG_CONFIG_HOME", c.config}, {"XDG_DATA_HOME", c.data}});
    EXPECT_EQ(platform::ConfigHome(), c.expected_config);
    EXPECT_EQ(platform::DataHome(), c.expected_data);
  }
  // Without HOME the password database still knows the home folder.
  host_test::ScopedEnv env({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_FALSE(platform::HomeDir().empty());
}

TEST(XdgDirsTest, RuntimeFolderFallsBackToAPrivateFolder) {
  {
    host_test::ScopedEnv env({{"XDG_RUNTIME_DIR", std::string("/run/user/4242")}});
    EXPECT_EQ(platform::RuntimeDir(), "/run/user/4242");
  }
  // The fallback, under a base of the test's own instead of the shared /tmp.
  host_test::TempDir base;
  // The fallback folder is named after the user id, so users who share one base each get their own
  // folder.
  const std::string expected = base / ("norvo-" + std::to_string(getuid()));
  EXPECT_EQ(platform::PrivateRuntimeDirUnder(base.path()), expected);
  EXPECT_EQ(host_test::ModeOf(expected), 0700u);
  EXPECT_EQ(platform::PrivateRuntimeDirUnder(base.path()), expected);  // existing is fine
  // Open to others, or a link (to a folder somebody else may control): not used, not changed.
  ASSERT_EQ(chmod(expected.c_str(), 0755), 0);
  // Once the folder is open to others it is refused with an empty path, and its mode is left at
  // 0755 rather than tightened.
  EXPECT_EQ(platform::PrivateRuntimeDirUnder(base.path()), "");
  EXPECT_EQ(host_test::ModeOf(expected), 0755u);
  ASSERT_EQ(rmdir(expected.c_str()), 0);
  ASSERT_EQ(mkdir((base / "elsewhere").c_str(), 0700), 0);
  // A link to a private folder is refused as well, even though its target is 0700.
  ASSERT_EQ(symlink((base / "elsewhere").c_str(), expected.c_str()), 0);
  EXPECT_EQ(platform::PrivateRuntimeDirUnder(base.path()), "");
  // A file in its place.
  ASSERT_EQ(unlink(expected.c_str()), 0);
  // A regular file in the folder's place is refused too.
  ASSERT_TRUE(host_test::WriteFile(expected, ""));
  EXPECT_EQ(platform::PrivateRuntimeDirUnder(base.path()), "");
}

TEST(PrivateFolderTest, CreatesMissingPartsClosedToOthers) {
  host_test::TempDir dir;
  // The trailing slash is accepted, and each missing part of the path is created with 0700.
  std::string nested = dir / "a/b/c/";
  EXPECT_TRUE(platform::CreatePrivateFolder(nested));
  EXPECT_TRUE(platform::CreatePrivateFolder(nested));  // existing is fine
  EXPECT_EQ(host_test::ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(host_test::ModeOf(dir / "a/b/c"), 0700u);
  ASSERT_TRUE(host_test::WriteFile(dir / "file", "x"));
  // A regular file, a path below a file, and an empty path each fail instead of being created or
  // accepted.
  EXPECT_FALSE(platform::CreatePrivateFolder(dir / "file"));
  EXPECT_FALSE(platform::CreatePrivateFolder(dir / "file/sub"));
  EXPECT_FALSE(platform::CreatePrivateFolder(""));

  // A folder that exists open to others (made by an older version or by hand) is closed when it
  // is one of the hub's own.
  ASSERT_EQ(mkdir((dir / "open").c_str(), 0755), 0);
  // chmod follows mkdir because the process umask may have narrowed the mode that mkdir requested.
  ASSERT_EQ(chmod((dir / "open").c_str(), 0755), 0);
  // By default an existing folder is accepted as it is; only close_existing tightens it.
  EXPECT_TRUE(platform::CreatePrivateFolder(dir / "open/"));
  EXPECT_EQ(host_test::ModeOf(dir / "open"), 0755u);  // a shared folder is left as it is
  EXPECT_TRUE(platform::CreatePrivateFolder(dir / "open/", /*close_existing=*/true));
  EXPECT_EQ(host_test::ModeOf(dir / "open"), 0700u);
}

TEST(AtomicFileTest, ReplacesWholeAndReadsWithinBounds) {
  host_test::TempDir dir;
  std::string path = dir / "f";
  ASSERT_TRUE(platform::WriteFileAtomically(path, "first", 0600));
  ASSERT_TRUE(platform::WriteFileAtomically(path, "second", 0640));
  EXPECT_EQ(*host_test::ReadFile(path), "second");
  EXPECT_EQ(host_test::ModeOf(path), 0640u);
  // Only f remains, so the replacement leaves no temporary file beside it; the mode follows the
  // last write, 0640.
  EXPECT_THAT(host_test::ListFolder(dir.path()), testing::ElementsAre("f"));
  EXPECT_FALSE(platform::WriteFileAtomically(dir / "missing/f", "x", 0600));

  std::string out;
  // The size limit is inclusive: the 6-byte file is read with a limit of 6 and refused as
  // kTooLarge with 5.
  EXPECT_EQ(platform::ReadWholeFile(path, 6, &out), platform::ReadFileResult::kOk);
  EXPECT_EQ(out, "second");
  EXPECT_EQ(platform::ReadWholeFile(path, 5, &out), platform::ReadFileResult::kTooLarge);
  EXPECT_EQ(platform::ReadWholeFile(dir / "none", 5, &out), platform::ReadFileResult::kMissing);
  EXPECT_EQ(platform::ReadWholeFile(dir.path(), 5, &out), platform::ReadFileResult::kNotAFile);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A pipe must not block the reader.
  EXPECT_EQ(platform::ReadWholeFile(dir / "fifo", 5, &out), platform::ReadFileResult::kNotAFile);
}

TEST(AutostartTest, ExecLineQuotesWhatTheDesktopEntryReserves) {
  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {"/usr/bin/norvo-hub", "/usr/bin/norvo-hub auto"},
      {"/opt/My Apps/norvo-hub", "\"/opt/My Apps/norvo-hub\" auto"},
      {"/opt/a$b/norvo-hub", "\"/opt/a\\\\$b/norvo-hub\" auto"},
      {"/opt/q\"t/norvo-hub", "\"/opt/q\\\\\"t/norvo-hub\" auto"},
      {"/opt/back\\slash/hub", "\"/opt/back\\\\\\\\slash/hub\" auto"},
      {"/opt/100%/hub", "/opt/100%%/hub auto"},
      {"/opt/new\nline/hub", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AutostartExecLine(c.path), c.expected) << c.path;
}

TEST(AutostartTest, EntryNamesTheExecutableEvenAfterItWasReplaced) {
  host_test::TempDir dir;
  std::map<std::string, std::optional<std::string>> env = host_test::XdgEnvUnder(dir.path());
  // A folder with a space: the Exec line must quote it.
  const std::string exe = dir / "My Apps/norvo-hub";
  ASSERT_EQ(mkdir((dir / "My Apps").c_str(), 0700), 0);
  // The executable is a copy of the autostart probe, which waits for the file given as its
  // argument and then writes the autostart entry.
  ASSERT_TRUE(host_test::WriteFile(exe, *host_test::ReadFile(NORVO_AUTOSTART_PROBE)));
  ASSERT_EQ(chmod(exe.c_str(), 0700), 0);
  const std::string expected_exec = "Exec=\"" + dir.path() + "/My Apps/norvo-hub\" auto\n";
  // The temporary path must hold none of the reserved characters, so that the expected Exec line
  // needs quoting only because of the space in My Apps.
  ASSERT_EQ(dir.path().find_first_of(" \"\\$`%"), std::string::npos) << dir.path();

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced while running" : "as installed");
    const std::string go = dir / "go";
    // Leftovers from the first round are removed, so each round checks an entry written by its own
    // probe.
    std::remove(go.c_str());
    std::remove((dir / "config/autostart/norvo-hub.desktop").c_str());
    host_test::Child probe(exe, {go}, env, dir / "probe.out");
    ASSERT_TRUE(probe.started());
    if (replace) {
      // A package upgrade puts a new file in place; the running copy's file is then deleted.
      const std::string fresh = dir / "My Apps/.norvo-hub.new";
      ASSERT_TRUE(host_test::WriteFile(fresh, *host_test::ReadFile(exe)));
      ASSERT_EQ(chmod(fresh.c_str(), 0700), 0);
      // The rename swaps in a new file while the probe still runs from the old one; the entry must
      // still name the installed path.
      ASSERT_EQ(rename(fresh.c_str(), exe.c_str()), 0);
    }
    // Creating the go file releases the probe, which exits 0 once the entry is written.
    ASSERT_TRUE(host_test::WriteFile(go, ""));
    ASSERT_EQ(probe.WaitExit(30000), 0);
    std::optional<std::string> entry =
        host_test::ReadFile(dir / "config/autostart/norvo-hub.desktop");
    ASSERT_TRUE(entry);
    EXPECT_THAT(*entry, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(*entry, HasSubstr("\nType=Application\n"));
    EXPECT_THAT(*entry, HasSubstr("\n" + expected_exec));
    // The autostart folder holds only the entry, with no temporary file beside it.
    EXPECT_THAT(host_test::ListFolder(dir / "config/autostart"),
                testing::ElementsAre("norvo-hub.desktop"));
  }
}

// Each case builds a linked ifaddrs list by hand, so IsAliveInterfaceList is checked without
// relying on the machine's real interfaces.
TEST(NetworkTest, OnlyARunningNonLoopbackAddressCounts) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  sockaddr packet{};
  packet.sa_family = AF_PACKET;
  const unsigned up_running = IFF_UP | IFF_RUNNING;

  struct Iface {
    sockaddr* addr;
    unsigned flags;
  };
  struct Case {
    const char* name;
    std::vector<Iface> ifaces;
    bool alive;
  };
  // An entry counts only when it is up and running, not loopback, and has an IPv4 or IPv6 address.
  // A packet address or no address does not count, and one good entry after a loopback one is
  // enough.
  const Case cases[] = {
      {"nothing", {}, false},
      {"loopback only", {{reinterpret_cast<sockaddr*>(&v4), up_running | IFF_LOOPBACK}}, false},
      {"cable out", {{reinterpret_cast<sockaddr*>(&v4), IFF_UP}}, false},
      {"link without address", {{&packet, up_running}, {nullptr, up_running}}, false},
      {"IPv4 LAN",
       {{reinterpret_cast<sockaddr*>(&v4), IFF_LOOPBACK | up_running},
        {reinterpret_cast<sockaddr*>(&v4), up_running}},
       true},
      {"IPv6 only", {{reinterpret_cast<sockaddr*>(&v6), up_running}}, true},
  };
  for (const Case& c : cases) {
    std::vector<ifaddrs> list(c.ifaces.size());
    char name[] = "eth0";
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].ifa_name = name;
      list[i].ifa_addr = c.ifaces[i].addr;
      list[i].ifa_flags = c.ifaces[i].flags;
      // The last node's ifa_next is null, which ends the list just as a real interface list ends.
      list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    // An empty case is passed as a null list.
    EXPECT_EQ(platform::IsAliveInterfaceList(list.empty() ? nullptr : list.data()), c.alive)
        << c.name;
  }
  // On the real machine only the pairing is checked: the flags are kNetworkAliveLan when the
  // network is alive and 0 otherwise.
  int flags = -1;
  bool alive = platform::IsNetworkAlive(&flags);
  EXPECT_EQ(flags, alive ? platform::kNetworkAliveLan : 0);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string SocketPath() const { return dir_ / "hub.socket"; }
  host_test::TempDir dir_;
};

TEST_F(SingleInstanceTest, RunningCopyIsAskedToShowItsWindow) {
  platform::InstanceListener listener;
  ASSERT_EQ(listener.Bind(SocketPath()), platform::InstanceListener::BindResult::kBound);
  // A request made before Serve waits in the socket's queue rather than failing.
  std::atomic<int> shown{0};
  // This request connects after Bind but before Serve. It waits in the listen queue and is
  // answered once Serve starts, which is why shown and served both reach 2.
  std::thread early([&] { EXPECT_TRUE(platform::AskInstanceToShow(SocketPath(), 10000)); });
  ASSERT_TRUE(listener.Serve([&] { ++shown; }));
  early.join();
  EXPECT_TRUE(platform::AskInstanceToShow(SocketPath(), 10000));
  EXPECT_EQ(shown.load(), 2);
  EXPECT_EQ(listener.served(), 2);
  // Stop removes the socket file, so a later request finds nobody and fails.
  listener.Stop();
  EXPECT_FALSE(host_test::Exists(SocketPath()));
  EXPECT_FALSE(platform::AskInstanceToShow(SocketPath(), 10000));
}

TEST_F(SingleInstanceTest, SilentOrWrongPeersDoNotStopTheListener) {
  platform::InstanceListener listener;
  ASSERT_EQ(listener.Bind(SocketPath()), platform::InstanceListener::BindResult::kBound);
  std::atomic<int> shown{0};
  ASSERT_TRUE(listener.Serve([&] { ++shown; }));
  // The inputs are: nothing, a wrong word, the word without a newline, and the word repeated. Each
  // connection is closed with no answer and without calling the callback.
  for (const char* noise : {"", "hide\n", "show", "showshowshow\n"}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, SocketPath().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (*noise) {
      ASSERT_GT(send(fd, noise, std::strlen(noise), MSG_NOSIGNAL), 0);
    }
    // Closing the write side lets the listener see the end of input instead of waiting for more
    // bytes.
    shutdown(fd, SHUT_WR);
    char buf[16];
    // A result of 0 is an orderly close and -1 is an error; both mean no answer was sent.
    EXPECT_LE(recv(fd, buf, sizeof(buf), 0), 0) << noise;  // closed without an answer
    close(fd);
  }
  // The listener gives up on a peer that never speaks, and the next request is answered.
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, SocketPath().c_str());
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_TRUE(platform::AskInstanceToShow(SocketPath(), 10000));
  close(silent);
  // The single show comes from the real request; neither the noise nor the silent peer called the
  // callback.
  EXPECT_EQ(shown.load(), 1);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplacedButALiveOneIsNot) {
  {
    // What a killed copy leaves: a socket file nobody listens on.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, SocketPath().c_str());
    // Binding without listening, then closing without unlinking, leaves a socket file that refuses
    // connections.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
  }
  platform::InstanceListener first;
  // The first listener binds over the stale file.
  ASSERT_EQ(first.Bind(SocketPath()), platform::InstanceListener::BindResult::kBound);
  ASSERT_TRUE(first.Serve([] {}));
  platform::InstanceListener second;
  // The second finds a live listener and reports kInUse; Stop on it must leave the first
  // listener's file in place.
  EXPECT_EQ(second.Bind(SocketPath()), platform::InstanceListener::BindResult::kInUse);
  second.Stop();
  // The loser must not have removed the winner's socket.
  EXPECT_TRUE(platform::AskInstanceToShow(SocketPath(), 10000));
  // Two hundred bytes exceed the fixed size of sun_path, so the bind cannot even be attempted and
  // is reported as kFailed.
  EXPECT_EQ(platform::InstanceListener().Bind(std::string(200, 'x')),
            platform::InstanceListener::BindResult::kFailed);
}

TEST_F(SingleInstanceTest, ProcessesAreFoundByExecutableName) {
  host_test::Child sleeper("/bin/sleep", {"30"}, {}, dir_ / "out");
  ASSERT_TRUE(sleeper.started());
  // Polled until the child's name reads sleep, since the process may exist before it runs
  // /bin/sleep.
  ASSERT_TRUE(host_test::WaitFor([&] { return platform::ExecutableName(sleeper.pid()) == "sleep"; },
                                 10000));
  EXPECT_THAT(platform::FindOtherProcessesNamed("sleep"), Contains(sleeper.pid()));
  // The calling process is excluded from its own search.
  EXPECT_THAT(platform::FindOtherProcessesNamed(platform::CurrentExecutableName()),
              Not(Contains(getpid())));
  EXPECT_TRUE(platform::FindOtherProcessesNamed("").empty());

  // A process of the name that never answers does not keep this copy from starting.
  platform::InstanceListener listener;
  // A process named sleep exists but nothing listens on the socket. After the 200 ms wait the call
  // returns false and leaves the listener bound, so this copy serves.
  EXPECT_FALSE(platform::CheckAndShowIfRunning("sleep", SocketPath(), &listener, 200));
  EXPECT_TRUE(listener.bound());
  listener.Stop();
}

TEST_F(SingleInstanceTest, NoOtherCopyMeansThisOneListens) {
  platform::InstanceListener listener;
  // With no process of that name, the call binds the listener itself and returns false.
  EXPECT_FALSE(
      platform::CheckAndShowIfRunning("no-such-program-name", SocketPath(), &listener, 1000));
  ASSERT_TRUE(listener.bound());
  ASSERT_TRUE(listener.Serve([] {}));
  // A copy of the same name started now finds this one through the socket.
  platform::InstanceListener later;
  // The test binary's own name finds the serving listener through the socket, so the call returns
  // true and the second listener stays unbound.
  EXPECT_TRUE(platform::CheckAndShowIfRunning(platform::CurrentExecutableName(), SocketPath(),
                                              &later, 1000));
  EXPECT_FALSE(later.bound());
}

}  // namespace
